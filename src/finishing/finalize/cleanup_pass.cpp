// All batches are planned from one reading of the note, so lines cleaned by an earlier batch
// are not part of a later batch's context. The store is locked per batch, never across a
// request, so the user may correct a line while its batch is out: a tidied text is stored only
// on a line that still has no clean text, and the correction stays.
#include "src/finishing/finalize/cleanup_pass.h"

#include "src/common/log.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes.h"

#include <algorithm>
#include <set>

namespace tessaly::finishing {
namespace {

constexpr Logger logger{"notes"};

// The note's lines to clean, or none when there is nothing to do for it.
std::optional<std::vector<cleanup::CleanupLine>> lines_of(store::NotesStore &store,
                                                          std::int64_t note_id) {
  auto locked = store.lock();
  auto note = store::load_note(locked.db(), note_id);
  auto uncleaned = store::load_uncleaned_segment_ids(locked.db(), note_id);
  if (!note || !*note || !uncleaned || (**note).cleanup_mode.value_or("") != "cloud")
    return std::nullopt;
  const std::set<std::int64_t> raw(uncleaned->begin(), uncleaned->end());
  std::vector<cleanup::CleanupLine> lines;
  for (const auto &segment : (**note).segments) {
    if (segment.text == "[Resumed]") continue;
    lines.push_back({.stream = segment.stream,
                     .text = segment.text,
                     .clean = raw.contains(segment.id) ? std::nullopt
                                                       : std::optional<std::string>(segment.text),
                     .id = segment.id,
                     .start_ms = segment.start_ms,
                     .end_ms = segment.end_ms,
                     .attempts = 0});
  }
  return lines;
}

std::vector<cleanup::CleanupLine> lines_in_batch(const std::vector<cleanup::CleanupLine> &lines,
                                                 const cleanup::CleanupBatch &batch) {
  std::set<std::int64_t> ids;
  for (const auto &item : batch.items)
    ids.insert(item.id);
  std::vector<cleanup::CleanupLine> in_batch;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(in_batch),
               [&](const auto &line) { return ids.contains(line.id); });
  return in_batch;
}

} // namespace

std::vector<cleanup::CleanedLine> clean_note_lines(store::NotesStore &store, const CloudCall &call,
                                                   std::int64_t note_id,
                                                   const std::vector<std::string> &entries) {
  std::vector<cleanup::CleanedLine> stored;
  const auto lines = lines_of(store, note_id);
  if (!lines) return stored;
  for (const auto &batch : cleanup::plan_cleanup_batches(*lines)) {
    auto reply = read_cleanup_reply(call, note_id, batch);
    if (!reply) {
      logger.warn("notes: regenerate cleanup failed, keeping raw lines");
      continue;
    }
    const auto sent = lines_in_batch(*lines, batch);
    auto locked = store.lock();
    for (auto &line : cleanup::accept_cleaned_lines(sent, *reply)) {
      line.text = engine::apply_dictionary(line.text, entries);
      auto saved = locked.db().execute(
          "UPDATE segments SET clean_text = ?2 WHERE id = ?1 AND clean_text IS NULL", line.id,
          line.text);
      if (!saved) {
        logger.warn("notes: could not save a cleaned line: {}", saved.error().message);
        continue;
      }
      if (*saved > 0) stored.push_back(std::move(line));
    }
  }
  return stored;
}

} // namespace tessaly::finishing
