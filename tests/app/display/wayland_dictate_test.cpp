// Dictating into a native Wayland window of a private headless Wayland session
// (tests/support/with_weston.sh) on a private session bus (tests/support/on_private_bus.sh),
// where the program can neither hear the keys nor send them itself. The real executable,
// started with "--dictate=press" and "--dictate=release" as a desktop shortcut starts it, hands
// the keys through the real single-instance socket to a running instance; its dictation
// controller records espeak-ng speech from a private PulseAudio microphone (scripted
// recognition) and pastes through the desktop paster the session chose, which reaches the
// window through the remote-input service's stand-in.
//
// Weston's headless compositor has no seat, so the key events the service received cannot be
// replayed into it: the test checks those keys, then hands them to the GTK field as the
// toolkit gets key events from a seat, which shows they type the text.
#include "src/app/app_host.h"
#include "src/app/instance.h"
#include "src/app/setup/desktop_paster.h"
#include "src/app/startup.h"
#include "src/platform/linux/desktop_session.h"
#include "src/shell/headless_shell.h"
#include "tests/dictation/pulse_fixture.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/gtk_loop.h"
#include "tests/support/remote_desktop_double.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wayland_session.h"

#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <future>

namespace tessaly::app {
namespace {

using namespace std::chrono_literals;

// A text field in a window of its own on GTK's thread, shown once the compositor has drawn it.
struct WaylandField {
  tessaly::testing::GtkLoop &gtk;
  GtkWidget *window = nullptr;
  GtkWidget *entry = nullptr;

  explicit WaylandField(tessaly::testing::GtkLoop &loop) : gtk(loop) {}
  ~WaylandField() {
    gtk.run([&] {
      if (window) gtk_widget_destroy(window);
    });
  }

  // False when the compositor never drew the window (bounded: the draw ends the wait).
  bool show() {
    std::promise<void> drawn;
    auto shown = drawn.get_future();
    gtk.run([&] {
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      entry = gtk_entry_new();
      gtk_container_add(GTK_CONTAINER(window), entry);
      g_signal_connect(entry, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *, gpointer data) {
                         auto *once = static_cast<std::promise<void> **>(data);
                         if (*once) (*once)->set_value();
                         *once = nullptr;
                         return FALSE;
                       }),
                       &drawn_);
      drawn_ = &drawn;
      gtk_widget_show_all(window);
    });
    const bool ok = shown.wait_for(30s) == std::future_status::ready;
    gtk.run([&] { drawn_ = nullptr; });
    return ok;
  }
  bool native_wayland() {
    bool native = false;
    gtk.run([&] { native = GDK_IS_WAYLAND_WINDOW(gtk_widget_get_window(window)); });
    return native;
  }
  // Each pressed key symbol as a key press and release from the seat's keyboard would come.
  void give_keys(const std::vector<tessaly::testing::RecordedKey> &keys) {
    gtk.run([&] {
      gtk_widget_grab_focus(entry);
      for (const auto &key : keys) {
        GdkEvent *event = gdk_event_new(key.pressed ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = key.symbol;
        gtk_widget_event(entry, event);
        gdk_event_free(event);
      }
    });
  }
  std::string text() {
    std::string out;
    gtk.run([&] { out = gtk_entry_get_text(GTK_ENTRY(entry)); });
    return out;
  }

private:
  std::promise<void> *drawn_ = nullptr;
};

TEST(WaylandDictate, TheDictateCommandHeldTypesTheDictationThroughTheRemoteInputService) {
  if (const auto why = tessaly::testing::no_wayland_session()) GTEST_SKIP() << *why;
  tessaly::testing::TempDir dir;
  tessaly::testing::ScopedDataFolders folders(dir.path());
  tessaly::testing::RemoteDesktopDouble portal({});
  ASSERT_TRUE(portal.ok()) << "no private session bus; run under on_private_bus.sh";

  const auto &session = platform::linux_backend::desktop_session();
  EXPECT_EQ(session.kind, platform::linux_backend::SessionKind::Wayland);
  EXPECT_EQ(session.portals.remote_desktop, 2u);

  tessaly::testing::GtkLoop gtk;
  ASSERT_TRUE(gtk.clipboard) << "GTK could not reach the compositor";
  WaylandField field(gtk);
  ASSERT_TRUE(field.show()) << "the compositor never drew the field";
  EXPECT_TRUE(field.native_wayland());

  const std::string said = "Send the report on Friday.";
  dictation::testing::PulseDictation p;
  p.model->set_fallback(said);
  // The paster the program makes for this session, used on the controller's thread only.
  auto paster = std::make_shared<dictation::Paster>(desktop_paster(gtk.clipboard));
  auto pasted = make_channel<std::string>();
  dictation::ControllerDeps deps = p.deps();
  deps.finish.text_before_caret = [] { return std::optional<std::string>(""); };
  deps.finish.foreground_exe_name = [] { return std::optional<std::string>("gedit"); };
  deps.finish.focus_may_be_password = [] { return false; };
  deps.finish.paste_text = [paster, sender = pasted.first](const std::string &text) {
    const auto outcome = dictation::paste_text(*paster, text);
    (void)sender.send(std::string(dictation::paste_result_name(outcome.result)));
    return outcome.pasted();
  };
  p.start(std::move(deps));

  // The running instance: its claim in the session's runtime folder, later starts served into
  // a shell whose dictation is the controller above.
  auto host = std::make_shared<app::AppHost>();
  host->states().manage(std::make_shared<dictation::DictationTx>(dictation::DictationTx{p.tx}));
  auto context = config::build_app_context({});
  ASSERT_TRUE(context);
  shell::HeadlessShell shell(make_shell_builder(app::make_command_handler(host), host),
                             std::move(*context));
  const char *args[] = {"tessaly"};
  app::InstanceStart running = app::claim_desktop_instance(args);
  ASSERT_TRUE(running.claim) << running.failure.value_or("handed over to another instance");
  app::serve_later_starts(*running.claim, shell);

  const auto key = [](const char *argument) {
    tessaly::testing::ChildProcess start({TESSALY_EXE, argument}, {.quiet = true});
    return start.wait();
  };
  ASSERT_EQ(key("--dictate=press"), 0);
  ASSERT_TRUE(dictation::testing::eventually([&] {
    shell.run_pending();
    return !p.bars.window->payloads("voice-mic").empty();
  })) << "the press never opened the microphone";
  p.speak_into_mic(tessaly::testing::speak(said, 48'000));
  ASSERT_EQ(key("--dictate=release"), 0);

  std::optional<std::string> result;
  EXPECT_TRUE(dictation::testing::eventually(
      [&] {
        shell.run_pending();
        result = pasted.second.try_recv();
        return result.has_value();
      },
      60s));
  EXPECT_EQ(result, "pasted");
  EXPECT_FALSE(p.model->calls().empty()) << "the speech was recognised";
  EXPECT_EQ(shell.window("main")->focus_requests, 0) << "a shortcut brings no window forward";

  // No program but the focused one may set a Wayland clipboard, so the text went as key
  // symbols, each pressed and released, after the user's consent was asked once.
  const auto requests = portal.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0], "CreateSession");
  EXPECT_EQ(requests[1], "SelectDevices types=1 persist_mode=2");
  EXPECT_EQ(requests[2], "Start");
  EXPECT_EQ(portal.sessions_made(), 1);
  const auto keys = portal.keys();
  std::vector<std::uint32_t> typed; // every key pressed: a stray one shows
  bool paired = keys.size() % 2 == 0;
  for (std::size_t i = 0; i + 1 < keys.size(); i += 2) {
    paired = paired && keys[i].pressed && !keys[i + 1].pressed &&
             keys[i].symbol == keys[i + 1].symbol && keys[i].accepted && keys[i + 1].accepted;
    typed.push_back(keys[i].symbol);
  }
  EXPECT_TRUE(paired) << "every key pressed is released at once";
  EXPECT_EQ(typed, std::vector<std::uint32_t>(said.begin(), said.end()));
  EXPECT_EQ(
      tessaly::testing::read_file(folders.local() / "com.tessaly.desktop" / "remote-desktop-token"),
      "grant-1");

  field.give_keys(keys);
  EXPECT_EQ(field.text(), said);
  running.claim.reset();
}

} // namespace
} // namespace tessaly::app
