// The walk over a note's latest lines that the live answers take as context, newest first and
// within a byte budget.
#pragma once

#include "src/store/notes/listing.h"
#include "src/store/notes/outputs.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessaly::store {

// The line a recording writes where it went on after a pause; never context for an answer.
inline constexpr std::string_view kResumeMarker = "[Resumed]";

// Newest first: the lines that end after `since_ms` and start by `until_ms`, resume markers
// passed over, until the next line would take the texts past 4096 bytes (a newest line longer
// than that alone gives its last 4096 bytes and ends the walk). Each item is
// {"speaker","text"}; after the end every call gives the end again.
class RecentLines {
public:
  RecentLines(std::span<const NoteSegment> lines, std::int64_t since_ms, std::int64_t until_ms);
  std::optional<OrderedJson> next();

private:
  std::span<const NoteSegment> lines_;
  std::int64_t since_ms_;
  std::int64_t until_ms_;
  std::size_t position_;
  std::size_t bytes_ = 0;
  bool finished_ = false;
};

inline RecentLines recent_lines_for_answer(std::span<const NoteSegment> lines,
                                           std::int64_t since_ms, std::int64_t until_ms) {
  return RecentLines(lines, since_ms, until_ms);
}

} // namespace tessaly::store
