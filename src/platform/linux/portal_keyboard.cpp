// The remote-input keyboard: see portal_keyboard.h. The session's Closed signal is noticed
// before each key; a closed session is asked again at the next need (with the restore token,
// without a dialog).
#include "src/platform/linux/portal_keyboard.h"

#include "src/common/files.h"
#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/platform/linux/portal_request.h"

#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace tessaly::platform::linux_backend {
namespace {

// Turns text and chords into key symbols and presses and releases them through one remote-input
// session. start() makes the session, listens for its end, selects the keyboard and waits for
// consent, then stores the restore token it was given. send_chord and type_text first pass through
// ensure_session, which runs start() again when the session is gone, and send each event with
// key_or_release_all. held_ lists what is down, so that a failure can let go of it; closed_ is set
// by a signal that arrives only while the bus's context is run.
constexpr const char *kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboardDevice = 1;
// Kept until the user revokes it (the portal's persist mode 2).
constexpr std::uint32_t kPersistUntilRevoked = 2;

constexpr std::uint32_t kControl = 0xffe3; // Control_L
constexpr std::uint32_t kShift = 0xffe1;   // Shift_L
constexpr std::uint32_t kReturn = 0xff0d;
constexpr std::uint32_t kTab = 0xff09;

constexpr Logger logger{"brevant_desktop"};

// The symbols are lower case; Shift is a key of its own, which send_chord presses when the chord
// has it.
std::uint32_t letter_symbol(ChordLetter letter) {
  switch (letter) {
  case ChordLetter::V: return 'v';
  case ChordLetter::C: return 'c';
  case ChordLetter::Z: return 'z';
  }
  return 'v';
}

// The portal's interface version (1 where it does not say): restore tokens came with version 2.
std::uint32_t portal_version(PortalBus &bus, std::chrono::milliseconds wait) {
  const auto version = read_portal_version(bus.connection(), kRemoteDesktop, wait);
  // Two layers are unwrapped: the read may fail, or succeed without a number. Both count as 1,
  // which turns off the persist and restore options in start().
  return version && *version ? **version : 1;
}

// No path, an unreadable file and a file of blanks all give none; start() then goes on without
// offering a stored grant.
std::optional<std::string> read_token(const std::filesystem::path &file) {
  if (file.empty()) return std::nullopt;
  auto bytes = read_file_bytes(file);
  if (!bytes) return std::nullopt;
  std::string token(text::trim(*bytes));
  if (token.empty()) return std::nullopt;
  return token;
}

// None removes the file. No failure reaches the caller, because the session in use works without a
// stored grant: errors from the removal or the folder are ignored, and a failed write is logged.
void keep_token(const std::filesystem::path &file, const std::optional<std::string> &token) {
  if (file.empty()) return;
  std::error_code error;
  if (!token) {
    std::filesystem::remove(file, error);
    return;
  }
  std::filesystem::create_directories(file.parent_path(), error);
  // The token lets us type without asking again: it is the user's alone to read.
  if (auto written = replace_private_file(file, *token); !written)
    logger.warn("dictation: could not keep the remote-input grant: {}", written.error().message);
}

// The result is a floating reference, which the "@a{sv}" in start()'s parameters takes over, so
// nobody unrefs it by hand.
GVariant *options_with_token(const std::string &token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&options);
}

// `wait` has to be the bound on the answer, not on the call, since only NoAnswer prints it. A call
// that itself times out comes back as Refused, with the bus's message in `detail`.
Error described(const PortalFailure &failure, const char *what, std::chrono::milliseconds wait) {
  if (failure.kind == PortalFailure::Kind::NoAnswer)
    return {fmt::format("the {} got no answer in {} ms", what, wait.count())};
  return {fmt::format("the {} was refused: {}", what, failure.detail)};
}

// Between public calls held_ is empty: each press is followed by its release or, when an event
// fails, by release_held.
class PortalKeyboard final : public Keyboard {
public:
  PortalKeyboard(PortalBus bus, PortalKeyboardOptions options)
      : bus_(std::move(bus)), options_(std::move(options)) {}

  // The keys go first: once end_session has cleared session_, release_held can no longer send
  // anything. bus_ is destroyed after this body, so both still have a connection.
  ~PortalKeyboard() override {
    release_held();
    end_session();
  }

  // Expects no session on entry. The three requests depend on each other in this order, and each
  // takes a fresh token because the token names the path of its own Response. Failures before
  // session_ is set return directly; later ones go through fail_session.
  Status start() {
    version_ = portal_version(bus_, options_.call_wait);
    const std::string session_token = new_portal_token();
    std::string token = new_portal_token();
    GVariantBuilder create;
    g_variant_builder_init(&create, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&create, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&create, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    auto created = bus_.request(kRemoteDesktop, "CreateSession", g_variant_new("(a{sv})", &create),
                                token, options_.call_wait, options_.answer_wait);
    if (!created)
      return tl::unexpected(
          described(created.error(), "remote-input session request", options_.answer_wait));
    if (created->response != 0)
      return fail("the remote-input session was not made (response {})", created->response);
    const gchar *handle = nullptr;
    // "&s" lends a pointer into created->results, so the handle is copied to session_ while
    // `created` is alive. A handle of another type counts as missing.
    if (!created->results || !g_variant_lookup(created->results, "session_handle", "&s", &handle) ||
        !handle)
      return fail("the remote-input service answered no session");
    session_ = handle;
    // Done before the remaining requests, so that a session closed while they wait is noticed, and
    // so that end_session knows there is one to close.
    subscribe_closed();

    // Kept for the whole attempt: if Start is refused, it tells whether a stored grant was offered
    // and has to be forgotten.
    const auto restore = version_ >= 2 ? read_token(options_.token_file) : std::nullopt;
    token = new_portal_token();
    GVariantBuilder select;
    g_variant_builder_init(&select, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&select, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
    if (version_ >= 2) {
      g_variant_builder_add(&select, "{sv}", "persist_mode",
                            g_variant_new_uint32(kPersistUntilRevoked));
      if (restore)
        g_variant_builder_add(&select, "{sv}", "restore_token",
                              g_variant_new_string(restore->c_str()));
    }
    auto selected = bus_.request(kRemoteDesktop, "SelectDevices",
                                 g_variant_new("(oa{sv})", session_.c_str(), &select), token,
                                 options_.call_wait, options_.answer_wait);
    if (!selected)
      return fail_session(
          described(selected.error(), "remote-input keyboard request", options_.answer_wait)
              .message);
    if (selected->response != 0)
      return fail_session(
          fmt::format("the remote-input keyboard was refused (response {})", selected->response));

    token = new_portal_token();
    auto started =
        bus_.request(kRemoteDesktop, "Start",
                     g_variant_new("(os@a{sv})", session_.c_str(), "", options_with_token(token)),
                     token, options_.call_wait, options_.consent_wait);
    if (!started)
      return fail_session(
          described(started.error(), "remote-input consent request", options_.consent_wait)
              .message);
    if (started->response != 0) {
      // A grant that no longer holds is not offered again.
      if (restore) keep_token(options_.token_file, std::nullopt);
      return fail_session(started->response == 1
                              ? std::string("the user declined remote input")
                              : fmt::format("the remote-input service ended the request "
                                            "(response {})",
                                            started->response));
    }
    std::uint32_t devices = 0;
    if (started->results) g_variant_lookup(started->results, "devices", "u", &devices);
    // `devices` is a bit mask and stays 0 when the answer lacks it. 3 & 1 is 1 and passes; 2 & 1
    // is 0 and fails, even though Start itself was granted.
    if ((devices & kKeyboardDevice) == 0)
      return fail_session("the remote-input service granted no keyboard");
    // With version 1 the token file is neither read nor changed.
    if (version_ >= 2) {
      const gchar *kept = nullptr;
      std::optional<std::string> next;
      // An empty token counts as none, so the file is removed rather than written blank.
      if (started->results && g_variant_lookup(started->results, "restore_token", "&s", &kept) &&
          kept && *kept)
        next = kept;
      // A token is good for one restore: the one answered now replaces it (or, none, clears it).
      keep_token(options_.token_file, next);
    }
    return {};
  }

  // What the user holds cannot be read through the portal; the shortcut that ends a dictation
  // reports its release before the paste, so nothing of ours waits on it.
  bool modifiers_down() override { return false; }
  bool other_keys_down() override { return false; }

  // Stops at the first event that fails; by then key_or_release_all has already let go of the keys
  // pressed before it.
  Status send_chord(Chord chord) override {
    TRY_VOID(ensure_session());
    std::vector<std::uint32_t> keys{kControl};
    if (chord.shift) keys.push_back(kShift);
    keys.push_back(letter_symbol(chord.letter));
    for (const auto key : keys)
      TRY_VOID(key_or_release_all(key, true));
    // Released in reverse, so the modifiers stay down until the letter is up. With shift and V:
    // 0xffe3, 0xffe1, 'v' go down, then 'v', 0xffe1, 0xffe3 come up.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
      TRY_VOID(key_or_release_all(*key, false));
    return {};
  }

  // Each symbol is released before the next is pressed, so a doubled letter gives two strokes. The
  // session is ensured once, at the start: if it ends midway, the rest is not typed, and what was
  // typed stays.
  Status type_text(std::string_view text) override {
    TRY_VOID(ensure_session());
    for (const auto symbol : text_key_symbols(text)) {
      TRY_VOID(key_or_release_all(symbol, true));
      TRY_VOID(key_or_release_all(symbol, false));
    }
    return {};
  }

private:
  // For failures once session_ is set. Without end_session, the next ensure_session would find an
  // open session and send keys to one that was never started.
  Status fail_session(std::string message) {
    end_session();
    return fail(std::move(message));
  }

  // GDBus delivers a signal to the context that was the thread's default when it was subscribed.
  // Without the push, Closed would go elsewhere and dispatch_pending would never bring it. The
  // callback gets a bare `this`, so end_session has to unsubscribe before the object goes.
  void subscribe_closed() {
    g_main_context_push_thread_default(bus_.context());
    closed_subscription_ = g_dbus_connection_signal_subscribe(
        bus_.connection(), kPortalBusName, "org.freedesktop.portal.Session", "Closed",
        session_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PortalKeyboard::on_closed, this,
        nullptr);
    g_main_context_pop_thread_default(bus_.context());
    closed_ = false;
  }

  // Only sets the flag, since it runs inside a dispatch or a request's wait; the cleanup is left
  // to the next ensure_session or end_session.
  static void on_closed(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                        const gchar *, GVariant *, gpointer data) {
    static_cast<PortalKeyboard *>(data)->closed_ = true;
  }

  // May be called with no session, as happens when start() failed earlier. A session the portal
  // has already closed gets no Close, and a failing Close is ignored.
  void end_session() {
    if (closed_subscription_) {
      g_dbus_connection_signal_unsubscribe(bus_.connection(), closed_subscription_);
      closed_subscription_ = 0;
    }
    if (!session_.empty() && !closed_)
      (void)bus_.call("org.freedesktop.portal.Session", "Close", nullptr, options_.call_wait,
                      session_.c_str());
    session_.clear();
    closed_ = true;
    // Runs what the old subscription left queued while closed_ is already true, before
    // subscribe_closed resets it for a new session.
    bus_.dispatch_pending();
  }

  // Dispatches first, because closed_ is only as fresh as the last run of the context. Asking
  // again can block for the whole consent wait if the portal shows its dialog.
  Status ensure_session() {
    bus_.dispatch_pending();
    if (!session_.empty() && !closed_) return {};
    end_session();
    logger.info("dictation: the remote-input session ended, asking for a new one");
    return start();
  }

  // Sends one event and waits for its reply; held_ is left to the callers. The portal takes the
  // symbol as a signed number, and the largest from text_key_symbols, 0x0110ffff, fits.
  Status notify(std::uint32_t symbol, bool pressed) {
    return bus_.call(kRemoteDesktop, "NotifyKeyboardKeysym",
                     g_variant_new("(o@a{sv}iu)", session_.c_str(),
                                   g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                   static_cast<gint32>(symbol), pressed ? 1u : 0u),
                     options_.call_wait);
  }

  // One key event. The session may end under a chord (the Closed signal comes between two
  // keys, or a call fails): whatever is still pressed is then released before the error goes
  // back, so no key stays down in the user's desktop.
  Status key_or_release_all(std::uint32_t symbol, bool pressed) {
    bus_.dispatch_pending();
    if (closed_) {
      // session_ still names the old session here, so the releases are tried even though it was
      // reported closed.
      release_held();
      return fail("key event not sent: the remote-input session was closed");
    }
    Status sent = notify(symbol, pressed);
    if (!pressed) std::erase(held_, symbol); // its release was tried, answered or not
    if (sent) {
      if (pressed) held_.push_back(symbol);
      return {};
    }
    // A press that failed was never put in held_. If the letter fails after Control and Shift,
    // Shift is released, then Control.
    release_held();
    return fail("key event not sent: {}", sent.error().message);
  }

  // Each held key once, the last pressed first; a release the portal refuses is not retried
  // (a portal that closed a session lets go of its keys itself).
  void release_held() {
    // Without a session path there is nothing to send a release to, so the list is just emptied.
    if (session_.empty()) {
      held_.clear();
      return;
    }
    while (!held_.empty()) {
      const std::uint32_t symbol = held_.back();
      // Taken off before the send, so the loop ends even if every call fails.
      held_.pop_back();
      if (auto released = notify(symbol, false); !released)
        logger.warn("dictation: could not release a key through remote input: {}",
                    released.error().message);
    }
  }

  PortalBus bus_;
  PortalKeyboardOptions options_;
  std::uint32_t version_ = 1;
  std::string session_;
  guint closed_subscription_ = 0;
  // True whenever no open session is known: at first, after the Closed signal and after
  // end_session.
  bool closed_ = true;
  // Symbols whose press the portal accepted and whose release was not yet tried, in the order
  // pressed.
  std::vector<std::uint32_t> held_;
};

} // namespace

// Line breaks and tabs are tested before the control range, which would otherwise drop them. "é",
// CR, LF, "€" gives 0xe9, 0xff0d, 0x010020ac.
std::vector<std::uint32_t> text_key_symbols(std::string_view text) {
  std::vector<std::uint32_t> symbols;
  const std::u32string points = text::decode(text);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    if (c == U'\r' || c == U'\n') {
      // Skips the LF of a pair; LF followed by CR is no pair and gives two Returns.
      if (c == U'\r' && i + 1 < points.size() && points[i + 1] == U'\n') ++i;
      symbols.push_back(kReturn);
    } else if (c == U'\t') {
      symbols.push_back(kTab);
    } else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      continue; // control characters type nothing
    } else if (c <= 0xff) {
      symbols.push_back(static_cast<std::uint32_t>(c));
    } else {
      // Beyond Latin-1, a key symbol is the code point with 0x01000000 set: U+20AC becomes
      // 0x010020ac.
      symbols.push_back(0x01000000u | static_cast<std::uint32_t>(c));
    }
  }
  return symbols;
}

// Blocks while start() waits for consent, so a keyboard is returned only with a granted session.
// If start() fails, leaving the function destroys the keyboard and its bus connection.
Result<std::unique_ptr<Keyboard>> open_portal_keyboard(const PortalKeyboardOptions &options) {
  auto bus = PortalBus::open();
  if (!bus) return tl::unexpected(bus.error());
  auto keyboard = std::make_unique<PortalKeyboard>(std::move(*bus), options);
  TRY_VOID(keyboard->start());
  return std::unique_ptr<Keyboard>(std::move(keyboard));
}

} // namespace tessaly::platform::linux_backend
