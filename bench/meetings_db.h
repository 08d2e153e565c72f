// The tool-server benchmarks' "notes.db": 5,000 meetings with 20 transcript lines each, one an
// hour, written by the store's own code (schema, notes and segments).
#pragma once

#include "src/notes_store/notes.h"
#include "src/notes_store/schema.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessaly::bench {

inline constexpr int kMeetings = 5000;
inline constexpr int kLinesPerMeeting = 20;

inline void make_meetings_db(const std::filesystem::path &notes_db) {
  std::filesystem::create_directories(notes_db.parent_path());
  auto db = notes_store::open_notes_db(notes_db.string());
  if (!db || !db->exec("BEGIN")) std::abort();
  for (int i = 0; i < kMeetings; ++i) {
    const auto id = notes_store::insert_note(*db, "Meeting " + std::to_string(i),
                                             1'700'000'000'000 + i * 3'600'000LL);
    if (!id) std::abort();
    for (int s = 0; s < kLinesPerMeeting; ++s) {
      const std::string text = "we talked about the roadmap and the budget " + std::to_string(s);
      if (!notes_store::insert_segment(*db, *id, s % 2 ? "system" : "mic", s * 1000, s * 1000 + 900,
                                       text, 1.0f))
        std::abort();
    }
  }
  if (!db->exec("COMMIT")) std::abort();
}

} // namespace tessaly::bench
