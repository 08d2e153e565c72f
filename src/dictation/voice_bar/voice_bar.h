// The voice bar: the small always-on-top window "voicebar" through which dictation shows what
// it does. `VoiceBar` keeps the process-wide record (under the voice-bar lock), sends each
// state to the bar's page as "voice-bar", sizes, places, shows or hides the window and runs
// the hold timers that bring a notice back to its fallback. A watch thread follows the pointer:
// it tells the page and the controller when the pill is hovered, lets clicks reach the window
// only over the pill, and moves an idle bar to the monitor under the pointer.
//
// The window is reached through `BarWindow`, so the bar works the same over the desktop shell
// and over a test double. "voice-bar" and "voice-bar-hover" are emitted while the lock is held,
// so the page sees the states in order and a hover never overtakes a state change.
#pragma once

#include "src/common/result.h"
#include "src/dictation/base/events.h"
#include "src/dictation/voice_bar/geometry.h"
#include "src/dictation/voice_bar/state.h"
#include "src/platform/pointer_watch.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessaly::dictation {

inline constexpr std::string_view kVoiceBarWindow = "voicebar";

// The bar's window as the desktop shell offers it. Reads answer none when they fail.
class BarWindow {
public:
  virtual ~BarWindow() = default;
  virtual bool exists() = 0;
  // Builds the window when it does not exist yet (on the main thread, waiting for it).
  virtual Status build() = 0;
  // To the bar's page only.
  virtual Status emit(std::string_view event, const nlohmann::json &payload) = 0;
  virtual void resize(PixelSize logical) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual std::optional<bool> visible() = 0;
  // True: clicks pass through to the windows beneath; false: the whole window takes them.
  virtual void set_ignores_mouse(bool ignore) = 0;
  // Only the pill at the bottom centre takes clicks; the rest of the window, transparent on
  // screen, lets them through.
  virtual void take_mouse_over(PillSize pill) = 0;
  virtual std::optional<PointerPosition> pointer() = 0;
  virtual std::vector<MonitorInfo> monitors() = 0;
  virtual std::optional<WindowFrame> frame() = 0;
  virtual std::optional<double> scale() = 0;
  virtual void move_to(Position position) = 0;
};

// Runs each callback once after its delay, on a thread of its own; dropping it runs nothing
// further and joins that thread.
class HoldTimers {
public:
  virtual ~HoldTimers() = default;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
};
std::unique_ptr<HoldTimers> make_hold_timers();

// To every window of the front end.
using FrontEndEmit = std::function<void(std::string_view event, const nlohmann::json &payload)>;

// Moves the window to the bottom centre of the monitor's work area; false when the window's
// size cannot be read.
bool place_voice_bar(BarWindow &window, const MonitorInfo &monitor);

class VoiceBar {
public:
  VoiceBar(std::shared_ptr<BarWindow> window, std::unique_ptr<HoldTimers> timers,
           FrontEndEmit emit_all, bool show_always);

  // set_voice_bar_state: callable from any thread; failures are logged and swallowed.
  void set_state(VoiceBarState state);
  // show_bar_state: the bar is active unless hidden; "polished-undo" also tells the front end.
  void show_state(VoiceBarState state);
  // Takes a notice away early when it is still the one shown.
  void dismiss_notice(VoiceBarState state);
  // The "unpasted" card with the text it offers to copy: the process's one unpasted text,
  // which `copy_unpasted` takes out and any other state clears.
  void show_unpasted(std::string text);
  std::optional<std::string> take_unpasted_text();
  // A taken text that could not be copied goes back, unless the card moved on or holds a
  // newer one.
  void give_back_unpasted_text(std::string text);
  // "voice-bar-ready": sends the current state again.
  void resend_state();
  void apply_show_always(bool on);

  VoiceBarState shown() const;
  VoiceBarState fallback() const;
  bool show_always() const;
  std::optional<std::string> unpasted_text() const;
  bool active() const { return active_.load(); }
  void set_active(bool on) { active_.store(on); }
  bool unpasted_size() const { return unpasted_.load(); }

  // Called after every state change, from the thread that made it (the watch's wake-up).
  void set_watcher(std::function<void()> changed);

  BarWindow &window() { return *window_; }
  // Emits to the bar only while `expected` is still shown; false when it moved on.
  bool emit_if_shown(VoiceBarState expected, std::string_view event, const nlohmann::json &payload);

private:
  void apply_state(VoiceBarState state);
  void hold_ended(std::uint64_t sequence);

  std::shared_ptr<BarWindow> window_;
  FrontEndEmit emit_all_;
  mutable std::mutex lock_; // the voice-bar lock
  VoiceBarRecord record_;
  std::atomic<bool> active_{false};   // the bar shows dictation work
  std::atomic<bool> unpasted_{false}; // the window has the tall "unpasted" size
  std::mutex watcher_lock_;
  std::function<void()> watcher_;
  std::unique_ptr<HoldTimers> timers_; // last: its thread calls back into the bar
};

// The watch's own state between passes.
struct BarWatch {
  VoiceBarState previous = VoiceBarState::Hidden;
  bool previous_hover = false;
  bool pointer_known = false; // a reading was taken
  std::optional<PointerPosition> last_pointer;
  std::chrono::steady_clock::time_point last_full{};
  bool sent_hover = false;
  std::optional<WorkArea> placed_on;
};

// One pass of the watch at `now`; answers the sleep before the next pass. `send_hover` tells
// the controller about a clickable hover (a failed send is the caller's to drop).
std::chrono::milliseconds watch_voice_bar_pass(BarWatch &watch, VoiceBar &bar,
                                               const std::function<void(bool)> &send_hover,
                                               std::chrono::steady_clock::time_point now);

// The watch thread; it stops when the token asks. With a pointer watch it sleeps until the bar's
// state changes, the pointer moves while the bar is shown, or a monitor changes; without one
// (or when it cannot be made) it asks for the pointer every 50 or 100 ms.
std::jthread watch_voice_bar(std::shared_ptr<VoiceBar> bar,
                             Sender<dictation::DictationEvent> sender,
                             platform::PointerWatchMaker make_pointer_watch = nullptr);

// The front-end events of the bar, each taken only from the bar's own window.
bool from_window(std::string_view source, std::string_view window);

} // namespace tessaly::dictation
