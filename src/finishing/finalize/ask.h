// Questions about one note, also while it is still being recorded: a question the user types,
// or a catch-up of the last five minutes. Both go to "/v1/notes/ask" with the note's lines, its
// outputs and (for a question) the open to-dos of the cloud notes; the answer comes back with
// the ids of the to-dos it refers to. Only the meetings database is read, under its lock for
// one load at a time, never across the request.
//
// Also here: the walk over a note's latest lines that the live answers take as context.
#pragma once

#include "src/finishing/finalize/exchange.h"
#include "src/finishing/finalize/finalize.h"
#include "src/store/notes/listing.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::finishing {

inline constexpr std::string_view kAskPath = "/v1/notes/ask";
inline constexpr std::string_view kCatchUpQuestion =
    "What did I miss? Give me a short catch-up of what was said in these last few minutes.";
inline constexpr std::int64_t kCatchUpWindowMs = 300'000;
inline constexpr std::size_t kMaxAskBodyBytes = 262'144;
// The line a recording writes where it went on after a pause; never context for an answer.
inline constexpr std::string_view kResumeMarker = "[Resumed]";

struct NoteQuestion {
  bool catch_up = false;
  std::int64_t window_ms = kCatchUpWindowMs;
  store::NotesStore *store = nullptr;
  const CloudCall *call = nullptr;
  std::string question{};
  std::int64_t note_id = 0;
  std::optional<std::string> facts{};
};

// No question asks for the catch-up. The error is a sentence for the front end.
Result<Answer> ask_about_note(const Finisher &finisher, std::int64_t note_id,
                              const std::optional<std::string> &question,
                              const std::optional<std::string> &facts);
Result<Answer> ask_cloud_about_note(const NoteQuestion &question);

// {"answer":...,"todos":[...]} without white space.
std::string answer_to_json(Answer answer);

// Newest first: the lines that end after `since_ms` and start by `until_ms`, resume markers
// passed over, until the next line would take the texts past 4096 bytes (a newest line longer
// than that alone gives its last 4096 bytes and ends the walk). Each item is
// {"speaker","text"}; after the end every call gives the end again.
class RecentLines {
public:
  RecentLines(std::span<const store::NoteSegment> lines, std::int64_t since_ms,
              std::int64_t until_ms);
  std::optional<store::OrderedJson> next();

private:
  std::span<const store::NoteSegment> lines_;
  std::int64_t since_ms_;
  std::int64_t until_ms_;
  std::size_t position_;
  std::size_t bytes_ = 0;
  bool finished_ = false;
};

inline RecentLines recent_lines_for_answer(std::span<const store::NoteSegment> lines,
                                           std::int64_t since_ms, std::int64_t until_ms) {
  return RecentLines(lines, since_ms, until_ms);
}

} // namespace tessaly::finishing
