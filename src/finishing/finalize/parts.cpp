/*
 * Cuts a note's transcript into parts, asks the cloud for the outputs of each part, and brings the
 * replies back to one result. Data runs from stored lines through the splitter into one request
 * per part; a single reply is returned as it is, while several go through the merge request. The
 * parts' to-do suggestions are kept out of the merge body and joined to the merged reply here.
 * Nothing is shared between the requests but read-only input.
 */
#include "src/finishing/finalize/parts.h"

#include "src/store/notes/speakers.h"

#include <algorithm>
#include <future>
#include <set>

namespace tessaly::finishing {
namespace {

// Scales a time to a part number. With a span of 5,400,000 ms and a count of 2, a line at
// 2,700,000 gives 1. A time at the very end would give the count itself, so the result is held to
// the last part.
std::size_t part_index(std::int64_t t, std::int64_t count, std::int64_t span) {
  if (t <= 0) return 0;
  // Times come from the transcript; widen so an hour-long index times the count cannot wrap.
  const auto scaled = static_cast<__int128>(t) * count / span;
  return static_cast<std::size_t>(std::min<__int128>(scaled, count - 1));
}

// The first item with an id wins; `seen` is carried by the caller from one reply to the next.
template <class T>
void append_unseen(std::vector<T> &into, const std::vector<T> &from, std::set<std::int64_t> &seen) {
  for (const T &item : from)
    if (seen.insert(item.id).second) into.push_back(item);
}

} // namespace

PartLine part_line(const store::NoteSegment &line) {
  return PartLine{
      .speaker = store::speaker_label(line.stream, line.speaker, line.name),
      .stream = line.stream,
      .text = line.text,
      .start_ms = line.start_ms,
      .end_ms = line.end_ms,
  };
}

std::vector<FinalizePart> split_into_parts(const std::vector<store::NoteSegment> &lines,
                                           const std::vector<store::Bookmark> &bookmarks,
                                           std::int64_t part_ms) {
  std::int64_t total = 0;
  for (const auto &line : lines)
    total = std::max(total, line.end_ms);
  // Never 0, because `part_index` divides by it.
  const std::int64_t span = total < 2 ? 1 : total;
  // Rounded up, so a 90 minute note with hour parts gives two parts of 45 minutes, not 60 and 30.
  const std::int64_t count = std::max<std::int64_t>(1, (span + part_ms - 1) / part_ms);

  std::vector<FinalizePart> parts;
  std::size_t next_line = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    FinalizePart part;
    const auto index = static_cast<std::size_t>(i);
    // One cursor walks the lines once, so they must come in start order.
    while (next_line < lines.size() && part_index(lines[next_line].start_ms, count, span) == index)
      part.lines.push_back(part_line(lines[next_line++]));
    if (part.lines.empty()) continue;
    for (const auto &bookmark : bookmarks)
      if (part_index(bookmark.at_ms, count, span) == index) part.bookmarks.push_back(bookmark);
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string write_merge_body(const std::vector<Generated> &parts, std::string_view language) {
  store::OrderedJson notes = store::OrderedJson::array();
  for (const auto &part : parts)
    notes.push_back(store::write_note_output(part.output));
  store::OrderedJson body = store::OrderedJson::object();
  body["notes"] = std::move(notes);
  body["language"] = language;
  return store::compact_json(body);
}

CloudResult<Generated> request_note_outputs(const NoteRequest &request, const CloudCall &call) {
  auto parts = split_into_parts(request.lines, request.bookmarks, kPartMs);
  for (auto &part : parts) {
    part.thoughts = request.thoughts;
    part.todos = request.todos;
    part.language = request.language;
  }
  // The client blocks a thread per exchange, so each part gets its own worker; all of them are
  // joined before anything is decided.
  std::vector<std::future<CloudResult<Generated>>> pending;
  pending.reserve(parts.size());
  // Each worker holds a reference to its element of `parts`, so the vector must not change until
  // every future has been read.
  for (const auto &part : parts)
    pending.push_back(std::async(std::launch::async, [&call, &part, &request] {
      return read_finalize_reply(call, kFinalizePath, request.note_id, part);
    }));
  std::vector<CloudResult<Generated>> results;
  results.reserve(pending.size());
  for (auto &future : pending)
    results.push_back(future.get());

  std::vector<Generated> replies;
  replies.reserve(results.size());
  for (auto &result : results) {
    // An error is looked for only now, in part order, so the outcome does not depend on which
    // request ended first.
    if (!result) return tl::unexpected(std::move(result.error()));
    replies.push_back(std::move(*result));
  }
  if (replies.size() == 1) return std::move(replies.front());

  auto merged = post_and_read_reply(call, kMergePath, request.note_id,
                                    write_merge_body(replies, request.language));
  if (!merged) return merged;
  // Separate sets, so one to-do may appear both as done and as due.
  std::set<std::int64_t> done_seen, due_seen;
  for (const auto &reply : replies) {
    append_unseen(merged->done, reply.done, done_seen);
    append_unseen(merged->due, reply.due, due_seen);
  }
  return merged;
}

} // namespace tessaly::finishing
