// The lines of a meeting as transcript cleanup sees them, and how they are cut into batches for
// the cloud service: runs of about 90 seconds of uncleaned speech, each sent with about the last
// minute of already clean lines as context. Pure functions over lists of lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::notes_cleanup {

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

// Every batch of a whole note, planned before any is sent.
std::vector<CleanupBatch> plan_cleanup_batches(std::span<const CleanupLine> lines);
// "{stream}: {clean}" lines, oldest first, reaching back over about a minute of clean speech.
std::string cleanup_context(std::span<const CleanupLine> lines);

} // namespace tessaly::notes_cleanup
