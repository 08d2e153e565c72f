// One call goes through three threads: a runtime worker checks the main window and asks the
// event loop to find and hide the visible windows (both in one trip, so the hides have been
// carried out when the worker hears back); a timer of its own holds the pause without taking
// a worker; a worker again captures, shows the windows and answers. A panic at any stage
// rejects the call.
#include "src/commands/capture_commands.h"

#include "src/commands/handler.h"
#include "src/common/log.h"
#include "src/common/timer.h"
#include "src/knowledge/answers/screenshot.h"
#include "src/platform/screen_capture.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::commands {
namespace {

constexpr Logger logger{"brevant_desktop"};

// Bounds the wait for the event loop, so a stuck loop costs the call its windows, not its
// answer.
constexpr std::chrono::seconds kLoopWait{2};

struct Hidden {
  std::vector<std::string> labels; // those that were visible, in the order of the labels
  std::vector<std::string> failures;
};

struct Run {
  CommandCall call;
  std::shared_ptr<CommandHost> app;
  std::vector<std::string> hidden;
};

// On the event-loop thread: the visible windows, each asked to hide. A window whose
// visibility cannot be read is left alone; one whose hide fails stays in the set.
Hidden hide_visible_windows(CommandHost &app) {
  Hidden out;
  for (const std::string_view label : kCaptureWindowLabels) {
    if (!app.has_window(label)) continue;
    const auto visible = app.is_window_visible(label);
    if (visible && *visible) out.labels.emplace_back(label);
  }
  for (const std::string &label : out.labels)
    if (auto hidden = app.hide_window(label); !hidden)
      out.failures.push_back(fmt::format("{}: {}", label, hidden.error().message));
  return out;
}

// The loop's answer, or nothing when it did not start on the request in time; a request the
// worker gave up on hides nothing when the loop reaches it later, so no window is left
// hidden with nobody to show it again.
Hidden ask_loop_to_hide(const std::shared_ptr<CommandHost> &app) {
  struct Exchange {
    std::mutex mutex;
    std::condition_variable done;
    bool started = false, abandoned = false;
    std::optional<Hidden> hidden;
  };
  auto exchange = std::make_shared<Exchange>();
  // The queued request holds the handle weakly: a handle that keeps its queue must not be kept
  // alive by it.
  app->post_to_main([weak = std::weak_ptr<CommandHost>(app), exchange] {
    const auto host = weak.lock();
    {
      std::lock_guard lock(exchange->mutex);
      if (exchange->abandoned || !host) return;
      exchange->started = true;
    }
    Hidden hidden = hide_visible_windows(*host);
    std::lock_guard lock(exchange->mutex);
    exchange->hidden = std::move(hidden);
    exchange->done.notify_all();
  });
  std::unique_lock lock(exchange->mutex);
  const auto answered = [&] { return exchange->hidden.has_value(); };
  if (!exchange->done.wait_for(lock, kLoopWait, answered)) {
    if (!exchange->started) {
      exchange->abandoned = true;
      return {};
    }
    // Begun: the loop is at it and answers shortly.
    exchange->done.wait(lock, answered);
  }
  return std::move(*exchange->hidden);
}

template <class Stage> void guarded(const std::shared_ptr<Run> &run, Stage stage) {
  try {
    stage();
  } catch (...) {
    detail::reject_after_panic(run->call);
  }
}

void capture_and_show(const std::shared_ptr<Run> &run) {
  CommandHost &app = *run->app;
  const auto capture = app.states().try_state<platform::ScreenCapture>();
  const Result<std::string> picture = capture ? knowledge::answers::capture_screenshots(*capture)
                                              : fail("screen capture is not available");
  // Shown again whatever the capture answered; these failures are not the caller's.
  for (const std::string &label : run->hidden) {
    (void)app.show_window(label);
    if (label == "main") (void)app.focus_window(label);
  }
  if (!picture) return answer(run->call.reply, Outcome(refuse(picture.error())));
  answer(run->call.reply, Outcome(Json(*picture)));
}

// Runs `then` on a runtime worker after `pause`, holding no worker meanwhile. The timer's
// thread is joined by the worker that takes the continuation.
void after_pause(std::chrono::milliseconds pause, std::shared_ptr<Run> run,
                 void (*then)(const std::shared_ptr<Run> &)) {
  auto timer = std::make_shared<Timer>();
  *timer = Timer::once("capture pause", pause, [timer, run, then]() mutable {
    runtime_pool().spawn([timer = std::move(timer), run = std::move(run), then] {
      timer->cancel();
      guarded(run, [&] { then(run); });
    });
  });
}

void hide_then_capture(const std::shared_ptr<Run> &run) {
  CommandHost &app = *run->app;
  if (!app.has_window("main")) return answer(run->call.reply, Outcome(refuse("Window not found")));
  Hidden hidden = ask_loop_to_hide(run->app);
  for (const std::string &failure : hidden.failures)
    logger.warn("capture: could not hide {}", failure);
  run->hidden = std::move(hidden.labels);
  if (run->hidden.empty()) return capture_and_show(run);
  after_pause(kCapturePause, run, &capture_and_show);
}

} // namespace

void capture_screen(CommandCall call) {
  auto run = std::make_shared<Run>();
  run->app = call.caller.app;
  run->call = std::move(call);
  runtime_pool().spawn([run] {
    guarded(run, [&] {
      if (!run->app) return answer(run->call.reply, Outcome(refuse("Window not found")));
      hide_then_capture(run);
    });
  });
}

} // namespace tessaly::commands
