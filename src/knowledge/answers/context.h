// The pieces of an answer request, built from a meeting note, a detected question and the
// knowledge search's hits: the transcript lines around the question, the text searched for,
// the few passages sent as sources and their JSON, a meeting passage's "name mm:ss" label, and
// the test that a newly answered question is a longer version of one stored a moment earlier.
// Pure functions: no database, network or shared state.
#pragma once

#include "src/common/json_fwd.h"
#include "src/common/result.h"
#include "src/knowledge/answers/records.h"
#include "src/knowledge/base/text.h"
#include "src/store/notes/answers.h"
#include "src/store/notes/listing.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::knowledge {

inline constexpr std::string_view kKeptAsHeard =
    "This note is kept as heard, so AI only answers are off. Pick Knowledge + AI.";
inline constexpr std::size_t kPassageJsonBytes = 2048;
inline constexpr std::size_t kAnswerPassages = 5;
// A question and its longer version, and a lead-in line and the question, lie this close.
inline constexpr std::int64_t kAnswerNearMs = 15'000;

// The note's lines in the window up to `at` (the last line's end when absent), oldest first,
// as {"speaker","text"}; only for notes tidied in the cloud (else `kKeptAsHeard`).
Result<std::vector<OrderedJson>> answer_transcript_lines(const store::FullNote &note,
                                                         std::optional<std::int64_t> at,
                                                         std::int64_t window_ms);

// `text` with the other side's line that led into the question in front of it, when one ran
// up to 15 s before the question; else `text` alone.
std::string question_with_lead_in(const store::FullNote &note, const Question &question,
                                  std::string_view text);

// [{"id":"17","source":..,"text":..}], the id as text and the text cut to 2048 bytes at a
// character boundary.
OrderedJson passages_to_json(std::span<const SearchPassage> hits);

// The first hit of each text, order kept.
std::vector<SearchPassage> dedupe_passages_by_text(std::span<const SearchPassage> hits);

// At most five passages: document passages first (those of a clearly best-matching document
// section moved ahead), then meeting passages, with a place kept for a strongly matching
// document that has no stored questions.
std::vector<SearchPassage> pick_answer_passages(std::span<const SearchPassage> document_hits,
                                                std::span<const SearchPassage> meeting_hits);

// "{name} {mm}:{ss}": a meeting passage's source with its start in the meeting (minutes not
// wrapped at 60).
std::string meeting_passage_label(std::string_view source, std::int64_t start_ms);
// The passages with a start relabelled so, the others unchanged.
std::vector<SearchPassage> label_meeting_passages(std::vector<SearchPassage> passages);
// The hits of other meetings than `note_id`, order kept.
std::vector<SearchPassage> keep_past_meeting_hits(std::vector<SearchPassage> hits,
                                                  std::int64_t note_id);

// Whether `newer` is the same speaker's longer version, in the same mode and up to 15 s
// later, of `older`'s question, holding at least three quarters of its words.
bool supersedes_answer(const store::AnswerEntry &newer, const store::AnswerEntry &older);

} // namespace tessaly::knowledge
