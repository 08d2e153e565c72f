// The banner and the placement both run on the runtime and ask the event loop for what only it
// may read (the monitors, a window's place) and do (moving our own windows), one bounded trip
// each: a stuck loop costs them the move, never their answer. The meeting window is moved
// through the desktop's window list, which any thread may use.
#include "src/commands/call_commands.h"

#include "src/commands/handler.h"
#include "src/commands/windows.h"
#include "src/common/channel.h"
#include "src/recording/call/apps.h"
#include "src/recording/call/participants.h"
#include "src/recording/call/state.h"
#include "src/recording/call/titles.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace tessaly::commands {
namespace {

constexpr std::chrono::seconds kLoopWait{2};

// Runs `use` with the handle on the event-loop thread and waits for its answer. Nothing when
// the loop did not get to it in time, or the handle or the loop went first.
template <class T, class Use>
std::optional<T> on_loop(const std::shared_ptr<CommandHost> &app, Use use) {
  auto [tx, rx] = make_channel<T>();
  app->post_to_main(
      [weak = std::weak_ptr<CommandHost>(app), tx = std::move(tx), use = std::move(use)]() mutable {
        if (const auto host = weak.lock()) (void)tx.send(use(*host));
      });
  return rx.recv_for(kLoopWait);
}

// Where the main window stood before it was put beside a meeting. Set by the first split and
// kept through later ones, so undoing them brings the window back to where the user had it.
struct NotepadSplit {
  std::mutex lock;
  std::optional<ScreenRect> before;

  bool was_split() {
    std::lock_guard guard(lock);
    return before.has_value();
  }
};

std::shared_ptr<NotepadSplit> notepad_split(CommandHost &app) {
  app.states().manage(std::make_shared<NotepadSplit>());
  return app.states().try_state<NotepadSplit>();
}

// Rounded half away from zero into a signed 32-bit number; what is not a number is 0.
std::int32_t to_pixels(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  if (rounded >= std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

// A whole number as an integer, so the page reads 1500 and not 1500.0.
OrderedJson number(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 9.0e15)
    return OrderedJson(static_cast<std::int64_t>(value));
  return OrderedJson(value);
}

ScreenRect to_screen(const NotepadRect &r) {
  return {to_pixels(r.x), to_pixels(r.y), to_pixels(r.width), to_pixels(r.height)};
}

void place_banner(CommandHost &app) {
  const auto monitors = app.monitors();
  const auto banner = app.window_rect(kCallBannerLabel);
  if (!monitors || !banner) return;
  if (const auto rect = call_banner_rect(*monitors, *banner))
    (void)app.set_window_rect(kCallBannerLabel, *rect);
}

// On the event-loop thread, after the meeting window moved: the main window into the strip,
// remembering where it stood before the first split.
void place_main_window(CommandHost &app, NotepadSplit &split, const ScreenRect &strip) {
  std::lock_guard lock(split.lock);
  if (!split.before) {
    if (const auto now = app.window_rect("main")) split.before = *now;
  }
  (void)app.set_window_rect("main", strip);
}

void put_main_window_back(CommandHost &app, NotepadSplit &split) {
  std::lock_guard lock(split.lock);
  if (!split.before) return;
  (void)app.set_window_rect("main", *split.before);
  split.before.reset();
}

TextOutcome place_beside_call(const std::shared_ptr<CommandHost> &app, double width) {
  const JsonText none{"null"};
  const auto state = app->states().try_state<recording::call::CallState>();
  const auto desktop = app->states().try_state<recording::call::CallDesktop>();
  if (!state || !desktop || !desktop->windows || !desktop->processes) return none;
  const std::optional<std::string> name = state->current_app();
  if (!name) return none;
  platform::DesktopWindows &windows = *desktop->windows;
  const auto shown = windows.visible_titled_windows();
  const auto pid =
      recording::call::call_app_window_process(shown, desktop->processes->list(), *name);
  if (!pid) return none;
  if (recording::call::has_title_rule(*name) || recording::call::is_browser_app(*name))
    (void)app->emit("notepad-split", true);

  const auto monitors = on_loop<std::vector<ScreenMonitor>>(app, [](CommandHost &host) {
    auto found = host.monitors();
    return found ? std::move(*found) : std::vector<ScreenMonitor>{};
  });
  if (!monitors || !desktop->ui_tree) return none;
  const auto listed = recording::call::process_windows(shown, *pid);
  const auto chosen = find_call_window(*name, listed, *desktop->ui_tree);
  if (!chosen) return none;
  const auto frame = windows.frame_rect(chosen->id);
  if (!frame) return none;
  double scale = windows.scale(chosen->id);
  if (!(scale > 0)) scale = 1.0;
  const auto placement = notepad_placement(*frame, scale, physical_monitors(*monitors), width);
  if (!placement) return none;
  if (windows.is_maximized(chosen->id)) (void)windows.restore(chosen->id);
  if (!windows.move_resize(chosen->id, placement->meeting)) return none;

  const ScreenRect strip = to_screen(placement->notepad);
  (void)on_loop<bool>(app, [split = notepad_split(*app), strip](CommandHost &host) {
    place_main_window(host, *split, strip);
    return true;
  });
  OrderedJson answer;
  answer["x"] = number(placement->notepad.x);
  answer["y"] = number(placement->notepad.y);
  answer["width"] = number(placement->notepad.width);
  answer["height"] = number(placement->notepad.height);
  return JsonText{answer.dump()};
}

} // namespace

std::optional<ScreenRect> call_banner_rect(std::span<const ScreenMonitor> monitors,
                                           const ScreenRect &banner) {
  // An X server whose outputs name no primary one has the monitor at the origin as its first.
  const auto holds_origin = [](const ScreenRect &b) {
    return b.x <= 0 && b.y <= 0 && 0 < b.x + b.width && 0 < b.y + b.height;
  };
  const ScreenMonitor *chosen = nullptr;
  for (const ScreenMonitor &m : monitors)
    if (!chosen && m.primary) chosen = &m;
  for (const ScreenMonitor &m : monitors)
    if (!chosen && holds_origin(m.bounds)) chosen = &m;
  if (!chosen) return std::nullopt;
  const ScreenRect &work = chosen->work_area;
  return ScreenRect{work.x + work.width - banner.width, work.y, banner.width, banner.height};
}

void hide_call_banner_window(CommandHost &app) {
  if (app.has_window(kCallBannerLabel)) (void)app.hide_window(kCallBannerLabel);
}

void on_call_banner_action(CommandHost &app) {
  app.post_to_main([] {});
}

std::vector<PhysicalMonitor> physical_monitors(std::span<const ScreenMonitor> monitors) {
  std::vector<PhysicalMonitor> out;
  for (const ScreenMonitor &m : monitors) {
    const int f = m.scale > 0 ? m.scale : 1;
    const auto physical = [f](const ScreenRect &r) {
      return platform::WindowRect{r.x * f, r.y * f, r.width * f, r.height * f};
    };
    out.push_back({physical(m.bounds), physical(m.work_area), static_cast<double>(f)});
  }
  return out;
}

std::optional<NotepadPlacement> notepad_placement(const platform::WindowRect &frame,
                                                  double window_scale,
                                                  std::span<const PhysicalMonitor> monitors,
                                                  double width) {
  // A strip of no width, or of none at all, leaves nothing to place.
  if (!(width > 0) || !std::isfinite(width)) return std::nullopt;
  const double s = window_scale > 0 ? window_scale : 1.0;
  const double cx = frame.x / s + frame.width / s * 0.5;
  const double cy = frame.y / s + frame.height / s * 0.5;
  for (const PhysicalMonitor &m : monitors) {
    const double f = m.scale;
    const double left = m.bounds.x / f, top = m.bounds.y / f;
    if (!(left <= cx && cx < left + m.bounds.width / f && top <= cy &&
          cy < top + m.bounds.height / f))
      continue;
    const double wx = m.work.x / f, wy = m.work.y / f;
    const double ww = m.work.width / f, wh = m.work.height / f;
    const double meeting_width = ww - width;
    if (meeting_width < width) return std::nullopt;
    return NotepadPlacement{.meeting = {to_pixels(s * wx), to_pixels(s * wy),
                                        to_pixels(s * meeting_width), to_pixels(s * wh)},
                            .notepad = {wx + meeting_width, wy, width, wh}};
  }
  return std::nullopt;
}

std::optional<platform::TopWindow> find_call_window(std::string_view app,
                                                    std::span<const platform::TopWindow> windows,
                                                    platform::UiTree &tree) {
  if (recording::call::is_browser_app(app)) {
    std::vector<std::string> titles;
    for (const auto &w : windows)
      titles.push_back(w.title);
    const auto index = recording::call::find_meet_tab(titles, app);
    if (!index) return std::nullopt;
    return windows[*index];
  }
  for (const platform::TopWindow &w : windows)
    if (recording::call::window_shows_call(app, w, tree)) return w;
  return std::nullopt;
}

void show_call_banner(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app, std::string meeting_app, std::string keys,
         bool answers) -> Outcome {
        if (auto built = get_overlay_window(*app, kCallBannerLabel); !built)
          return refuse(built.error());
        const Json payload{
            {"app", std::move(meeting_app)}, {"keys", std::move(keys)}, {"answers", answers}};
        if (auto sent = emit_to_window(*app, kCallBannerLabel, "call-banner", payload); !sent)
          return refuse(sent.error());
        // Placed again on every show, so a monitor or panel changed since is followed.
        (void)on_loop<bool>(app, [](CommandHost &host) {
          place_banner(host);
          (void)host.show_window(kCallBannerLabel);
          return true;
        });
        return done();
      },
      AppHandle{}, Arg<std::string>{"meetingApp"}, Arg<std::string>{"keys"}, Arg<bool>{"answers"});
}

void hide_call_banner(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app) {
        if (app) hide_call_banner_window(*app);
        return done();
      },
      AppHandle{});
}

void place_notepad(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app, bool split, double width) -> TextOutcome {
        if (split) return place_beside_call(app, width);
        const auto split_state = notepad_split(*app);
        if (split_state->was_split())
          (void)on_loop<bool>(app, [split_state](CommandHost &host) {
            put_main_window_back(host, *split_state);
            return true;
          });
        return JsonText{"null"};
      },
      AppHandle{}, Arg<bool>{"split"}, Arg<double>{"width"});
}

} // namespace tessaly::commands
