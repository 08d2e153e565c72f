// The transcript index of "notes.db": every line's text (its cleaned text, else its raw text) in
// an FTS5 table with the trigram tokenizer, so a search for a text of three or more characters
// reads the lines that hold its trigrams instead of every line. The index only narrows: the
// searches still test each line it gives with their own LIKE, so they answer exactly the rows
// the scan would (the tokenizer folds case more widely than LIKE, never less).
//
// The index stays in step through triggers on `segments`, which live in the file itself: a
// build that knows only version 16 of the schema (the version stays 16) writes lines through
// the same triggers and keeps the index right without knowing it. A file that had lines before
// the index existed is indexed in steps, in id order, up to a mark kept in the file; the
// triggers touch only lines at or below the mark, and the steps take the rest. A search uses
// the index only once the mark has passed every line (`transcript_index_ready`); until then it
// scans as before.
//
// The index deletes securely, as the file's own pages do, so a deleted line leaves no trigram
// behind; that takes SQLite 3.42 or later to write lines (the version every build of ours has).
#pragma once

#include "src/db/sqlite.h"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace tessaly::store {

inline constexpr std::size_t kTranscriptIndexStep = 5000;

// Creates the index, its mark and its triggers when they are missing. On a file without lines
// the index is complete at once; on one with lines it starts empty, to be filled by
// `index_transcript_lines`.
Status ensure_transcript_index(db::Connection &db);

// Indexes the next `count` lines above the mark in one transaction and moves the mark past
// them. True when every line is indexed (then nothing is left to do).
Result<bool> index_transcript_lines(db::Connection &db, std::size_t count = kTranscriptIndexStep);

// Empties the index of every trace of the lines (for a file whose lines are all gone); a file
// without the index is left as it is.
Status clear_transcript_index(db::Connection &db);

// Whether the index holds every line. A file without the index (an older build made it, or
// the tool server reads a file the desktop application has not opened since) is not ready;
// any failure to read the mark counts as not ready.
bool transcript_index_ready(db::Connection &db);

// Whether the index can answer a search for `text`: it must be three characters or more.
bool indexable_query(std::string_view text);

// Whether the index narrows a search for the phrase: fewer than `kNarrowLines` lines hold it.
// A text in more lines than that is found sooner by the scan, which stops at each meeting's
// first line holding it, than by gathering every line from the index. A failure says no.
inline constexpr std::int64_t kNarrowLines = 20000;
bool index_narrows(db::Connection &db, std::string_view phrase);

// `text` as one FTS5 phrase: in double quotation marks, its own quotation marks doubled.
std::string transcript_phrase(std::string_view text);

// The subquery of the ids of the notes with a line matching the LIKE pattern `like` (with "\" as
// its escape character), the index narrowing by the phrase `phrase`; both are SQL parameter
// names such as "?1".
std::string notes_with_matching_line(std::string_view like, std::string_view phrase);

// The steps of `index_transcript_lines` on a thread of their own, each under the store's lock so
// the store's writers wait at most one step; the thread ends when every line is indexed, on a
// failure (logged; the searches keep scanning), or when this goes.
class TranscriptIndexBuild {
public:
  explicit TranscriptIndexBuild(std::shared_ptr<db::LockedDatabase> store);
  // Waits for the steps to end, without stopping them.
  void wait();

private:
  std::jthread thread_;
};

} // namespace tessaly::store
