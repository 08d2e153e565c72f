// Timing lines of the voice-model preparation, "perf: {name} {field}={value} ...": integers in
// decimal, durations in milliseconds with one decimal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly::voice_model {

struct PerfField {
  std::string_view name;
  std::variant<std::uint64_t, std::chrono::nanoseconds> value;
};

std::string perf_text(std::string_view name, const std::vector<PerfField> &fields);
void log_perf(std::string_view name, const std::vector<PerfField> &fields);

} // namespace tessaly::voice_model
