// The call watcher's decision, the microphone users as the sound system lists them, and the
// thread that looks every period and tells the rest of the program.
#include "src/recording/call/watcher.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/recording/call/apps.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

#include <unistd.h>

namespace tessaly::recording::call {
namespace {

constexpr Logger logger{"brevant_desktop::call"};

// Applications whose calls the microphone cannot show: running is enough.
bool runs_alone_counts(std::string_view app) {
  return app == "FaceTime" || app == "Safari";
}

// The first application of `table`, in row order, that runs and is heard on the microphone
// (or needs not be).
std::optional<std::string> app_in_call(const CallWatch &watch, std::span<const AppPattern> table,
                                       const LoweredNames &running,
                                       std::span<const MicUser> users) {
  for (const auto &row : table) {
    if (!any_name_matches(running, row)) continue;
    if (runs_alone_counts(row.app) || find_app_process(watch, users, row.app))
      return std::string(row.app);
  }
  return std::nullopt;
}

std::string users_text(std::span<const MicUser> users) {
  std::string text;
  for (const auto &user : users) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{} {}", user.pid, user.name);
  }
  return text;
}

void act_on(const CallChange &change, std::span<const MicUser> users, bool recording,
            const CallWatchInputs &in) {
  switch (change.kind) {
  case CallChange::Kind::None: return;
  case CallChange::Kind::Detected:
    logger.info("call: detected {} (mic: {})", change.app, users_text(users));
    if (in.state) {
      in.state->active.store(true);
      in.state->set_app(change.app);
    }
    if (in.emit) in.emit(kCallDetectedEvent, Json(change.app));
    return;
  case CallChange::Kind::Ended:
    logger.info("call: ended");
    if (in.state) {
      in.state->active.store(false);
      in.state->set_app(std::nullopt);
    }
    if (recording && stop_on_call_end(in.stop_setting ? in.stop_setting() : std::nullopt) &&
        in.call_ended)
      in.call_ended();
    if (in.emit) in.emit(kCallEndedEvent, Json(nullptr));
    if (in.hide_banner) in.hide_banner();
    return;
  }
}

} // namespace

void note_recording(CallWatch &watch, bool recording, WatchClock::time_point now) {
  if (recording && watch.phase == WatchPhase::NotRecording) {
    if (watch.call_app) {
      watch.phase = WatchPhase::Recording;
      watch.recording_app = *watch.call_app;
    } else {
      watch.phase = WatchPhase::RecordingWithoutApp;
    }
    watch.last_heard = now;
  } else if (!recording && watch.phase != WatchPhase::NotRecording) {
    watch.phase = WatchPhase::NotRecording;
    watch.recording_app.clear();
  }
}

std::optional<MicUser> find_app_process(const CallWatch &watch, std::span<const MicUser> users,
                                        std::optional<std::string_view> app) {
  // An empty own name would be contained in every name; without it only the id tells us apart.
  const std::string own = text::to_lower(watch.own_executable);
  const std::vector<AppPattern> rows = app ? app_patterns(*app) : std::vector<AppPattern>{};
  for (const auto &user : users) {
    if (user.pid == watch.own_pid) continue;
    const std::string name = text::to_lower(user.name);
    if (!own.empty() && name.find(own) != std::string::npos) continue;
    if (name.find("corespeechd") != std::string::npos) continue;
    if (app && std::none_of(rows.begin(), rows.end(),
                            [&](const AppPattern &row) { return lowered_name_matches(name, row); }))
      continue;
    return user;
  }
  return std::nullopt;
}

CallChange detect_call_change(CallWatch &watch, std::span<const std::string> running,
                              std::span<const MicUser> users, WatchClock::time_point now) {
  return detect_call_change(watch, LoweredNames(running), users, now);
}

CallChange detect_call_change(CallWatch &watch, const LoweredNames &running,
                              std::span<const MicUser> users, WatchClock::time_point now) {
  switch (watch.phase) {
  case WatchPhase::RecordingWithoutApp: return {};
  case WatchPhase::NotRecording: {
    auto found = app_in_call(watch, meeting_apps(), running, users);
    if (!found && find_app_process(watch, users, std::nullopt))
      found = app_in_call(watch, browser_apps(), running, users);
    if (found) {
      if (found == watch.call_app) return {};
      watch.call_app = found;
      return {CallChange::Kind::Detected, *found};
    }
    if (!watch.call_app) return {};
    watch.call_app.reset();
    return {CallChange::Kind::Ended, {}};
  }
  case WatchPhase::Recording: {
    const std::string &app = watch.recording_app;
    if (runs_alone_counts(app) || find_app_process(watch, users, app)) watch.last_heard = now;
    const auto rows = app_patterns(app);
    const bool running_app = std::any_of(rows.begin(), rows.end(), [&](const AppPattern &row) {
      return any_name_matches(running, row);
    });
    if (running_app && now - watch.last_heard < kCallSilenceLimit) return {};
    // For the rest of this recording no call is detected.
    watch.phase = WatchPhase::RecordingWithoutApp;
    watch.call_app.reset();
    return {CallChange::Kind::Ended, {}};
  }
  }
  return {};
}

std::vector<MicUser> microphone_users(std::span<const platform::RecordingApp> streams,
                                      std::span<const platform::ProcessEntry> running) {
  std::vector<MicUser> users;
  for (const auto &stream : streams) {
    if (stream.from_loopback) continue;
    std::string name = stream.binary.empty() ? stream.name : stream.binary;
    if (name.empty()) continue;
    // A stream's id that no running process has is stale; a stream without one stays.
    if (stream.pid != 0 &&
        std::none_of(running.begin(), running.end(),
                     [&](const platform::ProcessEntry &p) { return p.pid == stream.pid; }))
      continue;
    users.push_back({std::move(name), stream.pid});
  }
  return users;
}

std::optional<bool> microphone_in_use(platform::AudioSystem &audio, std::uint32_t own_pid) {
  auto streams = audio.recording_apps();
  if (!streams) return std::nullopt;
  return std::any_of(streams->begin(), streams->end(), [&](const platform::RecordingApp &stream) {
    return !stream.from_loopback && stream.pid != own_pid;
  });
}

bool stop_on_call_end(const std::optional<Json> &value) {
  return !(value && value->is_boolean() && !value->get<bool>());
}

void call_watch_tick(CallWatch &watch, const CallWatchInputs &in) {
  const auto now = in.now();
  const bool recording = in.recording_active && in.recording_active();
  note_recording(watch, recording, now);
  // A recording begun without a call sees none: nothing is worth asking the desktop.
  if (watch.phase == WatchPhase::RecordingWithoutApp) return;
  // Nobody else records from a microphone: no call can be starting, and none is known whose
  // end is to be told. (A call application that counts by running alone has no name a Linux
  // process can carry.)
  if (watch.microphone_open == false && watch.phase == WatchPhase::NotRecording && !watch.call_app)
    return;

  std::vector<platform::ProcessEntry> processes;
  if (in.processes) processes = list_processes(*in.processes);
  // Unless we were told, our own name is the one the process table gives our process, so a
  // program replaced by an update still knows itself; until our process is listed it stays
  // unknown.
  if (!in.own_executable && watch.own_executable.empty())
    for (const auto &process : processes)
      if (process.pid == watch.own_pid) watch.own_executable = process.name;
  std::vector<std::string> names;
  names.reserve(processes.size());
  for (const auto &process : processes)
    names.push_back(process.name);
  const LoweredNames running(names);

  // Outside a recording the microphone matters only while a meeting application or a browser
  // runs.
  std::vector<MicUser> users;
  const bool users_matter = watch.phase == WatchPhase::Recording ||
                            find_meeting_app_in_use(browser_apps(), running) ||
                            find_meeting_app_in_use(meeting_apps(), running);
  if (users_matter && in.audio)
    if (auto streams = in.audio->recording_apps()) users = microphone_users(*streams, processes);

  act_on(detect_call_change(watch, running, users, now), users, recording, in);
}

CallWatcher::CallWatcher(CallWatchInputs inputs) {
  auto [tx, rx] = make_channel<CallWatchMsg>();
  tx_ = std::move(tx);
  thread_ = std::thread([in = std::move(inputs), rx = std::move(rx), tx = tx_]() mutable {
    CallWatch watch;
    if (in.own_executable) watch.own_executable = *in.own_executable;
    watch.own_pid = in.own_pid ? *in.own_pid : static_cast<std::uint32_t>(::getpid());
    // While the sound system tells of its capture streams, the microphone's state is known
    // between looks. A sound server that cannot be asked has no stream to hear either: it counts
    // as closed, and is asked again at the next look until it answers.
    std::unique_ptr<platform::DeviceWatch> streams;
    if (in.audio)
      streams = in.audio->watch_recording_apps(
          [tx = std::move(tx)] { (void)tx.send(watch_msg::StreamsChanged{}); });
    bool streams_known = false;
    const auto ask_microphone = [&] {
      const auto open = microphone_in_use(*in.audio, watch.own_pid);
      streams_known = open.has_value();
      watch.microphone_open = open.value_or(false);
    };
    if (streams) ask_microphone();

    auto next_look = WatchClock::now() + in.period;
    for (;;) {
      const auto wait = std::max(next_look - WatchClock::now(), WatchClock::duration::zero());
      if (auto message = rx.recv_for(wait)) {
        if (std::holds_alternative<watch_msg::Stop>(*message)) return;
        if (std::holds_alternative<watch_msg::StreamsChanged>(*message)) {
          const bool was_open = watch.microphone_open.value_or(false);
          ask_microphone();
          // A microphone just opened may be a call starting: look at once, not at the period.
          if (was_open || !watch.microphone_open.value_or(false)) continue;
        }
      } else if (rx.closed()) {
        return;
      } else if (streams && !streams_known) {
        ask_microphone();
      }
      try {
        call_watch_tick(watch, in);
      } catch (const std::exception &failure) {
        logger.warn("call: a look at the desktop failed: {}", failure.what());
      }
      next_look = WatchClock::now() + in.period;
    }
  });
}

CallWatcher::~CallWatcher() {
  stop();
}

void CallWatcher::look_now() const {
  (void)tx_.send(watch_msg::Look{});
}

void CallWatcher::stop() {
  (void)tx_.send(watch_msg::Stop{});
  tx_.close();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<CallWatcher> watch_for_calls(CallWatchInputs inputs) {
  return std::make_shared<CallWatcher>(std::move(inputs));
}

} // namespace tessaly::recording::call
