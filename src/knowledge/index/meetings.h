// A finished meeting as one knowledge document: its written notes as one passage and its
// transcript as one passage per stretch of lines that start within 150 s of the stretch's
// first line, each line with its speaker. Indexing replaces whatever the meeting had in the
// base, in one transaction; a meeting that does not (or no longer) qualify leaves the base.
//
// A meeting qualifies once its recording has stopped, whatever became of its written notes:
// kept as heard, waiting for the cloud, failed or being written, its words are the user's to
// find. A memo and a meeting not recorded yet or still recording stay out. Embedding happens
// before `Kb` is taken, so the base is blocked only for the statements.
#pragma once

#include "src/knowledge/base/database.h"
#include "src/knowledge/base/model.h"
#include "src/store/notes/listing.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::knowledge {

inline constexpr std::int64_t kTranscriptWindowMs = 150'000;

struct MeetingPassage {
  std::optional<std::int64_t> start_ms{}; // none for the notes passage
  std::string text{};
  bool operator==(const MeetingPassage &) const = default;
};

bool qualifies_for_index(const store::FullNote &note);

// The notes passage first (when the meeting has written notes), then the transcript windows.
std::vector<MeetingPassage> meeting_passages(const store::FullNote &note);

// "{title} · {day}", for example "Standup · 7 Mar".
std::string meeting_document_name(const store::FullNote &note);

// Indexes the note, or removes its document when it does not qualify or yields no passage.
// Without `embed` (or when it fails or comes back short) the passages are stored without
// vectors, for the next model load to fill. Failures are logged; the previous document stays.
void index_note(Kb &kb, const store::FullNote &note, const Embed *embed);

} // namespace tessaly::knowledge
