// The ids of the notes being recorded, which the recording start adds and the finisher
// removes; the commands, the tray and the quit flow read them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tessaly::recording {

struct LiveNotes {
  std::mutex lock;
  std::vector<std::int64_t> ids;
};

// Whether the note is among them (takes the list's lock).
inline bool is_live_note(LiveNotes &live, std::int64_t note_id) {
  std::lock_guard lock(live.lock);
  return std::find(live.ids.begin(), live.ids.end(), note_id) != live.ids.end();
}

} // namespace tessaly::recording
