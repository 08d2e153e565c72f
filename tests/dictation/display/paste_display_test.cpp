// Pasting into real applications: a GTK text field (through AT-SPI on the session bus) and
// xterm, under a private X server, with GTK's clipboard, XTest chords and X11 key grabs. These
// tests wait for other programs, so they poll with bounds instead of a fake clock.
#include "src/app/setup/desktop_paster.h"
#include "src/common/unicode_text.h"
#include "src/dictation/base/history_write.h"
#include "src/dictation/corrections/learner.h"
#include "src/dictation/dictionary/dictionary.h"
#include "src/dictation/shortcuts/voice_shortcuts.h"
#include "src/platform/linux/atspi_focus.h"
#include "src/platform/linux/gtk_clipboard.h"
#include "src/platform/linux/x11_hotkeys.h"
#include "tests/dictation/pulse_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/gtk_loop.h"
#include "tests/support/remote_desktop_double.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

// Last: Xlib's macros (None, Status) would break the headers above.
#include "tests/support/x_test_keys.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include <condition_variable>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace tessaly::dictation {
namespace {

using namespace std::chrono_literals;
using platform::SavedClipboard;

// How long a check of the clipboard's contents may wait for the loop: the answer ends the wait,
// so this is only the bound a busy machine needs.
constexpr auto kRead = 10s;

using tessaly::testing::GtkLoop;
using tessaly::testing::TestKeys;

bool has_display() {
  return std::getenv("DISPLAY") != nullptr;
}

// The helper's next "text:" line, within `wait`.
std::optional<std::string> next_text(tessaly::testing::ChildProcess &field, int wait_ms = 5000) {
  while (auto line = field.read_line(wait_ms))
    if (line->starts_with("text:")) return line->substr(5);
  return std::nullopt;
}

struct Field {
  GtkLoop gtk;
  Paster paster;
  std::unique_ptr<tessaly::testing::ChildProcess> app;

  explicit Field(std::vector<std::string> args = {}) {
    paster = app::desktop_paster(gtk.clipboard);
    paster.restore_delay = 300ms;
    std::vector<std::string> argv{TESSALY_TEXT_FIELD};
    argv.insert(argv.end(), args.begin(), args.end());
    app = std::make_unique<tessaly::testing::ChildProcess>(argv);
    bool ready = false;
    while (auto line = app->read_line(10000))
      if ((ready = *line == "ready")) break;
    if (!ready) {
      ADD_FAILURE() << "the text field did not come up";
      return;
    }
    // Its accessible tree reaches the registry a little after the window is active.
    for (int i = 0; i < 100 && !paster.focus->has_element(); ++i)
      std::this_thread::sleep_for(50ms);
    if (!paster.focus->has_element()) ADD_FAILURE() << "the field never showed on the AT-SPI bus";
  }
  // After the restore delay, the restore carried out.
  void settle_after_delay() {
    std::this_thread::sleep_for(paster.restore_delay + 50ms);
    (void)settle_pending_restore(paster, Clock::now(), false);
  }
};

TEST(DesktopPaste, IntoAGtkFieldWithTheClipboardPutBack) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  Field f;
  // The focused field as AT-SPI shows it: an ordinary text field, empty.
  EXPECT_EQ(f.paster.focus->password_state(), platform::PasswordState::No);
  EXPECT_NE(f.paster.foreground->exe_name(), std::nullopt);

  const platform::ClipboardImage picture{
      .width = 2,
      .height = 2,
      .rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255}};
  ASSERT_TRUE(f.gtk.clipboard->write_saved(std::string("the user's text")));
  ASSERT_TRUE(paste_text(f.paster, "hello from dictation").pasted());
  EXPECT_EQ(next_text(*f.app), "hello from dictation");
  f.settle_after_delay();
  EXPECT_EQ(f.gtk.clipboard->read_saved(kRead), SavedClipboard{std::string("the user's text")});

  // The field's new text reaches the accessibility bus a little after the key events.
  std::optional<platform::FocusedText> read;
  for (int i = 0; i < 40; ++i) {
    read = f.paster.focus->read_text();
    if (read && read->text == "hello from dictation") break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "hello from dictation");
  EXPECT_TRUE(read->caret_known);
  EXPECT_EQ(read->caret, read->text.size());

  ASSERT_TRUE(f.gtk.clipboard->write_saved(picture));
  ASSERT_TRUE(paste_text(f.paster, " again").pasted());
  EXPECT_EQ(next_text(*f.app), "hello from dictation again");
  f.settle_after_delay();
  EXPECT_EQ(f.gtk.clipboard->read_saved(kRead), SavedClipboard{picture});
}

TEST(DesktopPaste, AClipboardChangedByAnotherProgramIsLeftAsItIs) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  Field f;
  ASSERT_TRUE(f.gtk.clipboard->write_saved(std::string("the user's text")));
  ASSERT_TRUE(paste_text(f.paster, "dictated").pasted());
  EXPECT_EQ(next_text(*f.app), "dictated");
  const std::uint32_t after_paste = f.gtk.clipboard->change_count();
  f.app->write("copy copied in the field\n");
  while (auto line = f.app->read_line(5000))
    if (*line == "copied") break;
  for (int i = 0; i < 100 && f.gtk.clipboard->change_count() == after_paste; ++i)
    std::this_thread::sleep_for(20ms);
  f.settle_after_delay();
  EXPECT_EQ(f.gtk.clipboard->read_saved(kRead), SavedClipboard{std::string("copied in the field")});
}

// GTK's loop held up by other work for longer than a write waits: the write gives up, and is
// not made when the loop comes round, so it cannot put a dictation over the user's clipboard
// after the paste was reported as not made.
TEST(DesktopPaste, AWriteThatGaveUpIsNotMadeLater) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  GtkLoop gtk;
  ASSERT_TRUE(gtk.clipboard->write_saved(std::string("the user's text")));
  std::promise<void> release;
  std::promise<void> holding;
  gtk.post([&, done = release.get_future().share()] {
    holding.set_value();
    done.wait();
  });
  holding.get_future().wait();
  EXPECT_FALSE(gtk.clipboard->write_marked_text("dictated"));
  release.set_value();
  gtk.run([] {}); // after the write's turn on the loop
  EXPECT_EQ(gtk.clipboard->read_saved(kRead), SavedClipboard{std::string("the user's text")});
}

// A copy of formatted text offers HTML to programs that ask for it and the plain text to the
// rest, as an ordinary entry; a save around a paste keeps both.
TEST(DesktopPaste, RichTextOffersHtmlAndPlainText) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  GtkLoop gtk;
  ASSERT_TRUE(gtk.clipboard->write_rich("<b>Ship</b> the importer", "Ship the importer"));
  const SavedClipboard both = platform::ClipboardBundle{
      .text = "Ship the importer", .html = "<b>Ship</b> the importer", .image = std::nullopt};
  EXPECT_EQ(gtk.clipboard->read_saved(kRead), both);
  std::string html;
  bool password_hint = true;
  gtk.run([&] {
    GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (GtkSelectionData *data = gtk_clipboard_wait_for_contents(
            clipboard, gdk_atom_intern_static_string("text/html"))) {
      gint length = 0;
      const guchar *bytes = gtk_selection_data_get_data_with_length(data, &length);
      if (bytes != nullptr && length > 0)
        html.assign(reinterpret_cast<const char *>(bytes), length);
      gtk_selection_data_free(data);
    }
    password_hint =
        gtk_clipboard_wait_is_target_available(
            clipboard, gdk_atom_intern_static_string("x-kde-passwordManagerHint")) != FALSE;
  });
  EXPECT_EQ(html, "<b>Ship</b> the importer");
  EXPECT_FALSE(password_hint);
}

TEST(DesktopPaste, APasswordFieldIsKnownAndLeftWithoutTheText) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  Field f({"--password"});
  EXPECT_EQ(f.paster.focus->password_state(), platform::PasswordState::Yes);
  EXPECT_EQ(f.paster.focus->read_text(), std::nullopt);
  ASSERT_TRUE(f.gtk.clipboard->write_saved(platform::ClipboardEmpty{}));
  ASSERT_TRUE(paste_text(f.paster, "hunter2").pasted());
  EXPECT_EQ(next_text(*f.app), "hunter2");
  f.settle_after_delay();
  EXPECT_EQ(f.gtk.clipboard->read_saved(kRead), SavedClipboard{platform::ClipboardEmpty{}});
}

// The xterm window of a process, found by its "_NET_WM_PID".
std::optional<Window> window_of(Display *d, pid_t pid) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Window root_return = None, parent = None, *children = nullptr;
  unsigned int n = 0;
  std::optional<Window> found;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) return found;
  for (unsigned int i = 0; i < n && !found; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && count == 1 &&
        static_cast<pid_t>(*reinterpret_cast<unsigned long *>(data)) == pid)
      found = children[i];
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DesktopPaste, AnXtermGetsOneLine) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  tessaly::testing::TempDir dir;
  GtkLoop gtk;
  Paster paster = app::desktop_paster(gtk.clipboard);
  paster.restore_delay = 300ms;
  const auto out = dir / "line";
  tessaly::testing::ChildProcess xterm(
      {"xterm", "-xrm",
       "XTerm*VT100.translations: #override Ctrl Shift <Key>V: "
       "insert-selection(CLIPBOARD)",
       "-e", "sh", "-c", "read line; printf '%s' \"$line\" > '" + out.string() + "'"},
      {.quiet = true});
  TestKeys keys;
  std::optional<Window> window;
  for (int i = 0; i < 200; ++i) { // until it is on screen
    window = window_of(keys.d, xterm.pid());
    XWindowAttributes attributes{};
    if (window && XGetWindowAttributes(keys.d, *window, &attributes) &&
        attributes.map_state == IsViewable)
      break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(window) << "xterm did not show its window";
  ASSERT_TRUE(paster.foreground->activate(*window));
  EXPECT_EQ(paster.foreground->exe_name(), "xterm");

  ASSERT_TRUE(paste_text(paster, "echo one  \n\n  echo two\n").pasted());
  std::this_thread::sleep_for(300ms); // xterm asks for the selection and types it
  keys.key(XK_Return, true);
  keys.key(XK_Return, false);
  std::string line;
  for (int i = 0; i < 100 && line.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    line = read_file(out);
  }
  EXPECT_EQ(line, "echo one echo two");
}

// The paster the application builds reads its restore delay as the setting is documented:
// "+250" is 250 ms, and no delay is longer than 10 s.
TEST(DesktopPaste, TheRestoreDelayComesFromTheEnvironment) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  GtkLoop gtk;
  for (const auto &[value, ms] : {std::pair{"+250", 250}, std::pair{"600000", 10'000}}) {
    tessaly::testing::ScopedEnv delay("BREVANT_PASTE_RESTORE_MS", value);
    EXPECT_EQ(app::desktop_paster(gtk.clipboard).restore_delay, std::chrono::milliseconds(ms))
        << value;
  }
}

// In a Wayland session the X11 foreground is only the window manager's active window: the
// field with the X input focus (here no window manager names one) leaves the program unknown,
// so its dictations stay out of the history, until the manager names the field's window.
TEST(DesktopPaste, InAWaylandSessionOnlyTheManagersActiveWindowNamesTheProgram) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  Field f;
  const auto field = f.paster.foreground->window();
  ASSERT_TRUE(field);
  ASSERT_TRUE(f.paster.foreground->exe_name());
  const Paster wayland = app::desktop_paster(f.gtk.clipboard, app::PasteSession::Wayland);
  EXPECT_FALSE(wayland.foreground->window());
  EXPECT_FALSE(wayland.foreground->exe_name());
  EXPECT_TRUE(app_excluded(wayland.foreground->exe_name(), {}));

  TestKeys x;
  const Atom active = XInternAtom(x.d, "_NET_ACTIVE_WINDOW", False);
  const unsigned long id = *field;
  XChangeProperty(x.d, DefaultRootWindow(x.d), active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(&id), 1);
  XSync(x.d, False);
  EXPECT_EQ(wayland.foreground->window(), field);
  EXPECT_EQ(wayland.foreground->exe_name(), f.paster.foreground->exe_name());
  XDeleteProperty(x.d, DefaultRootWindow(x.d), active);
  XSync(x.d, False);
}

// In a Wayland session keys go through the remote-input service when it answers, its grant
// kept in the data folder; without it, XTest still opens (for XWayland windows).
TEST(DesktopPaste, InAWaylandSessionKeysGoThroughTheRemoteInputServiceWhenItAnswers) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  GtkLoop gtk;
  tessaly::testing::TempDir dir;
  tessaly::testing::ScopedDataFolders folders(dir.path());
  {
    tessaly::testing::RemoteDesktopDouble portal({});
    ASSERT_TRUE(portal.ok());
    Paster paster = app::desktop_paster(gtk.clipboard, app::PasteSession::Wayland);
    ASSERT_TRUE(ensure_keyboard(paster));
    ASSERT_TRUE(send_chord(paster, {}));
    EXPECT_EQ(portal.keys().size(), 4u);
    EXPECT_EQ(tessaly::testing::read_file(folders.local() / "com.tessaly.desktop" /
                                          "remote-desktop-token"),
              "grant-1");
  }
  Paster without = app::desktop_paster(gtk.clipboard, app::PasteSession::Wayland);
  EXPECT_TRUE(ensure_keyboard(without));
}

// After a click on the voice bar the field's window comes back to the front and takes the
// next paste; a window closed in the meantime cannot come back.
TEST(DesktopBarClick, TheFieldGetsItsFocusBack) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  Field f;
  const auto field = f.paster.foreground->window();
  ASSERT_TRUE(field);
  TestKeys x;
  const Window other = XCreateSimpleWindow(x.d, DefaultRootWindow(x.d), 0, 0, 200, 100, 0, 0, 0);
  XMapWindow(x.d, other);
  XSync(x.d, False);
  XWindowAttributes attributes{};
  for (int i = 0; i < 100 && XGetWindowAttributes(x.d, other, &attributes) &&
                  attributes.map_state != IsViewable;
       ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(f.paster.foreground->activate(other)); // the click moved the focus away
  ASSERT_NE(f.paster.foreground->window(), field);

  EXPECT_TRUE(restore_focus_after_bar_click(f.paster, WindowTarget{*field, std::nullopt}));
  EXPECT_EQ(f.paster.foreground->window(), field);
  ASSERT_TRUE(paste_text(f.paster, "back in the field").pasted());
  EXPECT_EQ(next_text(*f.app), "back in the field");

  XDestroyWindow(x.d, other);
  XSync(x.d, False);
  EXPECT_FALSE(restore_focus_after_bar_click(f.paster, WindowTarget{other, std::nullopt}));
  EXPECT_EQ(f.paster.foreground->window(), field);
}

// While the dictate shortcut's key is down, X11's passive grab sends every key to us: a paste
// chord then would never reach the field. It is not sent, the paste is not counted and the
// user's clipboard is back; once the key is up the next paste goes in.
TEST(DesktopPaste, NoChordGoesIntoTheShortcutsGrab) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  Field f;
  auto [sender, receiver] = make_channel<dictation::DictationEvent>();
  auto keys = shortcuts::install_voice_shortcuts(std::nullopt, false, false, sender,
                                                 platform::linux_backend::make_x11_registrar());
  ASSERT_TRUE(shortcuts::voice_shortcuts_refused(*keys).empty());
  ASSERT_TRUE(f.gtk.clipboard->write_saved(std::string("the user's text")));

  TestKeys user;
  user.key(XK_Control_L, true);
  user.key(XK_Alt_L, true);
  user.key(XK_space, true);
  auto down = receiver.recv_for(5s);
  ASSERT_TRUE(down && std::holds_alternative<dictation::dictation_event::ShortcutDown>(*down))
      << "the grab did not take the key";
  user.key(XK_Control_L, false); // only the grabbed key is still down
  user.key(XK_Alt_L, false);
  EXPECT_EQ(paste_text(f.paster, "into the grab").result, PasteResult::KeysFailed);
  EXPECT_EQ(f.gtk.clipboard->read_saved(kRead), SavedClipboard{std::string("the user's text")});

  user.key(XK_space, false);
  auto up = receiver.recv_for(5s);
  ASSERT_TRUE(up && std::holds_alternative<dictation::dictation_event::ShortcutUp>(*up));
  ASSERT_TRUE(paste_text(f.paster, "after the grab").pasted());
  EXPECT_EQ(next_text(*f.app), "after the grab");
}

TEST(DesktopShortcuts, AnXTestChordPressesAndReleasesAndATakenOneIsRefused) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  // The voice shortcuts as the application registers them at start.
  auto [sender, receiver] = make_channel<dictation::DictationEvent>();
  auto keys = shortcuts::install_voice_shortcuts(std::nullopt, false, false, sender,
                                                 platform::linux_backend::make_x11_registrar());
  EXPECT_TRUE(shortcuts::voice_shortcuts_refused(*keys).empty());

  // Another client asks for the dictate combination now: it is refused there.
  auto other = platform::linux_backend::make_x11_registrar();
  auto taken = other->register_shortcut("Ctrl+Alt+Space", [](bool) {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "HotKey already registered: Ctrl+Alt+Space");
  EXPECT_FALSE(other->register_shortcut("Ctrl+Alt+Nope", [](bool) {}));

  TestKeys user;
  user.key(XK_Control_L, true);
  user.key(XK_Alt_L, true);
  user.key(XK_space, true);
  user.key(XK_Control_L, false); // a modifier let go first still ends the press
  user.key(XK_space, false);
  user.key(XK_Alt_L, false);
  auto down = receiver.recv_for(5s);
  auto up = receiver.recv_for(5s);
  ASSERT_TRUE(down && up);
  EXPECT_TRUE(std::holds_alternative<dictation::dictation_event::ShortcutDown>(*down));
  EXPECT_TRUE(std::holds_alternative<dictation::dictation_event::ShortcutUp>(*up));

  // Paused, the combination is free for others.
  shortcuts::pause_voice_shortcuts(*keys, true);
  EXPECT_TRUE(other->register_shortcut("Ctrl+Alt+Space", [](bool) {}));
}

} // namespace
} // namespace tessaly::dictation

namespace tessaly::dictation {
namespace {

// A controller on the private PulseAudio daemon, its text pasted into the field by the desktop
// paster, kept in a real history, its presses from the real voice shortcuts. The last piece
// takes a real recogniser's time: X11 takes the keyboard focus from the field's window while
// the shortcut's grabbed key is down, and GTK gives it back to the field only after the key is
// up, so a finishing that read the focus at that very moment could find none.
struct DesktopDictationRig {
  tessaly::testing::TempDir dir;
  Field f;
  std::shared_ptr<store::history::History> history = std::make_shared<store::history::History>(
      store::history::open_history_db((dir / "history.db").string()).value());
  std::mutex events_lock;
  std::vector<std::string> events; // to the front end
  std::shared_ptr<Paster> paster = std::make_shared<Paster>(std::move(f.paster));
  std::shared_ptr<platform::Clipboard> clipboard = paster->clipboard;
  testing::PulseDictation p;
  std::shared_ptr<shortcuts::VoiceShortcutKeys> shortcuts;

  explicit DesktopDictationRig(std::chrono::milliseconds recognition,
                               std::function<void(FinishHooks &)> adjust = {}) {
    p.model->set_cost(recognition);
    ControllerDeps deps = p.deps();
    deps.finish = paste_hooks(paster, {.emit_to_bar = {}, .show_in_bar = {}},
                              {.history = history,
                               .marker = dir / "dictation-history-noticed",
                               .emit =
                                   [this](std::string_view e, const nlohmann::json &) {
                                     std::lock_guard lock(events_lock);
                                     events.emplace_back(e);
                                   },
                               .now_ms = {}},
                              std::make_shared<HistoryRules>());
    if (adjust) adjust(deps.finish);
    p.start(std::move(deps));
    shortcuts = shortcuts::install_voice_shortcuts(std::nullopt, false, false, p.tx,
                                                   platform::linux_backend::make_x11_registrar());
    EXPECT_TRUE(shortcuts::voice_shortcuts_refused(*shortcuts).empty());
  }
};

// Two whole dictations as a user makes them: the shortcut held with real key events, speech
// into the virtual microphone, the detector hearing it, the text pasted into the field, the
// user's clipboard (text, then an image) written back after the delay, and the history kept.
TEST(DesktopDictation, AHeldShortcutEndsInTheFocusedField) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  DesktopDictationRig rig(400ms);
  Field &f = rig.f;
  testing::PulseDictation &p = rig.p;
  std::shared_ptr<platform::Clipboard> &clipboard = rig.clipboard;
  std::shared_ptr<store::history::History> &history = rig.history;

  // Speech with a moment of quiet after it, so all of it is in before the key comes up.
  auto speech = tessaly::testing::speak("The meeting moved to Thursday.", 48'000);
  speech.samples.resize(speech.samples.size() + 48'000 / 2, 0);
  const platform::ClipboardImage picture{
      .width = 2,
      .height = 2,
      .rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255}};
  struct Case {
    std::string said;
    SavedClipboard users;
    std::string field;
  };
  const Case cases[] = {
      {"The meeting moved.", std::string("the user's text"), "The meeting moved."},
      {"Lunch is at noon.", picture, "The meeting moved. Lunch is at noon."},
  };
  TestKeys user;
  std::size_t presses = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.said);
    ASSERT_TRUE(clipboard->write_saved(c.users));
    p.model->say(c.said);
    user.key(XK_Control_L, true);
    user.key(XK_Alt_L, true);
    user.key(XK_space, true);
    ++presses;
    ASSERT_TRUE(testing::eventually(
        [&] { return p.bars.window->payloads("voice-mic").size() == presses; }));
    p.speak_into_mic(speech);
    user.key(XK_space, false);
    user.key(XK_Alt_L, false);
    user.key(XK_Control_L, false);

    EXPECT_EQ(next_text(*f.app, 20000), c.field);
    EXPECT_TRUE(testing::eventually([&] { return clipboard->read_saved(kRead) == c.users; }))
        << "the user's clipboard is back after the delay";
  }
  EXPECT_EQ(p.model->calls().size(), 2u);

  auto locked = history->lock();
  EXPECT_EQ(locked->query_value<std::int64_t>("SELECT COUNT(*) FROM dictations").value(), 2);
  EXPECT_EQ(locked
                ->query_value<std::string>(
                    "SELECT group_concat(text, '|') FROM (SELECT text FROM dictations ORDER BY id)")
                .value(),
            "The meeting moved.|Lunch is at noon.");
  EXPECT_EQ(locked->query_value<std::int64_t>("SELECT SUM(dictations) FROM daily").value(), 2);
  std::lock_guard lock(rig.events_lock);
  EXPECT_EQ(rig.events, std::vector<std::string>{"dictation-history-first"});
}

// A hands-free dictation (started from the bar) ended by the dictate shortcut: nothing is
// finished while its grabbed key is down; after the key-up the focused field is found again,
// so the text goes in with the field's name in the history, and the user's clipboard comes back.
TEST(DesktopDictation, AHandsFreeDictationEndedByTheShortcutGoesIntoTheField) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  DesktopDictationRig rig(300ms);
  Field &f = rig.f;
  testing::PulseDictation &p = rig.p;
  std::shared_ptr<platform::Clipboard> &clipboard = rig.clipboard;
  std::shared_ptr<store::history::History> &history = rig.history;
  ASSERT_TRUE(clipboard->write_saved(std::string("the user's text")));

  auto speech = tessaly::testing::speak("The meeting moved to Thursday.", 48'000);
  speech.samples.resize(speech.samples.size() + 48'000 / 2, 0);
  p.model->say("The meeting moved.");
  const auto states = [&] { return p.bars.window->states(); };
  const auto shown = [&](std::string_view state) {
    const auto all = states();
    return std::find(all.begin(), all.end(), state) != all.end();
  };
  (void)p.tx.send(dictation::dictation_event::BarDictate{});
  ASSERT_TRUE(p.mic_open());
  ASSERT_TRUE(testing::eventually([&] { return shown("hands-free"); }));
  p.speak_into_mic(speech);

  TestKeys user;
  user.key(XK_Control_L, true);
  user.key(XK_Alt_L, true);
  user.key(XK_space, true);
  ASSERT_TRUE(testing::eventually([&] { return shown("processing"); }));
  user.key(XK_Control_L, false);
  user.key(XK_Alt_L, false);
  // The grabbed key is still down: a finishing now would find no focused element and paste
  // into the grab.
  EXPECT_FALSE(testing::eventually([&] { return shown("pasted"); }, 2s))
      << "finished while the shortcut's key was down";
  user.key(XK_space, false);

  EXPECT_EQ(next_text(*f.app, 20000), "The meeting moved.");
  EXPECT_TRUE(testing::eventually([&] { return shown("pasted"); }));
  EXPECT_TRUE(testing::eventually([&] {
    return clipboard->read_saved(kRead) == SavedClipboard{std::string("the user's text")};
  })) << "the user's clipboard is back after the delay";
  auto locked = history->lock();
  EXPECT_EQ(locked->query_value<std::string>("SELECT group_concat(text, '|') FROM dictations")
                .value_or(""),
            "The meeting moved.");
  EXPECT_EQ(locked->query_value<std::string>("SELECT app_name FROM dictations").value_or(""),
            "Tessaly_text_field");
}

// Held shortcut, speech, release: the text the model says goes into the field.
void dictate(DesktopDictationRig &rig, const std::string &said, std::size_t presses) {
  auto speech = tessaly::testing::speak("The meeting moved to Thursday.", 48'000);
  speech.samples.resize(speech.samples.size() + 48'000 / 2, 0);
  rig.p.model->say(said);
  TestKeys user;
  user.key(XK_Control_L, true);
  user.key(XK_Alt_L, true);
  user.key(XK_space, true);
  ASSERT_TRUE(testing::eventually(
      [&] { return rig.p.bars.window->payloads("voice-mic").size() == presses; }));
  rig.p.speak_into_mic(speech);
  user.key(XK_space, false);
  user.key(XK_Alt_L, false);
  user.key(XK_Control_L, false);
}

// Reads the field's lines until it holds `expected`.
bool field_shows(tessaly::testing::ChildProcess &field, std::string_view expected) {
  while (auto text = next_text(field, 20000))
    if (*text == expected) return true;
  return false;
}

// A correction learnt as a user makes it: after a dictation the user edits «open ai» into
// «OpenAI» in the field with real key events; the learner, reading the field over AT-SPI,
// asks on the bar, Add stores the term, and the next dictation writes it the user's way.
TEST(DesktopCorrections, AnEditAfterAPasteIsAskedAddedAndUsedNextTime) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  tessaly::testing::TempDir data;
  auto remembering = std::make_shared<corrections::Remembering>();
  remembering->dictionary = dictionary::load_dictionary(data / "dictionary");
  std::mutex learners_lock; // the learners are made after the rig, whose controller starts them
  std::shared_ptr<corrections::Learners> learners;
  auto watching = std::make_shared<std::atomic<int>>(0);
  DesktopDictationRig rig(300ms, [&](FinishHooks &hooks) {
    hooks.start_correction_learner = [&](const std::string &text) {
      std::lock_guard lock(learners_lock);
      if (learners) learners->start(text);
    };
  });
  remembering->bar = [&rig] { return rig.p.bars.bar; };
  remembering->send_dictionary = [&rig](std::vector<std::string> entries) {
    (void)rig.p.tx.send(dictation::dictation_event::SetDictionary{std::move(entries)});
  };
  auto made = std::make_shared<corrections::Learners>(
      std::make_shared<const corrections::Learner>(corrections::Learner{
          .foreground = rig.paster->foreground,
          .focus = rig.paster->focus,
          // The second wait begins once the learner has read the field as pasted.
          .wait =
              [watching](std::stop_token stop, std::chrono::milliseconds duration) {
                watching->fetch_add(1);
                return corrections::wait_or_stop(stop, duration);
              },
          .words = []() -> const std::optional<corrections::WordSet> & {
            static const std::optional<corrections::WordSet> none;
            return none;
          },
          .ask =
              [remembering](const corrections::Candidate &candidate) {
                (void)corrections::ask_to_remember(*remembering, candidate);
              }}));
  {
    std::lock_guard lock(learners_lock);
    learners = std::move(made);
  }

  dictate(rig, "We use open ai daily.", 1);
  ASSERT_TRUE(field_shows(*rig.f.app, "We use open ai daily."));
  // The "pasted" notice's hold ends (the rig's hold timers run only by hand).
  ASSERT_TRUE(
      testing::eventually([&] { return rig.p.bars.bar->shown() == VoiceBarState::Pasted; }));
  rig.p.bars.bar->dismiss_notice(VoiceBarState::Pasted);
  ASSERT_TRUE(testing::eventually([&] { return watching->load() >= 2; }));

  TestKeys user;
  const auto tap = [&](KeySym sym, bool shift = false) {
    if (shift) user.key(XK_Shift_L, true);
    user.key(sym, true);
    user.key(sym, false);
    if (shift) user.key(XK_Shift_L, false);
  };
  for (int i = 0; i < 7; ++i) // before « daily.»
    tap(XK_Left);
  for (int i = 0; i < 7; ++i) // «open ai» away
    tap(XK_BackSpace);
  for (const auto &[sym, shift] : std::vector<std::pair<KeySym, bool>>{
           {XK_o, true}, {XK_p, false}, {XK_e, false}, {XK_n, false}, {XK_a, true}, {XK_i, true}})
    tap(sym, shift);
  ASSERT_TRUE(field_shows(*rig.f.app, "We use OpenAI daily."));

  ASSERT_TRUE(testing::eventually(
      [&] { return !rig.p.bars.window->payloads("voice-bar-remember").empty(); }));
  EXPECT_EQ(rig.p.bars.window->payloads("voice-bar-remember"),
            std::vector<nlohmann::json>{nlohmann::json::array({"open ai", "OpenAI"})});
  EXPECT_EQ(rig.p.bars.bar->shown(), VoiceBarState::Remember);
  corrections::on_remember_answer(*remembering, "true");
  EXPECT_EQ(dictionary::dictionary_words(*remembering->dictionary),
            std::vector<std::string>{"OpenAI"});

  tap(XK_End);
  dictate(rig, "Ask open ai now.", 2);
  EXPECT_TRUE(field_shows(*rig.f.app, "We use OpenAI daily. Ask OpenAI now."));
  std::lock_guard lock(learners_lock);
  learners.reset(); // stopped before the bar and the field go
}

} // namespace
} // namespace tessaly::dictation

namespace tessaly::dictation {
namespace {

// Where our own entry's accessibility code ran: GTK's objects may only be touched on GTK's
// thread, so a look-up from the controller's thread must be answered there.
// The field's text as the helper reports it becomes `expected` within `wait_ms`.
bool text_becomes(tessaly::testing::ChildProcess &field, std::string_view expected,
                  int wait_ms = 10000) {
  while (auto text = next_text(field, wait_ms))
    if (*text == expected) return true;
  return false;
}

// The controller's hooks over the real field with the Cloud on, whose polish turns "we ship
// friday" into "We ship on Friday." and leaves any other text as it is; every card shown is kept,
// and every text sent to be polished when `asked` is given.
ControllerDeps polish_deps(testing::PulseDictation &p, const std::shared_ptr<Paster> &paster,
                           std::vector<LastPolish> &cards,
                           std::vector<std::string> *asked = nullptr) {
  ControllerDeps deps = p.deps();
  deps.finish = paste_hooks(paster, {}, {}, std::make_shared<HistoryRules>());
  deps.finish.cloud_enabled = [] { return true; };
  deps.finish.show_polish_changes = [&cards](const LastPolish &card) { cards.push_back(card); };
  deps.finish.polish_and_wait = [asked](const std::string &text, std::uint64_t, bool,
                                        std::chrono::milliseconds) {
    if (asked) asked->push_back(text);
    return polish::PolishOutcome(text == "we ship friday" ? "We ship on Friday." : text);
  };
  return deps;
}

// The controller over those hooks, with the polish shortcut and the selection polish on.
DictationController make_polish_controller(ControllerDeps deps) {
  DictationController ctl = make_dictation_controller(std::move(deps));
  handle_dictation_event(ctl, dictation_event::SetPolish{.cloud_polish = true,
                                                         .auto_polish = false,
                                                         .cloud_polish_selection = true});
  return ctl;
}

// Polishing in place over a real field: the polish shortcut rewrites the last dictation while it
// still stands before the caret, the card's Undo puts what was heard back, and once the user has
// typed after it the shortcut leaves the field alone.
TEST(DesktopPolish, TheShortcutRewritesTheLastDictationAndTheCardUndoesIt) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  Field f;
  auto paster = std::make_shared<Paster>(std::move(f.paster));
  testing::PulseDictation p;
  std::vector<LastPolish> cards;
  ControllerDeps deps = polish_deps(p, paster, cards);
  DictationController ctl = make_polish_controller(std::move(deps));
  // The field's text reaches the accessibility bus a little after the helper reports it.
  const auto on_bus = [&](std::string_view text) {
    return testing::eventually([&] {
      const auto read = paster->focus->read_text();
      return read && read->text == text && read->caret_known && read->caret == text.size();
    });
  };

  ASSERT_TRUE(paste_text(*paster, "we ship friday").pasted());
  ASSERT_TRUE(text_becomes(*f.app, "we ship friday"));
  ASSERT_TRUE(on_bus("we ship friday"));
  ctl.last_dictation = LastDictation{.window = ctl.deps.finish.foreground_window(),
                                     .history_id = std::nullopt,
                                     .text = "we ship friday",
                                     .audio_ms = 1000,
                                     .engine = engine::Engine::Parakeet};
  handle_dictation_event(ctl, dictation_event::PolishLast{});
  EXPECT_TRUE(text_becomes(*f.app, "We ship on Friday."));
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(ctl.last_dictation->text, "We ship on Friday.");

  ASSERT_TRUE(on_bus("We ship on Friday."));
  handle_dictation_event(ctl, dictation_event::ChangesUndo{});
  EXPECT_TRUE(text_becomes(*f.app, "we ship friday"));
  EXPECT_FALSE(ctl.last_polish);

  // The user typed on: the polish is not put over their typing.
  ASSERT_TRUE(on_bus("we ship friday"));
  ASSERT_TRUE(paste_text(*paster, " and more").pasted());
  ASSERT_TRUE(text_becomes(*f.app, "we ship friday and more"));
  ASSERT_TRUE(on_bus("we ship friday and more"));
  handle_dictation_event(ctl, dictation_event::PolishLast{});
  EXPECT_FALSE(next_text(*f.app, 1000)) << "the field was changed";
  EXPECT_EQ(p.bars.window->states().back(), "nothing-to-polish");
}

// Selects the whole of the field's `text` as a user's drag would, and waits until the
// accessibility bus shows it selected.
void select_in_field(tessaly::testing::ChildProcess &field, Paster &paster, std::string_view text) {
  ASSERT_TRUE(field.write(fmt::format("select 0 {}\n", text::char_count(text))));
  while (auto line = field.read_line(5000))
    if (*line == "selected") break;
  ASSERT_TRUE(testing::eventually([&] {
    const auto read = paster.focus->selection();
    return read.kind == platform::SelectionKind::Text && read.text == text;
  })) << "the selection never showed on the AT-SPI bus";
}

// Polishing a selection over a real field: the selected words are replaced by their polish,
// the card is offered, and the same shortcut pressed again within its window puts the old
// words back; once that window has passed, a press polishes again instead.
TEST(DesktopPolish, TheSelectionIsPolishedInPlaceAndASecondPressUndoesIt) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  Field f;
  auto paster = std::make_shared<Paster>(std::move(f.paster));
  testing::PulseDictation p;
  std::vector<LastPolish> cards;
  std::vector<std::string> asked;
  ControllerDeps deps = polish_deps(p, paster, cards, &asked);
  // The undo window is measured on a clock the test sets back or forward, so a slow machine
  // cannot close it. It runs with the real one, which also times the clipboard's restore.
  Clock::duration shift{};
  deps.now = [&shift] { return Clock::now() + shift; };
  DictationController ctl = make_polish_controller(std::move(deps));
  const auto select_all = [&](std::string_view text) { select_in_field(*f.app, *paster, text); };

  ASSERT_TRUE(paste_text(*paster, "we ship friday").pasted());
  ASSERT_TRUE(text_becomes(*f.app, "we ship friday"));
  select_all("we ship friday");
  handle_dictation_event(ctl, dictation_event::PolishSelection{});
  const Clock::time_point polished_at = Clock::now();
  EXPECT_TRUE(text_becomes(*f.app, "We ship on Friday."));
  EXPECT_EQ(asked, std::vector<std::string>{"we ship friday"});
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_TRUE(cards[0].selection);
  EXPECT_EQ(cards[0].heard, "we ship friday");
  EXPECT_EQ(cards[0].polished, "We ship on Friday.");
  EXPECT_EQ(p.bars.window->states().back(), "polished-undo");

  shift = polished_at - Clock::now(); // pressed again at once
  handle_dictation_event(ctl, dictation_event::PolishSelection{});
  EXPECT_TRUE(text_becomes(*f.app, "we ship friday"));
  EXPECT_EQ(asked.size(), 1u) << "the undo asks the cloud nothing";

  // Past the window a press is a new polish of what is selected.
  select_all("we ship friday");
  handle_dictation_event(ctl, dictation_event::PolishSelection{});
  EXPECT_TRUE(text_becomes(*f.app, "We ship on Friday."));
  shift = std::chrono::seconds(9);
  select_all("We ship on Friday.");
  handle_dictation_event(ctl, dictation_event::PolishSelection{});
  EXPECT_EQ(asked.back(), "We ship on Friday.");
  EXPECT_FALSE(next_text(*f.app, 1000)) << "a polish that reads well leaves the field alone";
}

// The user typed on after a selection polish: a second press in the undo window cannot select
// the polish before the caret, and the application's Control+Z would take back the user's
// typing (or, in this GTK field, do nothing), so no key at all goes to the field.
TEST(DesktopPolish, AnUndoAfterTheUserTypedOnSendsNothing) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  Field f;
  auto paster = std::make_shared<Paster>(std::move(f.paster));
  testing::PulseDictation p;
  std::vector<LastPolish> cards;
  ControllerDeps deps = polish_deps(p, paster, cards);
  // Pressed again at once, however slow the machine: the undo window stays open.
  const Clock::time_point start = Clock::now();
  deps.now = [start] { return start; };
  DictationController ctl = make_polish_controller(std::move(deps));
  TestKeys user;

  ASSERT_TRUE(paste_text(*paster, "we ship friday").pasted());
  ASSERT_TRUE(text_becomes(*f.app, "we ship friday"));
  select_in_field(*f.app, *paster, "we ship friday");
  handle_dictation_event(ctl, dictation_event::PolishSelection{});
  ASSERT_TRUE(text_becomes(*f.app, "We ship on Friday."));
  ASSERT_TRUE(ctl.selection_undo);

  user.tap(XK_a);
  ASSERT_TRUE(text_becomes(*f.app, "We ship on Friday.a"));
  ASSERT_TRUE(testing::eventually([&] {
    const auto read = paster->focus->read_text();
    return read && read->text == "We ship on Friday.a" && read->caret_known;
  }));
  handle_dictation_event(ctl, dictation_event::PolishSelection{});
  EXPECT_EQ(p.bars.window->states().back(), "nothing-to-polish");

  // A key of the user's after the press: any Control+Z sent by the press reached the field
  // before it.
  user.tap(XK_b);
  bool undo_key = false;
  bool typed = false;
  while (auto line = f.app->read_line(10000)) {
    undo_key = undo_key || *line == "undo-key";
    if ((typed = *line == "text:We ship on Friday.ab")) break;
  }
  ASSERT_TRUE(typed);
  EXPECT_FALSE(undo_key) << "Control+Z was sent over the user's typing";
}

struct AtkCalls {
  std::mutex lock;
  std::thread::id gtk;
  int on_gtk = 0;
  int elsewhere = 0;
  void note() {
    std::lock_guard guard(lock);
    ++(std::this_thread::get_id() == gtk ? on_gtk : elsewhere);
  }
};
AtkCalls atk_calls;

struct WatchedAccessible {
  GtkEntryAccessible parent;
};
struct WatchedAccessibleClass {
  GtkEntryAccessibleClass parent_class;
};
G_DEFINE_TYPE(WatchedAccessible, watched_accessible, GTK_TYPE_ENTRY_ACCESSIBLE)

AtkStateSet *watched_ref_state_set(AtkObject *object) {
  atk_calls.note();
  return ATK_OBJECT_CLASS(watched_accessible_parent_class)->ref_state_set(object);
}
AtkRole watched_get_role(AtkObject *object) {
  atk_calls.note();
  return ATK_OBJECT_CLASS(watched_accessible_parent_class)->get_role(object);
}
void watched_accessible_class_init(WatchedAccessibleClass *klass) {
  ATK_OBJECT_CLASS(klass)->ref_state_set = watched_ref_state_set;
  ATK_OBJECT_CLASS(klass)->get_role = watched_get_role;
}
void watched_accessible_init(WatchedAccessible *) {}

struct WatchedEntry {
  GtkEntry parent;
};
struct WatchedEntryClass {
  GtkEntryClass parent_class;
};
G_DEFINE_TYPE(WatchedEntry, watched_entry, GTK_TYPE_ENTRY)
void watched_entry_class_init(WatchedEntryClass *klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), watched_accessible_get_type());
}
void watched_entry_init(WatchedEntry *) {}

// The focused field is one of our own GTK windows (as the voice bar or the main window can
// be): every look-up from another thread finds it and reads it, and its accessibility code
// runs on GTK's thread only.
TEST(DesktopFocus, OurOwnWindowIsReadOnGtksThread) {
  if (!has_display()) GTEST_SKIP() << "no X display";
  GtkLoop gtk;
  ASSERT_TRUE(gtk.clipboard);
  atk_calls.gtk = gtk.thread_id();
  std::atomic<bool> active = false;
  GtkWidget *window = nullptr;
  gtk.run([&] {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 60);
    GtkWidget *entry = GTK_WIDGET(g_object_new(watched_entry_get_type(), nullptr));
    gtk_entry_set_text(GTK_ENTRY(entry), "our own words");
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(window, "notify::is-active",
                     G_CALLBACK(+[](GObject *w, GParamSpec *, gpointer flag) {
                       if (gtk_window_is_active(GTK_WINDOW(w)))
                         static_cast<std::atomic<bool> *>(flag)->store(true);
                     }),
                     &active);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(entry);
  });
  ASSERT_TRUE(testing::eventually([&] { return active.load(); })) << "the window never came up";

  // Its accessible tree reaches the registry a little after the window is active.
  ASSERT_TRUE(testing::eventually([] {
    return platform::linux_backend::make_atspi_focus()->has_element();
  })) << "the field never showed on the AT-SPI bus";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto focus = platform::linux_backend::make_atspi_focus(); // nothing cached
    EXPECT_EQ(focus->password_state(), platform::PasswordState::No);
    const auto read = focus->read_text();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "our own words");
  }
  {
    std::lock_guard guard(atk_calls.lock);
    EXPECT_GT(atk_calls.on_gtk, 0);
    EXPECT_EQ(atk_calls.elsewhere, 0);
  }
  gtk.run([&] { gtk_widget_destroy(window); });
}

} // namespace
} // namespace tessaly::dictation
