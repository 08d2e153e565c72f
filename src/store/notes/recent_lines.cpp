#include "src/store/notes/recent_lines.h"

#include "src/store/notes/speakers.h"

#include <string>

namespace tessaly::store {
namespace {

constexpr std::size_t kRecentTextBudget = 4096;

// The end of `text`, at most `budget` bytes, starting on a character's first byte.
std::string_view latest_bytes(std::string_view text, std::size_t budget) {
  std::size_t start = text.size() - budget;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    ++start;
  return text.substr(start);
}

} // namespace

RecentLines::RecentLines(std::span<const NoteSegment> lines, std::int64_t since_ms,
                         std::int64_t until_ms)
    : lines_(lines), since_ms_(since_ms), until_ms_(until_ms), position_(lines.size()) {}

std::optional<OrderedJson> RecentLines::next() {
  while (!finished_ && position_ > 0) {
    const auto &line = lines_[--position_];
    if (line.end_ms <= since_ms_ || line.start_ms > until_ms_ || line.text == kResumeMarker)
      continue;
    const bool first = bytes_ == 0;
    bytes_ += line.text.size();
    std::string_view text = line.text;
    if (bytes_ > kRecentTextBudget) {
      // A newest line longer than the whole budget would leave the answer without any context:
      // it gives its latest words instead, and the walk ends with it.
      if (!first) break;
      finished_ = true;
      text = latest_bytes(text, kRecentTextBudget);
    }
    OrderedJson item;
    item["speaker"] = speaker_label(line.stream, line.speaker, line.name);
    item["text"] = std::string(text);
    return item;
  }
  finished_ = true;
  return std::nullopt;
}

} // namespace tessaly::store
