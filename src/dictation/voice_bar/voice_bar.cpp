// The window work is done outside the lock except the resize and the emit, which must stay in
// sequence order with the record; hold timers re-enter set_state from their own thread.
#include "src/dictation/voice_bar/voice_bar.h"

#include "src/common/log.h"

#include <condition_variable>
#include <map>
#include <utility>

namespace tessaly::dictation {
namespace {

// Drives the bar from three sides: callers that set states, the hold timers and a watch on the
// pointer. A state goes through apply_state, which builds the window if needed, updates the record
// and emits under one lock, then places and shows or hides the window and starts the hold. When a
// hold ends, its sequence is compared with the record's and the lasting state is set by the same
// path. The watch runs on its own thread, reports hover to the page and the sender, and moves the
// idle bar between monitors; it waits for notices where a pointer watch can be made and polls
// otherwise.
const Logger logger{"dictation::voice_bar"};

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One worker runs the callbacks by due time, one after another, so a slow callback delays those
// behind it.
class ThreadHoldTimers final : public HoldTimers {
public:
  ThreadHoldTimers() : worker_([this](std::stop_token stop) { run(stop); }) {}
  // Members are destroyed in reverse order, so worker_ is joined while the mutex and the map still
  // exist. A callback already running is finished; those still waiting are dropped.
  ~ThreadHoldTimers() override {
    worker_.request_stop();
    ready_.notify_all();
  }

  void after(milliseconds delay, std::function<void()> callback) override {
    {
      std::lock_guard lock(mutex_);
      due_.emplace(Clock::now() + delay, std::move(callback));
    }
    ready_.notify_all();
  }

private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      if (due_.empty()) {
        ready_.wait(lock, stop, [&] { return !due_.empty(); });
        continue;
      }
      const auto first = due_.begin()->first;
      if (Clock::now() < first) {
        // Only this thread erases, so due_ cannot be empty in the predicate. With the first
        // callback 4 s away, a new one due in 800 ms ends the wait, and the loop starts over with
        // the new head.
        ready_.wait_until(lock, stop, first, [&] { return due_.begin()->first < first; });
        continue;
      }
      // Taken out of the map and run unlocked: a callback that sets a state with a hold calls
      // after(), which locks this same mutex.
      auto callback = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      lock.unlock();
      callback();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any ready_;
  // A multimap, so callbacks due at the same instant are both kept, in the order they were added.
  std::multimap<Clock::time_point, std::function<void()>> due_;
  std::jthread worker_; // last: it runs from the constructor on
};

// The monitor the bar goes to: the one under the pointer, else the first.
std::optional<MonitorInfo> bar_monitor(BarWindow &window) {
  const auto monitors = window.monitors();
  if (monitors.empty()) return std::nullopt;
  if (auto pointer = window.pointer())
    if (auto under = monitor_at(monitors, *pointer)) return under;
  return monitors.front();
}

// Asked only for states that is_clickable_state turns down: in these the whole window takes the
// mouse, in the others clicks pass through.
bool takes_mouse(VoiceBarState state) {
  return state == VoiceBarState::Memo || state == VoiceBarState::Unpasted ||
         state == VoiceBarState::Remember;
}

} // namespace

std::unique_ptr<HoldTimers> make_hold_timers() {
  return std::make_unique<ThreadHoldTimers>();
}

// The position is worked out from the frame's present size, so a resize has to come before this
// call, as it does in apply_state.
bool place_voice_bar(BarWindow &window, const MonitorInfo &monitor) {
  const auto frame = window.frame();
  if (!frame) return false;
  window.move_to(voice_bar_position({frame->width, frame->height}, window.scale(), monitor));
  return true;
}

VoiceBar::VoiceBar(std::shared_ptr<BarWindow> window, std::unique_ptr<HoldTimers> timers,
                   FrontEndEmit emit_all, bool show_always)
    : window_(std::move(window)), emit_all_(std::move(emit_all)), timers_(std::move(timers)) {
  record_.show_always = show_always;
}

void VoiceBar::set_state(VoiceBarState state) {
  apply_state(state);
  // The watcher is called under its lock, so once set_watcher returns, no call of the old one is
  // still running. A watcher must therefore not call set_state or set_watcher itself.
  std::lock_guard lock(watcher_lock_);
  if (watcher_) watcher_();
}

void VoiceBar::set_watcher(std::function<void()> changed) {
  std::lock_guard lock(watcher_lock_);
  watcher_ = std::move(changed);
}

void VoiceBar::apply_state(VoiceBarState state) {
  if (!window_->exists()) {
    bool only_record = false;
    {
      std::lock_guard lock(lock_);
      // Hiding a bar that has no window needs only the record. With show_always the same request
      // shows Idle, so the window is built.
      if (state == VoiceBarState::Hidden && !record_.show_always) {
        (void)voice_bar_hold_time(record_, state);
        only_record = true;
      }
    }
    if (only_record) return;
    // A failed build returns before the record is touched, so the sequence and the shown state
    // stay as they were and the next state tries to build again.
    if (auto built = window_->build(); !built) {
      logger.warn("voice bar: not built: {}", built.error().message);
      return;
    }
  }

  VoiceBarState before;
  VoiceBarState after;
  HoldTime hold;
  bool size_changed = false;
  {
    std::lock_guard lock(lock_);
    before = record_.shown;
    hold = voice_bar_hold_time(record_, state);
    after = record_.shown;
    const bool tall = after == VoiceBarState::Unpasted;
    // Only the Unpasted card is tall. Going from Processing to Unpasted resizes the window, and so
    // does leaving the card, while Holding to Processing does not.
    size_changed = unpasted_.exchange(tall) != tall;
    if (size_changed) window_->resize(voice_bar_window_size(tall));
    (void)window_->emit("voice-bar", voice_status_to_json(after));
  }

  if (after == VoiceBarState::Hidden) {
    window_->hide();
    return;
  }
  const auto visible = window_->visible();
  // The bar is placed anew when it comes out of Hidden or Idle, not between working states:
  // Holding to Processing leaves it where it is even if the pointer has gone to another monitor. A
  // visibility that could not be read counts as not visible.
  const bool from_rest =
      after != before && (before == VoiceBarState::Hidden || before == VoiceBarState::Idle);
  if (size_changed || visible != true || from_rest)
    if (auto monitor = bar_monitor(*window_)) (void)place_voice_bar(*window_, *monitor);
  // In the clickable states the watch decides the click-through from the pointer.
  if (!is_clickable_state(after)) window_->set_ignores_mouse(!takes_mouse(after));
  window_->show();
  // The timer carries the sequence, not the state: if Undone is set twice a second apart, the
  // first timer finds a newer number and does nothing, and the notice keeps its full 2 s from the
  // second setting.
  if (hold.hold)
    timers_->after(*hold.hold, [this, sequence = hold.sequence] { hold_ended(sequence); });
}

void VoiceBar::hold_ended(std::uint64_t sequence) {
  VoiceBarState fallback;
  {
    std::lock_guard lock(lock_);
    if (record_.sequence != sequence) return; // a newer state was set meanwhile
    fallback = record_.lasting;
  }
  // After Remember over Holding the fallback is Holding and the bar counts as active again; after
  // Pasted it is Hidden and the bar does not.
  active_.store(is_work_state(fallback));
  set_state(fallback);
}

void VoiceBar::show_state(VoiceBarState state) {
  // Notices count as active too, until their hold or a dismissal sets the flag from the fallback.
  active_.store(state != VoiceBarState::Hidden);
  set_state(state);
  if (state == VoiceBarState::PolishedUndo && emit_all_)
    emit_all_("polish-selection-done", nlohmann::json());
}

void VoiceBar::dismiss_notice(VoiceBarState state) {
  VoiceBarState fallback;
  {
    std::lock_guard lock(lock_);
    // A close that arrives after another state has replaced the notice is ignored, so it cannot
    // take the newer state down.
    if (record_.shown != state) return;
    fallback = record_.lasting;
  }
  active_.store(is_work_state(fallback));
  set_state(fallback);
}

void VoiceBar::show_unpasted(std::string text) {
  active_.store(true);
  set_state(VoiceBarState::Unpasted);
  // Kept only if the card is up. If the window could not be built, or another thread has set a
  // different state since, the shown state differs and the text is dropped.
  std::lock_guard lock(lock_);
  if (record_.shown == VoiceBarState::Unpasted) record_.unpasted_text = std::move(text);
}

// Moves the text out, so a second take gets nullopt until a text is given back or a new one shown.
std::optional<std::string> VoiceBar::take_unpasted_text() {
  std::lock_guard lock(lock_);
  return std::exchange(record_.unpasted_text, std::nullopt);
}

// Returns a taken text to the card, but only while the card is still shown and holds no other
// text.
void VoiceBar::give_back_unpasted_text(std::string text) {
  std::lock_guard lock(lock_);
  if (record_.shown == VoiceBarState::Unpasted && !record_.unpasted_text)
    record_.unpasted_text = std::move(text);
}

// Repeats the shown state without touching the record, so the sequence stays and a running hold
// still ends on time.
void VoiceBar::resend_state() {
  std::lock_guard lock(lock_);
  (void)window_->emit("voice-bar", voice_status_to_json(record_.shown));
}

void VoiceBar::apply_show_always(bool on) {
  bool resting = false;
  {
    std::lock_guard lock(lock_);
    record_.show_always = on;
    resting = record_.lasting == VoiceBarState::Hidden;
  }
  // Setting Hidden again lets voice_bar_hold_time choose between Idle and Hidden by the new flag.
  // This is done after the lock is released, since set_state takes it too, and no window is built
  // just for the setting.
  if (resting && window_->exists()) set_state(VoiceBarState::Hidden);
}

VoiceBarState VoiceBar::shown() const {
  std::lock_guard lock(lock_);
  return record_.shown;
}

bool VoiceBar::show_always() const {
  std::lock_guard lock(lock_);
  return record_.show_always;
}

VoiceBarState VoiceBar::fallback() const {
  std::lock_guard lock(lock_);
  return record_.lasting;
}

std::optional<std::string> VoiceBar::unpasted_text() const {
  std::lock_guard lock(lock_);
  return record_.unpasted_text;
}

bool VoiceBar::emit_if_shown(VoiceBarState expected, std::string_view event,
                             const nlohmann::json &payload) {
  // The check and the emit share one lock with apply_state, so an event meant for one state cannot
  // reach the page after the next state's.
  std::lock_guard lock(lock_);
  if (record_.shown != expected) return false;
  (void)window_->emit(event, payload);
  return true;
}

// Makes one check of state and pointer and returns how long a polling caller should sleep. The
// previous state and hover are stored only at the very end, so a pass that stops halfway is seen
// as a change again by the next one.
milliseconds watch_voice_bar_pass(BarWatch &watch, VoiceBar &bar,
                                  const std::function<void(bool)> &send_hover,
                                  Clock::time_point now) {
  const auto next_sleep = [&] {
    return watch.previous == VoiceBarState::Idle && !watch.previous_hover ? milliseconds(100)
                                                                          : milliseconds(50);
  };
  BarWindow &window = bar.window();
  if (!window.exists()) return next_sleep();
  const VoiceBarState state = bar.shown();

  const auto pointer = window.pointer();
  const bool pointer_same = watch.pointer_known && pointer == watch.last_pointer;
  watch.pointer_known = true;
  watch.last_pointer = pointer;
  // With the same state and pointer the rest is skipped, but for less than a second: a later pass
  // does the full check, since a monitor's work area can change without either.
  if (state == watch.previous && pointer_same && now - watch.last_full < std::chrono::seconds(1))
    return next_sleep();
  watch.last_full = now;

  bool hover = false;
  std::optional<PillSize> pill = pill_size(state, watch.previous, watch.previous_hover);
  // The idle bar follows the pointer to its monitor. Comparing work areas instead of monitors also
  // moves it when the area of the same monitor changes.
  if (state == VoiceBarState::Idle) {
    const auto monitors = window.monitors();
    if (auto at = window.pointer())
      if (auto monitor = monitor_at(monitors, *at);
          monitor && (!watch.placed_on || !(*watch.placed_on == monitor->work))) {
        (void)place_voice_bar(window, *monitor);
        watch.placed_on = monitor->work;
      }
  }
  if (pill) {
    // Read after the move above, so the hover is tested against the window's new place. If a value
    // cannot be read, the pill counts as not hovered.
    const auto at = window.pointer();
    const auto frame = window.frame();
    const auto scale = window.scale();
    if (at && frame && scale) hover = pill_hovered(*at, *frame, *scale, *pill);
  }

  if (state == watch.previous && hover == watch.previous_hover) return next_sleep();
  if (!bar.emit_if_shown(state, "voice-bar-hover", hover)) return next_sleep();

  const bool clickable = is_clickable_state(state);
  // The page hears of hover in every state with a pill, the sender only in clickable ones and only
  // on a change. Going from a hovered clickable state to another kind therefore sends one false.
  const bool clickable_hover = hover && clickable;
  if (clickable_hover != watch.sent_hover) {
    send_hover(clickable_hover);
    watch.sent_hover = clickable_hover;
  }
  // The hovered pill as the page draws it (an idle one opens up), so clicks on every part of
  // it reach the window and none beside it do.
  if (clickable && hover)
    window.take_mouse_over(*pill_size(state, state, true));
  else if (clickable)
    window.set_ignores_mouse(true);
  watch.previous = state;
  watch.previous_hover = hover;
  return next_sleep();
}

namespace {

// What woke the watch since its last pass.
struct WatchWake {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool state = false;
  bool moved = false;
  bool monitors = false;

  // The flag is set under the mutex, so a notice cannot slip in between the watch's check and its
  // wait. Several notices before a pass merge into one.
  void note(bool WatchWake::*what) {
    {
      std::lock_guard lock(mutex);
      this->*what = true;
    }
    changed.notify_all();
  }
};

void poll_voice_bar(std::stop_token stop, BarWatch &watch, VoiceBar &bar,
                    const std::function<void(bool)> &send) {
  // Nothing notifies this pair; it serves as a sleep that the stop token can cut short.
  std::mutex mutex;
  std::condition_variable_any wake;
  auto sleep = milliseconds(50);
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, stop, sleep, [] { return false; });
    }
    if (stop.stop_requested()) return;
    sleep = watch_voice_bar_pass(watch, bar, send, Clock::now());
  }
}

// A monitor change is checked again a little later: the shell may learn of it after us.
constexpr auto kMonitorRecheck = milliseconds(250);
// A pointer that could not be read is asked for again, as the timed watch does.
constexpr auto kFailedReadRecheck = std::chrono::seconds(1);

void follow_voice_bar(std::stop_token stop, BarWatch &watch, VoiceBar &bar,
                      const std::function<void(bool)> &send, WatchWake &wake,
                      platform::PointerWatch &pointer) {
  bool recheck = false; // a full check is due at `recheck_at` without a notice
  Clock::time_point recheck_at{};
  // The first pass runs without a notice, so it picks up whatever state was set before the watch
  // began.
  bool first = true;
  while (!stop.stop_requested()) {
    bool monitors = false;
    {
      std::unique_lock lock(wake.mutex);
      const auto woken = [&] { return first || wake.state || wake.moved || wake.monitors; };
      if (recheck)
        wake.changed.wait_until(lock, stop, recheck_at, woken);
      else
        wake.changed.wait(lock, stop, woken);
      if (stop.stop_requested()) return;
      // Cleared before the pass, so a notice that arrives during it wakes the loop once more.
      monitors = std::exchange(wake.monitors, false);
      wake.state = wake.moved = first = false;
    }
    const auto now = Clock::now();
    // A notice can end the wait early; the recheck then stays pending until its own time.
    const bool due = recheck && now >= recheck_at;
    if (due) recheck = false;
    // Nothing the pass reads tells it a work area moved: it checks all again.
    if (monitors || due) watch.last_full = {};
    if (monitors) {
      recheck = true;
      recheck_at = now + kMonitorRecheck;
    }
    (void)watch_voice_bar_pass(watch, bar, send, now);
    // Asks again after a second only if no recheck is pending, so the 250 ms one after a monitor
    // change is not pushed back.
    if (watch.pointer_known && !watch.last_pointer && !recheck) {
      recheck = true;
      recheck_at = now + kFailedReadRecheck;
    }
    // Motion is followed only while the bar is on screen. Leaving Hidden wakes the loop through
    // the watcher, and this line turns it on again.
    pointer.follow_motion(bar.shown() != VoiceBarState::Hidden);
  }
}

} // namespace

std::jthread watch_voice_bar(std::shared_ptr<VoiceBar> bar,
                             Sender<dictation::DictationEvent> sender,
                             platform::PointerWatchMaker make_pointer_watch) {
  return std::jthread([bar = std::move(bar), sender = std::move(sender),
                       make_pointer_watch = std::move(make_pointer_watch)](std::stop_token stop) {
    BarWatch watch;
    const auto send = [&](bool over) {
      (void)sender.send(dictation::dictation_event::BarHover{.entered = over});
    };
    // Shared with the two callbacks below, so a notice that comes late still finds a live object.
    auto wake = std::make_shared<WatchWake>();
    std::unique_ptr<platform::PointerWatch> pointer;
    if (make_pointer_watch) {
      auto made = make_pointer_watch([wake](platform::PointerChange change) {
        wake->note(change == platform::PointerChange::Moved ? &WatchWake::moved
                                                            : &WatchWake::monitors);
      });
      if (made)
        pointer = std::move(*made);
      else
        logger.info("voice bar: the pointer is asked for on a timer: {}", made.error().message);
    }
    if (!pointer) return poll_voice_bar(stop, watch, *bar, send);
    bar->set_watcher([wake] { wake->note(&WatchWake::state); });
    follow_voice_bar(stop, watch, *bar, send, *wake, *pointer);
    // The bar can outlive this thread, so the watcher is taken off before the thread ends.
    bar->set_watcher(nullptr);
  });
}

bool from_window(std::string_view source, std::string_view window) {
  return source == window;
}

} // namespace tessaly::dictation
