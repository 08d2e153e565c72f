// A page event names the window it came from; any other window could emit the bar's events
// (the permission table lets every page emit), so the listeners check the source first.
#include "src/dictation/voice_bar/shell_bar_window.h"

#include "src/common/log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>

namespace tessaly::dictation {
namespace {

const Logger logger{"dictation::voice_bar"};

namespace ev = dictation::dictation_event;

// "voice-bar-pill": the boxes the page draws, [{x, y, width, height, radius}] in the window's
// logical pixels; an empty list while it draws nothing. A page sends a few; more, or anything
// that is not such a list, is refused whole.
constexpr std::size_t kMostDrawnBoxes = 16;
std::optional<std::vector<DrawnBox>> drawn_boxes(const nlohmann::json &payload) {
  if (!payload.is_array() || payload.size() > kMostDrawnBoxes) return std::nullopt;
  std::vector<DrawnBox> out;
  for (const nlohmann::json &item : payload) {
    if (!item.is_object()) return std::nullopt;
    const auto number = [&](const char *key, bool required) -> std::optional<double> {
      const auto it = item.find(key);
      if (it == item.end()) return required ? std::nullopt : std::optional<double>(0.0);
      if (!it->is_number()) return std::nullopt;
      const double value = it->get<double>();
      return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
    };
    const auto x = number("x", true), y = number("y", true), width = number("width", true),
               height = number("height", true), radius = number("radius", false);
    if (!x || !y || !width || !height || !radius) return std::nullopt;
    out.push_back({*x, *y, *width, *height, *radius});
  }
  return out;
}

// Window work goes to the event-loop thread through the application handle, whose posted
// tasks are dropped once the shell is gone, so the bar's threads never reach a dead shell. The
// shell counts in logical pixels, so the bar does too (a scale of 1): a window keeps its
// logical size on every monitor by itself. Reads from other threads wait for the loop, at most
// a second; on the loop's own thread (a listener, a command) they are made at once, since a
// task posted there could only run after the wait for it had given up.
class ShellBarWindow final : public BarWindow {
public:
  // Made on the event-loop thread.
  ShellBarWindow(DesktopHost &host, shell::Shell &shell)
      : host_(host), shell_(shell), loop_thread_(std::this_thread::get_id()),
        built_(std::make_shared<std::atomic<bool>>(shell.has_window(kVoiceBarWindow))) {}

  bool exists() override { return built_->load(); }
  Status build() override {
    if (exists()) return {};
    // The shell's overlay builder: on top, out of the taskbar, the page of the overlay table.
    auto made = on_loop<Status>(
        [&host = host_, built = built_](shell::Shell &shell) {
          Status done = host.build_overlay(kVoiceBarWindow);
          if (done) built->store(true);
          // Nothing is drawn until the page tells what it draws, so a bar shown before its
          // page has painted is never a black box on a desktop that cannot blend it.
          if (done) (void)shell.set_window_shape(kVoiceBarWindow, std::vector<shell::Rect>{});
          return done;
        },
        std::chrono::seconds(10));
    if (!made) return tl::unexpected(Error{"the window was not made within 10 s"});
    return *made;
  }
  Status emit(std::string_view event, const nlohmann::json &payload) override {
    return host_.emit_to(kVoiceBarWindow, event, payload);
  }
  void resize(PixelSize logical) override {
    std::lock_guard lock(mutex_);
    frame_.width = logical.width;
    frame_.height = logical.height;
    post_rect_locked();
  }
  void move_to(Position position) override {
    std::lock_guard lock(mutex_);
    frame_.x = position.x;
    frame_.y = position.y;
    post_rect_locked();
  }
  void show() override {
    host_.post_to_main([&shell = shell_] { (void)shell.show_window(kVoiceBarWindow); });
  }
  void hide() override {
    host_.post_to_main([&shell = shell_] { (void)shell.hide_window(kVoiceBarWindow); });
  }
  std::optional<bool> visible() override {
    auto seen = on_loop<std::optional<bool>>([](shell::Shell &shell) -> std::optional<bool> {
      auto visible = shell.is_visible(kVoiceBarWindow);
      return visible ? std::optional<bool>(*visible) : std::nullopt;
    });
    return seen ? *seen : std::nullopt;
  }
  // Clicks pass through everywhere (an empty input shape), or the whole window takes them
  // (the "unpasted" card and the other states with buttons across the window).
  void set_ignores_mouse(bool ignore) override {
    host_.post_to_main([&shell = shell_, ignore] {
      (void)shell.set_input_region(
          kVoiceBarWindow, ignore ? std::optional<shell::Rect>(shell::Rect{}) : std::nullopt);
    });
  }
  void take_mouse_over(PillSize pill) override {
    PillArea area;
    {
      std::lock_guard lock(mutex_);
      area = pill_area({frame_.width, frame_.height}, pill);
    }
    const shell::Rect rect{area.x, area.y, static_cast<int>(area.width),
                           static_cast<int>(area.height)};
    host_.post_to_main(
        [&shell = shell_, rect] { (void)shell.set_input_region(kVoiceBarWindow, rect); });
  }
  std::optional<PointerPosition> pointer() override {
    auto at = on_loop<std::optional<PointerPosition>>(
        [](shell::Shell &shell) -> std::optional<PointerPosition> {
          auto p = shell.pointer_position();
          if (!p) return std::nullopt;
          return PointerPosition{static_cast<double>(p->x), static_cast<double>(p->y)};
        });
    return at ? *at : std::nullopt;
  }
  std::vector<MonitorInfo> monitors() override {
    auto found = on_loop<std::vector<MonitorInfo>>([](shell::Shell &shell) {
      std::vector<MonitorInfo> out;
      auto monitors = shell.monitors();
      if (!monitors) return out;
      const auto area = [](const shell::Rect &r) {
        return WorkArea{.x = r.x,
                        .y = r.y,
                        .width = static_cast<std::uint32_t>(std::max(r.width, 0)),
                        .height = static_cast<std::uint32_t>(std::max(r.height, 0))};
      };
      for (const auto &m : *monitors)
        out.push_back({.bounds = area(m.bounds), .work = area(m.work_area), .scale = 1.0});
      return out;
    });
    return found ? std::move(*found) : std::vector<MonitorInfo>{};
  }
  std::optional<WindowFrame> frame() override {
    std::lock_guard lock(mutex_);
    return frame_;
  }
  std::optional<double> scale() override { return 1.0; }

private:
  template <class T, class F>
  std::optional<T> on_loop(F read, std::chrono::milliseconds limit = std::chrono::seconds(1)) {
    if (std::this_thread::get_id() == loop_thread_) return read(shell_);
    auto answer = std::make_shared<std::promise<T>>();
    auto future = answer->get_future();
    host_.post_to_main(
        [&shell = shell_, answer, read = std::move(read)] { answer->set_value(read(shell)); });
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  void post_rect_locked() {
    const shell::Rect rect{frame_.x, frame_.y, static_cast<int>(frame_.width),
                           static_cast<int>(frame_.height)};
    host_.post_to_main(
        [&shell = shell_, rect] { (void)shell.set_window_rect(kVoiceBarWindow, rect); });
  }

  DesktopHost &host_;
  shell::Shell &shell_;
  const std::thread::id loop_thread_;
  std::shared_ptr<std::atomic<bool>> built_;
  std::mutex mutex_;
  WindowFrame frame_{0, 0, 460, 52}; // where the bar last put the window
};

} // namespace

std::shared_ptr<BarWindow> make_shell_bar_window(DesktopHost &host, shell::Shell &shell) {
  return std::make_shared<ShellBarWindow>(host, shell);
}

std::vector<std::uint64_t> listen_to_voice_bar(shell::Shell &shell, std::shared_ptr<VoiceBar> bar,
                                               Sender<dictation::DictationEvent> sender,
                                               std::shared_ptr<PressSignals> signals) {
  const auto own = [](const shell::PageEvent &event) {
    if (from_window(event.source, kVoiceBarWindow)) return true;
    logger.debug("voice bar: {} from window {} ignored", event.event, event.source);
    return false;
  };
  std::vector<std::uint64_t> ids;
  ids.push_back(shell.listen("voice-bar-dictate",
                             [own, sender, signals](shell::Shell &, const shell::PageEvent &e) {
                               if (!own(e)) return;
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
  ids.push_back(
      shell.listen("voice-bar-pill", [own, bar](shell::Shell &shell, const shell::PageEvent &e) {
        if (!own(e)) return;
        const auto boxes = drawn_boxes(e.payload);
        if (!boxes) {
          logger.debug("voice bar: the drawn parts {} are not a list of boxes", e.payload.dump());
          return;
        }
        const std::optional<WindowFrame> frame = bar->window().frame();
        if (!frame) return;
        std::vector<shell::Rect> parts;
        for (const PillArea &a : drawn_parts(*boxes, {frame->width, frame->height}))
          parts.push_back({a.x, a.y, static_cast<int>(a.width), static_cast<int>(a.height)});
        (void)shell.set_window_shape(kVoiceBarWindow, std::move(parts));
      }));
  ids.push_back(shell.listen("voice-bar-unpasted-close",
                             [own, bar](shell::Shell &, const shell::PageEvent &e) {
                               if (own(e)) bar->dismiss_notice(VoiceBarState::Unpasted);
                             }));
  return ids;
}

} // namespace tessaly::dictation
