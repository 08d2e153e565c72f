// The lines of a meeting as transcript cleanup sees them, and how they are cut into batches for
// the cloud service: runs of about 90 seconds of uncleaned speech, each sent with about the last
// minute of already clean lines as context; during a recording, the batch that is due now.
// Pure functions over lists of lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::finishing::cleanup {

inline constexpr std::int64_t kBatchSpeechMs = 90'000;
inline constexpr std::int64_t kContextSpeechMs = 60'000;

struct CleanupLine {
  std::string stream{};
  std::string text{};                 // as heard
  std::optional<std::string> clean{}; // once cleaned
  std::int64_t id = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::uint8_t attempts = 0;
};

// A line as it is sent: always the text as heard.
struct CleanupItem {
  std::int64_t id = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string stream{};
  std::string text{};
};

struct CleanupBatch {
  std::vector<CleanupItem> items{};
  std::string context{};
};

// The batch the live cleanup sends now, if one is due: every line without clean text taken
// fewer than twice, once the speech never sent passes 89,999 ms or the recording is finishing;
// never for a recording kept local only. Its context is taken over the whole list.
std::optional<CleanupBatch> take_live_batch(std::span<const CleanupLine> lines, bool local_only,
                                            bool finishing);
// Every batch of a whole note, planned before any is sent.
std::vector<CleanupBatch> plan_cleanup_batches(std::span<const CleanupLine> lines);
// "{stream}: {clean}" lines, oldest first, reaching back over about a minute of clean speech.
std::string cleanup_context(std::span<const CleanupLine> lines);

} // namespace tessaly::finishing::cleanup
