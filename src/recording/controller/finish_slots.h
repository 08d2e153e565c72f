// Two values through which small commands reach the note finisher of a stopped recording: the
// too-short notes waiting to learn whether the user keeps them (one entry per waiting finisher,
// so two short meetings ended close together each get their full time), and the note during
// whose recording live answers were started. An application state, registered by the setup
// routine and handed to the recorder.
#pragma once

#include "src/common/channel.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <variant>

namespace tessaly::recording {

// The answer to a keep that no finisher waits for; the page puts it after "The short recording
// couldn't be kept: ".
inline constexpr std::string_view kShortNoteNotWaiting = "the time to keep it has passed.";

class FinishSlots {
public:
  // Signals the finisher waiting for `note_id`; false when none waits for it (the note was
  // never offered, or its time to be kept has passed).
  bool keep_short_note(std::int64_t note_id);
  // The finisher's side: put its note in beside any other, and take it out again once it stops
  // waiting.
  void place_short_note(std::int64_t note_id, Sender<std::monostate> keep);
  void clear_short_note(std::int64_t note_id);

  void live_answers_started(std::int64_t note_id);
  // True when live answers were started for `note_id`; the value goes back to 0 then.
  bool take_live_answers(std::int64_t note_id);

private:
  std::mutex lock_;
  std::map<std::int64_t, Sender<std::monostate>> keep_; // by note id, while its finisher waits
  std::atomic<std::int64_t> live_answers_note_{0};      // 0 when none
};

} // namespace tessaly::recording
