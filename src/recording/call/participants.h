// The participants watcher of a meeting recording: while a call runs in a meeting application
// (Zoom, Microsoft Teams, Google Meet in a browser), a thread of its own reads the
// application's meeting windows about three times a second and learns who takes part (and who
// of them is the user), who speaks when (spans on the recording's clock), and which names the
// windows show. It keeps the recording's list of people current, offers the names to the
// recording's word list (at most 50 beyond what it held at the start) and hands everything it
// gathered to the stop of the recording.
//
// Every meeting client's windows are chosen by the same rules: a title that shows the meeting,
// or, where the title cannot tell, call controls among the window's first 400 elements.
// Names read from a window are never logged.
#pragma once

#include "src/platform/desktop_windows.h"
#include "src/platform/processes.h"
#include "src/platform/ui_tree.h"
#include "src/recording/call/readers.h"
#include "src/recording/call/state.h"
#include "src/store/notes/speakers.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessaly::recording::call {

inline constexpr std::size_t kTitleCheckElements = 400;
inline constexpr std::size_t kMeetingWindowElements = 4000;
inline constexpr std::size_t kMaxOfferedNames = 50;
inline constexpr auto kParticipantsPeriod = std::chrono::milliseconds(300);
// A call whose application shows nobody this long after the first look raises the warning.
inline constexpr std::uint64_t kNobodySeenMs = 9'999;

// What the watcher gathered: times are milliseconds on the recording's clock (the note's time).
struct WatchedCall {
  bool started = false;
  std::uint64_t started_at = 0;                // the first look's time
  std::vector<store::CallPerson> participants; // each name once, order first seen
  std::vector<store::CallSpan> spans;          // in the order opened
  std::vector<std::size_t> open_spans;         // the speakers of the last look, in spans
  bool seen_anything = false;
};

// A list of names shared with the recording, changed only under its lock.
struct SharedNames {
  std::mutex lock;
  std::vector<std::string> names;
};

// The recording's word list: the recognition options' words, behind the options' lock.
struct WordList {
  std::shared_ptr<std::mutex> lock;
  std::shared_ptr<std::vector<std::string>> words;
};

void update_call_people(WatchedCall &call, const CallPeople &read, std::uint64_t t);

struct ParticipantsInputs {
  std::string app; // the call application's display name
  CallReader reader;
  std::uint32_t pid = 0; // the application's process that owns its windows
  std::shared_ptr<platform::DesktopWindows> windows;
  std::shared_ptr<platform::UiTree> ui_tree;
  // The recording time of a look, offset included; none while the recording is paused.
  std::function<std::optional<std::uint64_t>()> recording_ms;
  WordList words;
  std::size_t words_at_start = 0;
  std::shared_ptr<SharedNames> people;            // the participants that are not the user
  std::shared_ptr<std::atomic<bool>> no_one_seen; // the access warning
  bool check_access = false;
  std::chrono::milliseconds period = kParticipantsPeriod;
};

// Whether `window` of `app` shows the call: its title says so, or, where the title cannot
// tell, a live call control is among its first kTitleCheckElements elements.
bool window_shows_call(std::string_view app, const platform::TopWindow &window,
                       platform::UiTree &tree);

// The elements of the application's meeting windows (those that show the call), in window
// order.
std::vector<platform::UiElement> meeting_window_elements(const ParticipantsInputs &in);

// One look: false (nothing read, nothing changed) while the recording is paused.
bool look_at_call(WatchedCall &call, const ParticipantsInputs &in);

// The process of `app` that owns a visible titled window: its meeting rows first, then its
// browser rows, each in table order. Among windows and processes already read, or in one fresh
// look at each.
std::optional<std::uint32_t>
call_app_window_process(std::span<const platform::TopWindow> windows,
                        std::span<const platform::ProcessEntry> processes, std::string_view app);
std::optional<std::uint32_t> call_app_window_process(const CallDesktop &desktop,
                                                     std::string_view app);

// The watcher's thread. `finish` stops it (a look under way ends first), joins it and gives
// what it gathered; a watcher that failed gives nothing.
class ParticipantsWatch {
public:
  explicit ParticipantsWatch(ParticipantsInputs inputs);
  ParticipantsWatch(const ParticipantsWatch &) = delete;
  ParticipantsWatch &operator=(const ParticipantsWatch &) = delete;
  ~ParticipantsWatch() { (void)finish(); }
  WatchedCall finish();

private:
  std::shared_ptr<WatchedCall> result_; // written by the thread as it ends
  std::jthread thread_;
};

std::unique_ptr<ParticipantsWatch> watch_call_participants(ParticipantsInputs inputs);

} // namespace tessaly::recording::call
