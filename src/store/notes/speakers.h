// The people of a meeting: speakers (voices numbered within a note, with display names),
// speaker suggestions, participants (seen in the call, or picked by the user) and speaking
// spans; and the renaming of speakers across a note: its speakers table, the lines' speaker
// indexes, its stored outputs and its to-dos. Names compare byte for byte except where noted.
// Callers hold the store's lock; writing operations run in one transaction each.
#pragma once

#include "src/db/sqlite.h"
#include "src/store/notes/outputs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly::store {

struct SpeakerName {
  std::int64_t idx = 0;
  std::string name{};
};

struct LineAssignment {
  std::int64_t segment_id = 0;
  std::int64_t speaker = 0;
};

struct CallPerson {
  std::string name{};
  bool me = false;
};

struct CallSpan {
  std::string name{};
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

// Renames speaker indexes of one note and merges an index into another that already bears its
// new name. Several renames at once (a swap included) are independent of their order; an index
// named twice keeps its last name. An outputs column that does not read as its shape is kept as
// stored (and logged).
Status rename_note_speakers(db::Connection &db, std::int64_t note_id,
                            const std::vector<SpeakerName> &renames);

// Every whole-word occurrence of `old_text` (letters and digits in the Unicode sense delimit
// words) replaced by `new_text`. An empty `old_text` leaves the text unchanged.
std::string replace_whole_word(std::string_view text, std::string_view old_text,
                               std::string_view new_text);

// In memory: the whole-word replacement in summary, decisions, open questions, overview and
// sections and the action items' text; action items whose owner is exactly `old_text` get the
// new owner. Highlights are left alone.
void rename_in_texts(NoteOutput &output, std::string_view old_text, std::string_view new_text);

Status rename_in_note_todos(db::Connection &db, std::int64_t note_id, std::string_view old_text,
                            std::string_view new_text);

Status record_call_participants(db::Connection &db, std::int64_t note_id,
                                const std::vector<CallPerson> &people,
                                const std::vector<CallSpan> &spans);
Status save_speaker_suggestions(db::Connection &db, std::int64_t note_id,
                                const std::vector<SpeakerName> &suggestions);
Status update_segment_speakers(db::Connection &db, std::int64_t note_id,
                               const std::vector<LineAssignment> &assignments);
Result<std::vector<std::string>> load_speaker_names(db::Connection &db);
Result<std::vector<std::string>> load_participant_names(db::Connection &db, std::int64_t note_id);
Result<std::vector<std::string>> load_known_people(db::Connection &db);
Status add_picked_participants(db::Connection &db, std::int64_t note_id,
                               const std::vector<std::string> &names);

// "You" for the microphone, else the speaker's name, "Speaker {idx}", or "Them".
std::string speaker_label(std::string_view stream, std::optional<std::int64_t> speaker,
                          const std::optional<std::string> &name);

// Command bodies. "rename_speakers": names trimmed of Unicode white space, blank ones left out.
Status rename_speakers(db::Connection &db, std::int64_t note_id,
                       const std::vector<SpeakerName> &names);
// "get_participants": the note's participants, then every speaker name not already listed.
Result<std::vector<std::string>> get_participants(db::Connection &db, std::int64_t note_id);

} // namespace tessaly::store
