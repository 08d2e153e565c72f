// The status tick of a running recording, every 100 ms on the controller thread: it watches
// for three minutes without speech, the length limit and a call's end (each starts a 15 s
// countdown to the automatic stop), a microphone that sends only silence and a call whose
// other side went quiet; it publishes "notes_status" about once a second (at once when
// anything but the levels changes), keeps the tray's recording entry current and, while the
// main window is out of sight, shows the voice bar as the recording's indicator.
#pragma once

#include "src/recording/controller/recording.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace tessaly::recording {

inline constexpr std::uint64_t kQuietMs = 180'000;
inline constexpr std::uint64_t kCountdownMs = 15'000;
inline constexpr std::uint64_t kExtendMs = 1'800'000;
inline constexpr std::uint64_t kNearLimitMs = 300'000;
// How long the indicator stays after the main window went out of sight or attention ended.
inline constexpr std::chrono::seconds kBarLinger{5};

struct TickResult {
  bool stop = false;
};

TickResult status_tick(Recording &recording, const RecorderServices &services);

// Whether a new status differs from the previous one in more than the levels (with "ms" in
// whole seconds).
bool status_changed(const Json &previous, const Json &next);

// KeepRecording: cancels a countdown and extends a near or reached limit once.
void keep_recording(Recording &recording, std::uint64_t ms);

} // namespace tessaly::recording
