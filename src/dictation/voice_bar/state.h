// The voice bar's states and the bookkeeping behind each change: a sequence number, how long a
// notice stays, the state it falls back to and the state on screen. Pure: the record is kept
// under the voice bar's lock by its owner (voice_bar.h), which also shows the window and runs
// the hold timers. The recording side sets some of these states too.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::dictation {

// The values are the wire order; the names are the payload of "voice-bar".
enum class VoiceBarState : std::uint8_t {
  Hidden,
  GettingReady,
  Holding,
  HandsFree,
  Ending,
  Processing,
  Pasted,
  Recording,
  Memo,
  AlreadyRecording,
  PolishFailed,
  NothingToPolish,
  NothingSelected,
  AlreadyReadsWell,
  NeedsAccessibility,
  SwitchedApps,
  CloudOff,
  PolishOff,
  TooLong,
  PolishedUndo,
  Undone,
  NoSound,
  Unpasted,
  Idle,
  Remember,
  SignIn,
  PartLost,
};
inline constexpr int kVoiceBarStateCount = 27;

std::string_view to_string(VoiceBarState state); // "hidden", "getting-ready", ...
std::optional<VoiceBarState> parse_voice_bar_state(std::string_view name);
// The payload of "voice-bar": the state's name as a JSON string, nothing else.
nlohmann::json voice_status_to_json(VoiceBarState state);

// The states in which the bar shows dictation work ("holding", "hands-free", "ending",
// "processing"): a fallback to one of them makes the bar active again.
bool is_work_state(VoiceBarState state);

struct VoiceBarRecord {
  std::optional<std::string> unpasted_text; // what the "unpasted" card offers to copy
  std::uint64_t sequence = 0;
  bool show_always = false; // "showBarAlways"
  VoiceBarState lasting = VoiceBarState::Hidden;
  VoiceBarState shown = VoiceBarState::Hidden;
};

struct HoldTime {
  std::uint64_t sequence = 0;
  std::optional<std::chrono::milliseconds> hold; // none: stays until replaced
};

// Moves the record to `state`; the caller holds the record's lock.
HoldTime voice_bar_hold_time(VoiceBarRecord &record, VoiceBarState state);

} // namespace tessaly::dictation
