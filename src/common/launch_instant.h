// The zero of every "t_ms" in performance marks: taken once by the desktop start-up (or by the
// first reader), the same instant for every thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace tessaly {

std::chrono::steady_clock::time_point launch_instant();

// Whole milliseconds since the launch instant; never decreases.
std::int64_t ms_since_launch();

} // namespace tessaly
