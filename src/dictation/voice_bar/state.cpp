// The hold rules of the voice bar's states, one table row per state.
#include "src/dictation/voice_bar/state.h"

#include <nlohmann/json.hpp>

#include <array>

namespace tessaly::dictation {
namespace {

using std::chrono::milliseconds;

// Keeps one table from which a state gets its wire name, its hold and what becomes of the lasting
// state, the one the bar goes back to. The enum value is the row's index, so the name lookups and
// the hold rule read the same rows. voice_bar_hold_time moves the caller's record and hands back
// the sequence and the hold; it takes no lock and starts no timer itself.
enum class Fallback { Itself, Hidden, Unchanged };

struct StateRule {
  std::string_view name;
  std::optional<milliseconds> hold;
  Fallback fallback;
};

constexpr std::optional<milliseconds> kStays = std::nullopt;

// Rows stand in the order of VoiceBarState, because rule() indexes by the enum value. A row out of
// place gives a state another's name and hold, and a missing one still compiles, leaving an empty
// row at the end.
const std::array<StateRule, kVoiceBarStateCount> kRules = {{
    {"hidden", kStays, Fallback::Hidden},
    {"getting-ready", milliseconds(2000), Fallback::Unchanged},
    {"holding", kStays, Fallback::Itself},
    {"hands-free", kStays, Fallback::Itself},
    {"ending", kStays, Fallback::Itself},
    {"processing", kStays, Fallback::Itself},
    {"pasted", milliseconds(800), Fallback::Hidden},
    {"recording", kStays, Fallback::Itself},
    {"memo", kStays, Fallback::Itself},
    {"already-recording", milliseconds(2000), Fallback::Unchanged},
    {"polish-failed", milliseconds(2000), Fallback::Hidden},
    {"nothing-to-polish", milliseconds(2000), Fallback::Hidden},
    {"nothing-selected", milliseconds(2000), Fallback::Hidden},
    {"already-reads-well", milliseconds(2000), Fallback::Hidden},
    {"needs-accessibility", milliseconds(4000), Fallback::Hidden},
    {"switched-apps", milliseconds(2000), Fallback::Hidden},
    {"cloud-off", milliseconds(4000), Fallback::Hidden},
    {"polish-off", milliseconds(4000), Fallback::Hidden},
    {"too-long", milliseconds(4000), Fallback::Hidden},
    {"polished-undo", milliseconds(4000), Fallback::Hidden},
    {"undone", milliseconds(2000), Fallback::Hidden},
    {"no-sound", milliseconds(2000), Fallback::Hidden},
    {"unpasted", kStays, Fallback::Hidden},
    {"idle", kStays, Fallback::Itself},
    {"remember", milliseconds(8000), Fallback::Unchanged},
    {"sign-in", milliseconds(2000), Fallback::Unchanged},
    {"part-lost", milliseconds(2000), Fallback::Hidden},
}};

const StateRule &rule(VoiceBarState state) {
  return kRules[static_cast<std::size_t>(state)];
}

} // namespace

std::string_view to_string(VoiceBarState state) {
  return rule(state).name;
}

std::optional<VoiceBarState> parse_voice_bar_state(std::string_view name) {
  for (std::size_t i = 0; i < kRules.size(); ++i)
    if (kRules[i].name == name) return static_cast<VoiceBarState>(i);
  return std::nullopt;
}

nlohmann::json voice_status_to_json(VoiceBarState state) {
  return std::string(to_string(state));
}

bool is_work_state(VoiceBarState state) {
  return state == VoiceBarState::Holding || state == VoiceBarState::HandsFree ||
         state == VoiceBarState::Ending || state == VoiceBarState::Processing;
}

HoldTime voice_bar_hold_time(VoiceBarRecord &record, VoiceBarState state) {
  // Counts up even when the same state is set again, so the timer of the earlier showing no longer
  // matches.
  ++record.sequence;
  if (state != VoiceBarState::Unpasted) record.unpasted_text.reset();
  const StateRule &r = rule(state);
  // With Holding as the lasting state, Remember (Unchanged) leaves it, so the bar returns to
  // Holding after 8 s; Pasted would replace it with Hidden.
  switch (r.fallback) {
  case Fallback::Itself: record.lasting = state; break;
  case Fallback::Hidden: record.lasting = VoiceBarState::Hidden; break;
  case Fallback::Unchanged: break;
  }
  // Only the shown state becomes Idle here; lasting stays Hidden, by which apply_show_always knows
  // a resting bar.
  record.shown = state == VoiceBarState::Hidden && record.show_always ? VoiceBarState::Idle : state;
  return {.sequence = record.sequence, .hold = r.hold};
}

} // namespace tessaly::dictation
