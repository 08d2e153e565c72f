// The benchmarks' "notes.db": 5,000 meetings with 20 transcript lines each (or as many as asked),
// one an hour, written by the store's own code (schema, notes and segments), each meeting in one
// of three projects. Meeting i has the id i + 1. Every meeting's speaker count is stored.
#pragma once

#include "src/store/notes/notes.h"
#include "src/store/notes/schema.h"
#include "src/store/notes/speaker_counts.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessaly::bench {

inline constexpr int kMeetings = 5000;
inline constexpr int kLinesPerMeeting = 20;

inline void make_meetings_db(const std::filesystem::path &notes_db,
                             int lines_per_meeting = kLinesPerMeeting) {
  std::filesystem::create_directories(notes_db.parent_path());
  auto db = store::open_notes_db(notes_db.string());
  if (!db || !db->exec("BEGIN")) std::abort();
  for (int i = 0; i < kMeetings; ++i) {
    const auto id = store::insert_note(*db, "Meeting " + std::to_string(i),
                                       1'700'000'000'000 + i * 3'600'000LL);
    if (!id) std::abort();
    for (int s = 0; s < lines_per_meeting; ++s) {
      const std::string text = "we talked about the roadmap and the budget " + std::to_string(s);
      if (!store::insert_segment(*db, *id, s % 2 ? "system" : "mic", s * 1000, s * 1000 + 900, text,
                                 1.0f))
        std::abort();
    }
  }
  if (!db->exec(
          "INSERT INTO projects (name, created_at) VALUES ('Roadmap', 0), ('Budget', 0), "
          "('Hiring', 0); "
          "INSERT INTO note_projects (note_id, project_id) SELECT id, 1 + id % 3 FROM notes") ||
      !db->exec("COMMIT"))
    std::abort();
  // As the desktop's next list of its notes does.
  if (!store::store_missing_speaker_counts(*db)) std::abort();
}

} // namespace tessaly::bench
