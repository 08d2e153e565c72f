// GTK clipboard: see gtk_clipboard.h. Every GTK call runs on the main loop's thread; callers
// on other threads wait on a shared slot that a late answer still finds alive.
#include "src/platform/linux/gtk_clipboard.h"

#include "src/platform/linux/x11_clipboard_keeper.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

// Last: Xlib's macros (None, Status) would break the headers above.
#include <gdk/gdkx.h>
#undef Status

namespace tessaly::platform::linux_backend {
namespace {

constexpr std::chrono::seconds kWriteLimit{1};
constexpr const char *kPasswordHint = "x-kde-passwordManagerHint";
constexpr const char *kHtml = "text/html";
constexpr gint kMaxHtml = 16 << 20; // a bigger HTML beside the text is left out of a save

// What each target we offer gives.
enum TargetInfo : guint { kTextInfo, kSecretInfo, kHtmlInfo, kImageInfo };

template <class T> struct Slot {
  std::mutex lock;
  std::condition_variable ready;
  std::optional<T> value;
  bool started = false;   // the loop has begun the work
  bool abandoned = false; // the caller gave up before that: the work is not done at all
};

// Runs `work` on GTK's main loop and waits for its answer until `limit`; none on time-out. Work
// the loop had not begun by then is never done, so a write reported as failed cannot land on
// the clipboard later; with `finish_begun`, work the loop is already doing is waited for.
template <class T>
std::optional<T> on_main(std::function<T()> work, std::chrono::milliseconds limit,
                         bool finish_begun = false) {
  if (g_main_context_is_owner(g_main_context_default())) return work();
  struct Job {
    std::function<T()> work;
    std::shared_ptr<Slot<T>> slot;
  };
  auto slot = std::make_shared<Slot<T>>();
  auto *job = new Job{std::move(work), slot};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto *j = static_cast<Job *>(data);
        {
          std::lock_guard lock(j->slot->lock);
          if (j->slot->abandoned) return G_SOURCE_REMOVE;
          j->slot->started = true;
        }
        T value = j->work();
        std::lock_guard lock(j->slot->lock);
        j->slot->value = std::move(value);
        j->slot->ready.notify_all();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job *>(data); });
  std::unique_lock lock(slot->lock);
  if (!slot->ready.wait_for(lock, limit, [&] { return slot->value.has_value(); })) {
    if (!slot->started)
      slot->abandoned = true;
    else if (finish_begun)
      slot->ready.wait(lock, [&] { return slot->value.has_value(); });
  }
  return std::move(slot->value);
}

ClipboardImage image_of(GdkPixbuf *pixbuf) {
  ClipboardImage image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar *pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    const guchar *row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < image.width; ++x) {
      const guchar *p = row + x * channels;
      image.rgba.insert(image.rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{255}});
    }
  }
  return image;
}

GdkPixbuf *pixbuf_of(const ClipboardImage &image) {
  GBytes *bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// What we offer while we own the clipboard.
struct Offer {
  std::optional<std::string> text;
  std::optional<std::string> html;
  GdkPixbuf *pixbuf = nullptr;
  bool secret = false;
  ~Offer() {
    if (pixbuf != nullptr) g_object_unref(pixbuf);
  }
};

constexpr const char *kOfferKey = "tessaly-offer";

using Clock = std::chrono::steady_clock;

// An answer of the clipboard's owner that may come after its asker stopped waiting: the asker
// and GTK's callback share it, and the callback frees its own reference.
template <class T> struct LateReply {
  bool done = false;
  std::optional<T> value;
};
template <class T> using ReplyRef = std::shared_ptr<LateReply<T>>;

// Runs GTK's loop on its thread until the answer came or `deadline` has passed; none then.
template <class T>
std::optional<T> wait_for_reply(LateReply<T> &reply, Clock::time_point deadline) {
  while (!reply.done) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    bool woke = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(left.count()),
        [](gpointer flag) -> gboolean {
          *static_cast<bool *>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &woke);
    g_main_context_iteration(nullptr, TRUE);
    if (!woke) g_source_remove(timer);
  }
  return std::move(reply.value);
}

// Each target of an offer with its data, as the keeper serves it after our exit: the text in
// the forms programs ask for (Latin-1 and plain ASCII only where the text fits them), the
// HTML, and the picture as PNG.
Result<KeptClipboard> kept_content(const Offer &offer) {
  KeptClipboard content;
  if (offer.text) {
    const std::string &text = *offer.text;
    content.targets.push_back({"UTF8_STRING", "UTF8_STRING", text});
    content.targets.push_back({"text/plain;charset=utf-8", "text/plain;charset=utf-8", text});
    content.targets.push_back({"TEXT", "UTF8_STRING", text});
    gsize written = 0;
    if (gchar *latin1 = g_convert(text.data(), static_cast<gssize>(text.size()), "ISO-8859-1",
                                  "UTF-8", nullptr, &written, nullptr)) {
      content.targets.push_back({"STRING", "STRING", std::string(latin1, written)});
      g_free(latin1);
    }
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
      content.targets.push_back({"text/plain", "text/plain", text});
  }
  if (offer.html) content.targets.push_back({kHtml, kHtml, *offer.html});
  if (offer.pixbuf != nullptr) {
    gchar *png = nullptr;
    gsize size = 0;
    GError *error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(offer.pixbuf, &png, &size, "png", &error, nullptr)) {
      std::string why = error != nullptr ? error->message : "unknown";
      g_clear_error(&error);
      return fail("the picture could not be kept: " + why);
    }
    content.targets.push_back({"image/png", "image/png", std::string(png, size)});
    g_free(png);
  }
  return content;
}

// A Wayland compositor takes a new clipboard only from the program with the keyboard focus
// (GNOME's and KDE's drop it without a word otherwise, and a paste would then insert whatever
// was there before). So on a Wayland display, while none of our windows is active, a write is
// refused here: the paste then types its text instead. On GTK's thread.
bool write_needs_focus() {
  GdkDisplay *display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return false;
  GList *windows = gtk_window_list_toplevels();
  bool active = false;
  for (GList *window = windows; window != nullptr && !active; window = window->next)
    active = gtk_window_is_active(GTK_WINDOW(window->data)) != FALSE;
  g_list_free(windows);
  return !active;
}

enum class Written { Yes, Refused, NeedsFocus };

class GtkDesktopClipboard final : public Clipboard {
public:
  explicit GtkDesktopClipboard(std::filesystem::path keeper) : keeper_(std::move(keeper)) {
    clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    g_signal_connect(clipboard_, "owner-change", G_CALLBACK(&GtkDesktopClipboard::owner_changed),
                     this);
  }
  ~GtkDesktopClipboard() override { g_signal_handlers_disconnect_by_data(clipboard_, this); }

  Result<std::optional<std::string>> read_text() override {
    auto text = on_main<std::optional<std::string>>([this] { return wait_text(); },
                                                    std::chrono::milliseconds(300));
    if (!text) return fail("the clipboard gave no answer");
    return *text;
  }

  std::optional<SavedClipboard> read_saved(std::chrono::milliseconds limit) override {
    auto saved = on_main<std::optional<SavedClipboard>>(
        [this, limit]() -> std::optional<SavedClipboard> { return wait_saved(limit); }, limit);
    if (!saved) return std::nullopt;
    return *saved;
  }

  Status write_marked_text(std::string_view text) override {
    auto offer = std::make_unique<Offer>();
    offer->text = std::string(text);
    offer->secret = true;
    return write(std::move(offer));
  }

  Status write_saved(const SavedClipboard &saved) override {
    auto offer = std::make_unique<Offer>();
    std::optional<ClipboardImage> image;
    if (const auto *text = std::get_if<std::string>(&saved)) offer->text = *text;
    if (const auto *alone = std::get_if<ClipboardImage>(&saved)) image = *alone;
    if (const auto *bundle = std::get_if<ClipboardBundle>(&saved)) {
      offer->text = bundle->text;
      offer->html = bundle->html;
      image = bundle->image;
    }
    if (image) {
      offer->pixbuf = pixbuf_of(*image);
      if (offer->pixbuf == nullptr) return fail("the picture could not be made");
    }
    return write(std::move(offer));
  }

  Status write_rich(std::string_view html, std::string_view text) override {
    auto offer = std::make_unique<Offer>();
    offer->text = std::string(text);
    offer->html = std::string(html);
    return write(std::move(offer));
  }

  std::uint32_t change_count() override { return count_.load(); }

  Status keep_after_exit() override {
    auto kept = on_main<Status>([this] { return keep_now(); }, std::chrono::seconds(3), true);
    if (!kept) return fail("the clipboard gave no answer");
    return *kept;
  }

private:
  // Text, HTML and a picture, each when the owner offers it. Beside a text, the HTML and the
  // picture are waited for only until half the limit: a picture that a program is slow to give
  // must not cost the user the whole save (the text is then kept alone).
  SavedClipboard wait_saved(std::chrono::milliseconds limit) {
    const auto started = std::chrono::steady_clock::now();
    GdkAtom *targets = nullptr;
    gint n = 0;
    if (!gtk_clipboard_wait_for_targets(clipboard_, &targets, &n)) {
      // An owner that lists no targets may still give its text.
      if (auto text = wait_text()) return SavedClipboard{std::move(*text)};
      return SavedClipboard{ClipboardEmpty{}};
    }
    const bool has_text = gtk_targets_include_text(targets, n) != FALSE;
    const bool has_image = gtk_targets_include_image(targets, n, FALSE) != FALSE;
    const GdkAtom html = gdk_atom_intern_static_string(kHtml);
    const bool has_html = std::find(targets, targets + n, html) != targets + n;
    g_free(targets);
    ClipboardBundle read;
    if (has_text) read.text = wait_text();
    const auto extras_by = started + (read.text ? limit / 2 : limit);
    if (has_html) read.html = html_by(html, extras_by);
    if (has_image) read.image = image_by(extras_by);
    return saved_form(std::move(read));
  }

  std::optional<std::string> html_by(GdkAtom html, Clock::time_point deadline) {
    auto reply = std::make_shared<LateReply<std::string>>();
    gtk_clipboard_request_contents(
        clipboard_, html,
        [](GtkClipboard *, GtkSelectionData *data, gpointer held) {
          const std::unique_ptr<ReplyRef<std::string>> reply(
              static_cast<ReplyRef<std::string> *>(held));
          const gint length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
          if (length >= 0 && length <= kMaxHtml)
            (*reply)->value.emplace(
                reinterpret_cast<const char *>(gtk_selection_data_get_data(data)),
                static_cast<std::size_t>(length));
          (*reply)->done = true;
        },
        new ReplyRef<std::string>(reply));
    return wait_for_reply(*reply, deadline);
  }

  std::optional<ClipboardImage> image_by(Clock::time_point deadline) {
    auto reply = std::make_shared<LateReply<ClipboardImage>>();
    gtk_clipboard_request_image(
        clipboard_,
        [](GtkClipboard *, GdkPixbuf *pixbuf, gpointer held) {
          const std::unique_ptr<ReplyRef<ClipboardImage>> reply(
              static_cast<ReplyRef<ClipboardImage> *>(held));
          if (pixbuf != nullptr) (*reply)->value = image_of(pixbuf);
          (*reply)->done = true;
        },
        new ReplyRef<ClipboardImage>(reply));
    return wait_for_reply(*reply, deadline);
  }

  // On GTK's thread, its loop ended: GTK has already offered our targets to a clipboard
  // manager; where none took them, the keeper is started with what we hold for the user.
  Status keep_now() {
    GObject *owner = gtk_clipboard_get_owner(clipboard_);
    const auto *held =
        owner != nullptr
            ? static_cast<std::shared_ptr<Offer> *>(g_object_get_data(owner, kOfferKey))
            : nullptr;
    if (held == nullptr || !*held || (*held)->secret) return {};
    GdkDisplay *display = gdk_display_get_default();
    // A Wayland compositor keeps or drops the clipboard of a program that ends by its own rule.
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return {};
    const std::string name = gdk_display_get_name(display);
    if (clipboard_manager_running(name)) return {};
    auto content = kept_content(**held);
    if (!content) return tl::unexpected(content.error());
    Display *xdisplay = gdk_x11_display_get_xdisplay(display);
    content->owner = XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, "CLIPBOARD", False));
    return start_clipboard_keeper(keeper_, name, *content);
  }

  std::optional<std::string> wait_text() {
    gchar *text = gtk_clipboard_wait_for_text(clipboard_);
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
  }

  static void owner_changed(GtkClipboard *clipboard, GdkEvent *, gpointer data) {
    auto *self = static_cast<GtkDesktopClipboard *>(data);
    // Our own writes are counted when made; this counts another program taking over.
    GObject *owner = gtk_clipboard_get_owner(clipboard);
    if (owner == nullptr || g_object_get_data(owner, kOfferKey) == nullptr) ++self->count_;
  }

  static void get_offer(GtkClipboard *, GtkSelectionData *data, guint info, gpointer owner) {
    auto *held =
        static_cast<std::shared_ptr<Offer> *>(g_object_get_data(G_OBJECT(owner), kOfferKey));
    if (held == nullptr || !*held) return;
    const Offer *offer = held->get();
    if (info == kSecretInfo) {
      gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                             reinterpret_cast<const guchar *>("secret"), 6);
    } else if (info == kHtmlInfo && offer->html) {
      gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                             reinterpret_cast<const guchar *>(offer->html->data()),
                             static_cast<gint>(offer->html->size()));
    } else if (info == kImageInfo && offer->pixbuf != nullptr) {
      gtk_selection_data_set_pixbuf(data, offer->pixbuf);
    } else if (info == kTextInfo && offer->text) {
      gtk_selection_data_set_text(data, offer->text->c_str(),
                                  static_cast<gint>(offer->text->size()));
    }
  }

  // The clipboard let go of this offer (a later write, another program, the clear): its owner
  // object, which lived only for it, goes with it.
  static void clear_offer(GtkClipboard *, gpointer owner) { g_object_unref(G_OBJECT(owner)); }

  Status write(std::unique_ptr<Offer> offer) {
    auto done = on_main<Written>(
        [this, offer = std::shared_ptr<Offer>(std::move(offer))]() mutable {
          if (write_needs_focus()) return Written::NeedsFocus;
          GtkTargetList *list = gtk_target_list_new(nullptr, 0);
          if (offer->pixbuf != nullptr) gtk_target_list_add_image_targets(list, kImageInfo, TRUE);
          if (offer->text) gtk_target_list_add_text_targets(list, kTextInfo);
          if (offer->html)
            gtk_target_list_add(list, gdk_atom_intern_static_string(kHtml), 0, kHtmlInfo);
          if (offer->secret)
            gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordHint), 0, kSecretInfo);
          gint n = 0;
          GtkTargetEntry *targets = gtk_target_table_new_from_list(list, &n);
          gtk_target_list_unref(list);
          bool ok = true;
          if (n == 0) {
            gtk_clipboard_clear(clipboard_);
          } else {
            // Each offer has an owner object of its own that carries it, so GTK takes every
            // write for a new owner and forgets what it was told to keep of the one before.
            GObject *owner = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
            g_object_set_data_full(
                owner, kOfferKey, new std::shared_ptr<Offer>(offer),
                [](gpointer p) { delete static_cast<std::shared_ptr<Offer> *>(p); });
            ok = gtk_clipboard_set_with_owner(clipboard_, targets, static_cast<guint>(n),
                                              &get_offer, &clear_offer, owner) != FALSE;
            if (!ok) {
              g_object_unref(owner);
            } else if (!offer->secret) {
              // The user's own content outlives us: when we exit, GTK hands these targets to
              // the desktop's clipboard manager, so the user's next paste still finds it. Our
              // dictated text is never handed over.
              gtk_clipboard_set_can_store(clipboard_, targets, n);
            }
          }
          gtk_target_table_free(targets, n);
          if (ok) ++count_;
          return ok ? Written::Yes : Written::Refused;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kWriteLimit), true);
    if (!done) return fail("the clipboard gave no answer");
    if (*done == Written::NeedsFocus)
      return fail("the desktop takes the clipboard only from the program with the focus");
    if (*done == Written::Refused) return fail("the clipboard refused the content");
    return {};
  }

  GtkClipboard *clipboard_ = nullptr;
  std::atomic<std::uint32_t> count_{1};
  std::filesystem::path keeper_;
};

} // namespace

Result<std::optional<std::string>> GtkClipboardReader::read_text() {
  ::GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return fail("no clipboard");
  gchar *text = gtk_clipboard_wait_for_text(clipboard);
  if (text == nullptr) return std::optional<std::string>();
  std::string out(text);
  g_free(text);
  return std::optional<std::string>(std::move(out));
}

std::shared_ptr<Clipboard> make_gtk_clipboard(std::filesystem::path keeper) {
  return std::make_shared<GtkDesktopClipboard>(std::move(keeper));
}

} // namespace tessaly::platform::linux_backend
