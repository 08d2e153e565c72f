// The call watcher: every 5 s it looks at which meeting applications and browsers run and which
// programs record from a microphone, and tells when a call starts ("notes-call-detected" with
// the application's display name) and when it ends ("notes-call-ended"). While a meeting
// recording runs beside a known call application, the call counts as going on until that
// application quits or has left the microphone for 60 s; its end can then stop the recording
// (`CallEnded`, unless "stopNotesOnCallEnd" is false). A recording begun without a known call
// sees no call at all until it stops.
//
// The decision (`detect_call_change`) is pure and works on explicit instants; the thread around
// it owns its loop, is fed through a channel and reads the desktop only when that can matter:
// while no other program records from a microphone no call can be starting, so the sound
// system's notices of capture streams opening and closing decide whether a look reads anything.
#pragma once

#include "src/common/channel.h"
#include "src/common/json_fwd.h"
#include "src/platform/audio.h"
#include "src/platform/processes.h"
#include "src/recording/call/apps.h"
#include "src/recording/call/state.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace tessaly::recording::call {

using WatchClock = std::chrono::steady_clock;

inline constexpr std::string_view kCallDetectedEvent = "notes-call-detected";
inline constexpr std::string_view kCallEndedEvent = "notes-call-ended";
inline constexpr std::string_view kStopOnCallEndKey = "stopNotesOnCallEnd";
inline constexpr auto kCallWatchPeriod = std::chrono::seconds(5);
// How long a recording's call application may stay off the microphone before its call ends.
inline constexpr auto kCallSilenceLimit = std::chrono::seconds(60);

// A program recording from a microphone now.
struct MicUser {
  std::string name; // its executable's file name, else the name it gives itself
  std::uint32_t pid = 0;
};

enum class WatchPhase : std::uint8_t { NotRecording, RecordingWithoutApp, Recording };

// The watcher's own state.
struct CallWatch {
  std::string own_executable; // our executable's file name; empty while it cannot be told
  std::uint32_t own_pid = 0;
  std::optional<std::string> call_app; // the current call's application
  WatchPhase phase = WatchPhase::NotRecording;
  std::string recording_app;           // in `Recording`: the call app when the recording began
  WatchClock::time_point last_heard{}; // in `Recording`: that app last seen on the microphone
  // Whether a program other than this one records from a microphone, as the sound system last
  // told; none while it cannot tell (then every look reads the desktop).
  std::optional<bool> microphone_open;
};

struct CallChange {
  enum class Kind : std::uint8_t { None, Detected, Ended };
  Kind kind = Kind::None;
  std::string app; // Detected: the display name
  friend bool operator==(const CallChange &, const CallChange &) = default;
};

// The phase as a tick finds the recording flag: a recording just noticed takes the call app
// (if any) at `now`; a recording gone ends either recording phase.
void note_recording(CallWatch &watch, bool recording, WatchClock::time_point now);

// The first user, in order, that is not this program and belongs to `app` (to any application
// when none is given).
std::optional<MicUser> find_app_process(const CallWatch &watch, std::span<const MicUser> users,
                                        std::optional<std::string_view> app);

CallChange detect_call_change(CallWatch &watch, std::span<const std::string> running,
                              std::span<const MicUser> users, WatchClock::time_point now);
CallChange detect_call_change(CallWatch &watch, const LoweredNames &running,
                              std::span<const MicUser> users, WatchClock::time_point now);

// The capture streams of the sound system as microphone users: loopbacks left out, each named
// by its process binary (else its application name) with its process id, kept when that process
// runs or the stream gives no id.
std::vector<MicUser> microphone_users(std::span<const platform::RecordingApp> streams,
                                      std::span<const platform::ProcessEntry> running);

// Whether a capture stream of another process than `own_pid` records from a microphone (a
// loopback is none); none when the sound system cannot be asked.
std::optional<bool> microphone_in_use(platform::AudioSystem &audio, std::uint32_t own_pid);

// "stopNotesOnCallEnd": only a stored false keeps a recording going when its call ends.
bool stop_on_call_end(const std::optional<Json> &value);

struct CallWatchInputs {
  std::shared_ptr<CallState> state;
  std::shared_ptr<platform::ProcessTable> processes;
  std::shared_ptr<platform::AudioSystem> audio; // which programs record from a microphone
  std::function<bool()> recording_active;       // a meeting recording runs
  std::function<void(std::string_view event, const Json &payload)> emit;
  std::function<std::optional<Json>()> stop_setting; // "stopNotesOnCallEnd", none when absent
  std::function<void()> call_ended;                  // sends `CallEnded`; a failed send is dropped
  std::function<void()> hide_banner;
  std::function<WatchClock::time_point()> now = [] { return WatchClock::now(); };
  WatchClock::duration period = kCallWatchPeriod;
  // Who we are; none: this process's id, and the name the process table gives it.
  std::optional<std::string> own_executable{};
  std::optional<std::uint32_t> own_pid{};
};

// One look: the recording flag, the probes that can matter, the decision and what it says.
void call_watch_tick(CallWatch &watch, const CallWatchInputs &inputs);

namespace watch_msg {
struct Look {}; // look now instead of at the next period
struct Stop {};
struct StreamsChanged {}; // the sound system's capture streams opened, closed or changed
} // namespace watch_msg
using CallWatchMsg = std::variant<watch_msg::Look, watch_msg::Stop, watch_msg::StreamsChanged>;

// The watcher's thread: a look every period; a Stop, or the channel closing, ends it at once.
// It follows the sound system's capture streams, and looks at once when one on a microphone
// opens. Dropping the handle stops and joins it.
class CallWatcher {
public:
  explicit CallWatcher(CallWatchInputs inputs);
  CallWatcher(const CallWatcher &) = delete;
  CallWatcher &operator=(const CallWatcher &) = delete;
  ~CallWatcher();
  void look_now() const;
  void stop();

private:
  Sender<CallWatchMsg> tx_;
  std::thread thread_;
};

std::shared_ptr<CallWatcher> watch_for_calls(CallWatchInputs inputs);

} // namespace tessaly::recording::call
