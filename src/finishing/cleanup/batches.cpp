// Durations are end minus start as they stand, never clamped: the sums decide batch sizes only.
#include "src/finishing/cleanup/batches.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessaly::finishing::cleanup {
namespace {

// Can be negative when a line's end lies before its start, which then lowers the sum it is added
// to.
std::int64_t duration(const CleanupLine &line) {
  return line.end_ms - line.start_ms;
}

CleanupItem item_of(const CleanupLine &line) {
  return {.id = line.id,
          .start_ms = line.start_ms,
          .end_ms = line.end_ms,
          .stream = line.stream,
          .text = line.text};
}

} // namespace

// Walks back from the newest line and then reverses, so the context holds the latest cleaned lines
// in their original order. The line that reaches the limit is still included whole.
std::string cleanup_context(std::span<const CleanupLine> lines) {
  std::vector<std::string> pieces;
  std::int64_t total = 0;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!it->clean) continue;
    if (!pieces.empty() && total >= kContextSpeechMs) break;
    pieces.push_back(fmt::format("{}: {}", it->stream, *it->clean));
    total += duration(*it);
  }
  std::reverse(pieces.begin(), pieces.end());
  return fmt::format("{}", fmt::join(pieces, "\n"));
}

std::optional<CleanupBatch> take_live_batch(std::span<const CleanupLine> lines, bool local_only,
                                            bool finishing) {
  if (local_only || lines.empty()) return std::nullopt;
  CleanupBatch batch;
  std::int64_t never_sent = 0;
  for (const auto &line : lines) {
    // A line is offered at most twice, counting on the caller to raise `attempts`.
    if (line.clean || line.attempts >= 2) continue;
    batch.items.push_back(item_of(line));
    // A line on its second try rides along but does not count towards the size, so retries alone
    // do not trigger a batch unless finishing.
    if (line.attempts == 0) never_sent += duration(line);
  }
  if (batch.items.empty() || (never_sent < kBatchSpeechMs && !finishing)) return std::nullopt;
  batch.context = cleanup_context(lines);
  return batch;
}

// Unlike the live path, it ignores `attempts` and takes each line without cleaned text.
std::vector<CleanupBatch> plan_cleanup_batches(std::span<const CleanupLine> lines) {
  std::vector<CleanupBatch> batches;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].clean) {
      ++i;
      continue;
    }
    // Only lines before the batch give context. Line i is not yet cleaned, so the batch gets at
    // least one item.
    CleanupBatch batch{.items = {}, .context = cleanup_context(lines.first(i))};
    std::int64_t total = 0;
    for (; i < lines.size(); ++i) {
      if (lines[i].clean) continue;
      batch.items.push_back(item_of(lines[i]));
      total += duration(lines[i]);
      if (total >= kBatchSpeechMs) {
        // Steps past the line that filled the batch, which would otherwise open the next one too.
        ++i;
        break;
      }
    }
    batches.push_back(std::move(batch));
  }
  return batches;
}

} // namespace tessaly::finishing::cleanup
