// The finisher's slots.
#include "src/recording/controller/finish_slots.h"

namespace tessaly::recording {

bool FinishSlots::keep_short_note(std::int64_t note_id) {
  std::lock_guard lock(lock_);
  const auto waiting = keep_.find(note_id);
  // The entry stays in the map after the signal; taking it out is left to the finisher's
  // clear_short_note.
  return waiting != keep_.end() && waiting->second.send(std::monostate{});
}

void FinishSlots::place_short_note(std::int64_t note_id, Sender<std::monostate> keep) {
  std::lock_guard lock(lock_);
  keep_.insert_or_assign(note_id, std::move(keep));
}

void FinishSlots::clear_short_note(std::int64_t note_id) {
  std::lock_guard lock(lock_);
  keep_.erase(note_id);
}

void FinishSlots::live_answers_started(std::int64_t note_id) {
  live_answers_note_.store(note_id);
}

bool FinishSlots::take_live_answers(std::int64_t note_id) {
  std::int64_t expected = note_id;
  // Id 0 is turned away first because it would match the empty slot. Comparing and clearing are
  // one atomic step, so one start gives true only once.
  return note_id != 0 && live_answers_note_.compare_exchange_strong(expected, 0);
}

} // namespace tessaly::recording
