// The outputs of one note from the cloud service. A long transcript goes in parts of equal
// length, at most an hour each, all sent at the same time; with more than one part the part
// replies are combined by "/v1/notes/merge", and the parts' to-do suggestions are added to the
// merged reply, each to-do once.
#pragma once

#include "src/finishing/finalize/exchange.h"
#include "src/store/notes/listing.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::finishing {

inline constexpr std::int64_t kPartMs = 3'600'000;

// A line belongs to the part in which it starts; a part without a line is not formed and its
// bookmarks are not sent. Thoughts, to-dos and language are left for the caller.
// A stored line as the service reads it: the speaker's label in place of its number and name.
PartLine part_line(const store::NoteSegment &line);

std::vector<FinalizePart> split_into_parts(const std::vector<store::NoteSegment> &lines,
                                           const std::vector<store::Bookmark> &bookmarks,
                                           std::int64_t part_ms);

struct NoteRequest {
  std::optional<std::string> thoughts{};
  std::vector<store::NoteSegment> lines{}; // start order, without "[Resumed]" markers
  std::vector<store::Bookmark> bookmarks{};
  std::vector<store::OrderedJson> todos{};
  std::string language{};
  std::int64_t note_id = 0;
};

// The merge body: {"notes":[outputs of each part],"language":code}.
std::string write_merge_body(const std::vector<Generated> &parts, std::string_view language);

// One `Generated`, or the error of the first failed part in part order (every part is awaited
// to its end), or the merge's error.
CloudResult<Generated> request_note_outputs(const NoteRequest &request, const CloudCall &call);

} // namespace tessaly::finishing
