/*
 * Joins a name and its fields, in the order given, into one line of text, which is logged at info
 * level behind a "perf: " prefix.
 */
#include "src/voice_model/perf_lines.h"

#include "src/common/log.h"

#include <fmt/format.h>

namespace tessaly::voice_model {
namespace {
constexpr Logger logger{"brevant_desktop::perf"};
}

std::string perf_text(std::string_view name, const std::vector<PerfField> &fields) {
  std::string text(name);
  for (const PerfField &field : fields) {
    if (const auto *count = std::get_if<std::uint64_t>(&field.value)) {
      text += fmt::format(" {}={}", field.name, *count);
    } else {
      // Not a count, so the variant's only other type: 12,340,000 ns prints as 12.3, and 40,000 ns
      // as 0.0.
      const auto duration = std::get<std::chrono::nanoseconds>(field.value);
      text += fmt::format(" {}={:.1f}", field.name, static_cast<double>(duration.count()) / 1e6);
    }
  }
  return text;
}

void log_perf(std::string_view name, const std::vector<PerfField> &fields) {
  logger.info("perf: {}", perf_text(name, fields));
}

} // namespace tessaly::voice_model
