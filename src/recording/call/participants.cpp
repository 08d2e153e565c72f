// The participants watcher's looks at the meeting windows, what a look changes, and its thread.
#include "src/recording/call/participants.h"

#include "src/common/log.h"
#include "src/recording/call/apps.h"
#include "src/recording/call/titles.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <utility>

namespace tessaly::recording::call {
namespace {

constexpr Logger logger{"brevant_desktop::call"};

// Adds each name not yet in the list while the list has grown by fewer than the cap.
void offer_names(const WordList &list, std::size_t at_start,
                 const std::vector<std::string> &offered) {
  // With nothing to offer it returns before taking the options' lock, which the recording shares.
  if (!list.lock || !list.words || offered.empty()) return;
  std::lock_guard lock(*list.lock);
  auto &words = *list.words;
  for (const auto &name : offered) {
    // The cap is on the list's total size, so words added elsewhere since the start use it up too:
    // a list that began with 12 words takes no more names from 62 on. Names already present cost
    // nothing.
    if (words.size() >= at_start + kMaxOfferedNames) return;
    if (std::find(words.begin(), words.end(), name) == words.end()) words.push_back(name);
  }
}

} // namespace

// Folds one look into the running record. `open_spans` holds indexes into `spans`, which stay
// valid because spans are only appended, never removed or reordered.
void update_call_people(WatchedCall &call, const CallPeople &read, std::uint64_t t) {
  if (!call.started) {
    call.started = true;
    call.started_at = t;
  }
  // Once set it stays set. A tile counts even when no name could be read from it.
  if (read.tiles_seen || !read.participants.empty()) call.seen_anything = true;
  for (const auto &person : read.participants) {
    // The first sighting decides the `me` flag; later looks do not change it.
    const bool known = std::any_of(call.participants.begin(), call.participants.end(),
                                   [&](const auto &p) { return p.name == person.name; });
    if (!known) call.participants.push_back({person.name, person.me});
  }
  // A speaker missing from a look closes its span; speaking again later opens a new one.
  std::vector<std::size_t> open;
  for (const auto &name : read.speaking) {
    const auto continued = std::find_if(call.open_spans.begin(), call.open_spans.end(),
                                        [&](std::size_t i) { return call.spans[i].name == name; });
    if (continued != call.open_spans.end()) {
      // A span ends at the last look that still showed the speaker: seen at 1000 and 1300 but not
      // at 1600, it stays 1000 to 1300. A speaker seen in a single look gets a span of zero
      // length.
      call.spans[*continued].end_ms = static_cast<std::int64_t>(t);
      open.push_back(*continued);
    } else {
      call.spans.push_back({name, static_cast<std::int64_t>(t), static_cast<std::int64_t>(t)});
      open.push_back(call.spans.size() - 1);
    }
  }
  call.open_spans = std::move(open);
}

bool window_shows_call(std::string_view app, const platform::TopWindow &window,
                       platform::UiTree &tree) {
  switch (title_shows_meeting(app, window.title)) {
  case TitleVerdict::Meeting: return true;
  case TitleVerdict::NotMeeting: return false;
  case TitleVerdict::CheckControls:
    // Reading elements is left to this case, so a window whose title decides is not read here.
    return ui_shows_call_controls(app, tree.collect(window, kTitleCheckElements)) ==
           ControlsVerdict::InCall;
  }
  return false;
}

std::vector<platform::UiElement> meeting_window_elements(const ParticipantsInputs &in) {
  std::vector<platform::UiElement> elements;
  if (!in.windows || !in.ui_tree) return elements;
  // The windows are listed afresh for each look, so ones opened or closed during the call are
  // picked up.
  for (const auto &window : process_windows(*in.windows, in.pid)) {
    if (!window_shows_call(in.app, window, *in.ui_tree)) continue;
    auto tree = in.ui_tree->collect(window, kMeetingWindowElements);
    elements.insert(elements.end(), std::make_move_iterator(tree.begin()),
                    std::make_move_iterator(tree.end()));
  }
  return elements;
}

bool look_at_call(WatchedCall &call, const ParticipantsInputs &in) {
  // The time is taken before the windows are read, so however long reading takes, everything found
  // carries the time the look began.
  const std::optional<std::uint64_t> t = in.recording_ms ? in.recording_ms() : std::nullopt;
  if (!t) return false;
  const auto elements = meeting_window_elements(in);
  // An application without a reader yields no people, yet its window titles can still offer words
  // below.
  const CallPeople read = in.reader ? in.reader(elements) : CallPeople{};

  std::vector<std::string> offered = window_title_words(in.app, elements);
  for (const auto &person : read.participants)
    offered.push_back(person.name);
  offer_names(in.words, in.words_at_start, offered);

  update_call_people(call, read, *t);
  // Recomputed at each look, so the warning goes away once somebody is seen. With a first look at
  // 1000 it is raised only by a look later than 10999.
  if (in.no_one_seen)
    in.no_one_seen->store(in.check_access && !call.seen_anything &&
                          *t > call.started_at + kNobodySeenMs);
  if (in.people) {
    // Built before locking, so the lock covers only the swap. People who have left the call stay
    // in the list.
    std::vector<std::string> others;
    for (const auto &person : call.participants)
      if (!person.me) others.push_back(person.name);
    std::lock_guard lock(in.people->lock);
    in.people->names = std::move(others);
  }
  return true;
}

std::optional<std::uint32_t>
call_app_window_process(std::span<const platform::TopWindow> windows,
                        std::span<const platform::ProcessEntry> processes, std::string_view app) {
  // Row order wins over process order: a later row is tried only when no process with a window
  // matches the earlier ones.
  for (const auto &row : app_patterns(app))
    if (auto pid = find_app_window_process(windows, processes, row)) return pid;
  return std::nullopt;
}

std::optional<std::uint32_t> call_app_window_process(const CallDesktop &desktop,
                                                     std::string_view app) {
  if (!desktop.windows || !desktop.processes) return std::nullopt;
  const auto windows = desktop.windows->visible_titled_windows();
  // Without a window there is no owner to look for: the process list is not read.
  if (windows.empty()) return std::nullopt;
  return call_app_window_process(windows, desktop.processes->list(), app);
}

ParticipantsWatch::ParticipantsWatch(ParticipantsInputs inputs)
    : result_(std::make_shared<WatchedCall>()) {
  // The thread owns the inputs and shares the result by pointer, so it never touches the watcher
  // object itself.
  thread_ = std::jthread([in = std::move(inputs), result = result_](std::stop_token stop) {
    // Gathered in a local and moved out only after the loop ends, so an exception leaves the
    // shared result empty rather than half filled.
    WatchedCall call;
    std::mutex idle;
    std::condition_variable_any wake;
    try {
      while (!stop.stop_requested()) {
        (void)look_at_call(call, in);
        // The predicate is never true, so the wait ends on the period or at once on a stop
        // request. The period is a pause between looks, added to the time a look takes.
        std::unique_lock lock(idle);
        (void)wake.wait_for(lock, stop, in.period, [] { return false; });
      }
      *result = std::move(call);
    } catch (const std::exception &failure) {
      logger.warn("call: the participants watcher failed: {}", failure.what());
    }
  });
}

WatchedCall ParticipantsWatch::finish() {
  // The join comes before the result is read, which is why the result needs no lock. A second
  // call, such as the destructor's after an explicit one, skips this and returns an empty record.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  return std::exchange(*result_, WatchedCall{});
}

std::unique_ptr<ParticipantsWatch> watch_call_participants(ParticipantsInputs inputs) {
  return std::make_unique<ParticipantsWatch>(std::move(inputs));
}

} // namespace tessaly::recording::call
