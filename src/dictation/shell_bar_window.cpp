// A page event names the window it came from; any other window could emit the bar's events
// (the permission table lets every page emit), so the listeners check the source first.
#include "src/dictation/shell_bar_window.h"

#include "src/common/log.h"

#include <chrono>
#include <future>

namespace tessaly::dictation {
namespace {

// Drives the voice bar's window through the shell and turns its page's events into dictation
// events or calls on the bar. Building, showing and hiding are posted to the event loop, and only
// building waits for the outcome; payloads for the page go through the host. An atomic flag,
// shared with the posted build task, lets other threads ask whether the window exists without
// touching the shell.
const Logger logger{"dictation::voice_bar"};

namespace ev = commands::dictation_event;

config::WindowSettings voice_bar_settings() {
  config::WindowSettings settings;
  settings.label = std::string(kVoiceBarWindow);
  settings.page = "index.html";
  settings.width = 460;
  settings.height = 52;
  settings.resizable = false;
  settings.maximizable = false;
  settings.minimizable = false;
  settings.decorations = false;
  settings.transparent = true;
  settings.always_on_top = true;
  settings.skip_taskbar = true;
  settings.visible = false;
  // The bar neither takes focus when created nor can be given it later, so the keyboard stays with
  // the window the user was in.
  settings.focus = false;
  settings.focusable = false;
  settings.visible_on_all_workspaces = true;
  settings.title = "Voice bar";
  return settings;
}

// Window work goes to the event-loop thread through the application handle, whose posted
// tasks are dropped once the shell is gone, so the bar's threads never reach a dead shell.
class ShellBarWindow final : public BarWindow {
public:
  // The has_window call here is the one use of the shell that is not posted, so construct this
  // where the shell may be called directly.
  ShellBarWindow(commands::CommandHost &host, shell::Shell &shell)
      : host_(host), shell_(shell),
        built_(std::make_shared<std::atomic<bool>>(shell.has_window(kVoiceBarWindow))) {}

  bool exists() override { return built_->load(); }
  // Blocks the caller for up to 10 s. On the event-loop thread it would hold up the very task it
  // waits for.
  Status build() override {
    if (exists()) return {};
    // Shared because the task may still run after the wait has given up and this call has
    // returned.
    auto done = std::make_shared<std::promise<Status>>();
    auto answer = done->get_future();
    host_.post_to_main([&shell = shell_, built = built_, done] {
      // Asked again on the loop: of two builds queued together, the second finds the window and
      // succeeds without making another.
      Status made =
          shell.has_window(kVoiceBarWindow) ? Status{} : shell.create_window(voice_bar_settings());
      // Set before the promise, so a caller that wakes with success also sees exists() as true. A
      // window made after the timeout is still recorded.
      if (made) built->store(true);
      done->set_value(std::move(made));
    });
    // A dropped task also ends here: `done` is still held by this call, so the future times out
    // instead of throwing for a broken promise.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return tl::unexpected(Error{"the window was not made within 10 s"});
    return answer.get();
  }
  Status emit(std::string_view event, const nlohmann::json &payload) override {
    return host_.emit_to(kVoiceBarWindow, event, payload);
  }
  void resize(PixelSize) override {}
  void show() override {
    // Captures the shell and not this object, so the task does not depend on the bar window still
    // being alive.
    host_.post_to_main([&shell = shell_] { (void)shell.show_window(kVoiceBarWindow); });
  }
  void hide() override {
    host_.post_to_main([&shell = shell_] { (void)shell.hide_window(kVoiceBarWindow); });
  }
  // No value means not known, which callers must keep apart from false.
  std::optional<bool> visible() override { return std::nullopt; }
  void set_ignores_mouse(bool) override {}
  std::optional<PointerPosition> pointer() override { return std::nullopt; }
  std::vector<MonitorInfo> monitors() override { return {}; }
  std::optional<WindowFrame> frame() override { return std::nullopt; }
  std::optional<double> scale() override { return std::nullopt; }
  void move_to(Position) override {}

private:
  commands::CommandHost &host_;
  shell::Shell &shell_;
  std::shared_ptr<std::atomic<bool>> built_;
};

} // namespace

std::shared_ptr<BarWindow> make_shell_bar_window(commands::CommandHost &host, shell::Shell &shell) {
  return std::make_shared<ShellBarWindow>(host, shell);
}

std::vector<std::uint64_t> listen_to_voice_bar(shell::Shell &shell, std::shared_ptr<VoiceBar> bar,
                                               Sender<commands::DictationEvent> sender,
                                               std::shared_ptr<PressSignals> signals) {
  // Captures nothing, so each listener can hold its own copy after this function returns.
  const auto own = [](const shell::PageEvent &event) {
    if (from_window(event.source, kVoiceBarWindow)) return true;
    logger.debug("voice bar: {} from window {} ignored", event.event, event.source);
    return false;
  };
  std::vector<std::uint64_t> ids;
  ids.push_back(shell.listen("voice-bar-dictate",
                             [own, sender, signals](shell::Shell &, const shell::PageEvent &e) {
                               if (!own(e)) return;
                               // Noted before the event is queued, so the signal does not wait for
                               // the queue's reader.
                               if (signals) signals->note_press();
                               (void)sender.send(ev::BarDictate{});
                             }));
  ids.push_back(
      shell.listen("voice-bar-cancel", [own, sender](shell::Shell &, const shell::PageEvent &e) {
        if (own(e)) (void)sender.send(ev::BarCancel{});
      }));
  ids.push_back(
      shell.listen("voice-bar-ready", [own, bar](shell::Shell &, const shell::PageEvent &e) {
        if (own(e)) bar->resend_state();
      }));
  ids.push_back(shell.listen("voice-bar-unpasted-close",
                             [own, bar](shell::Shell &, const shell::PageEvent &e) {
                               if (own(e)) bar->dismiss_notice(VoiceBarState::Unpasted);
                             }));
  return ids;
}

} // namespace tessaly::dictation
