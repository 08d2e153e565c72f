// How a running recording talks to the front end: each stored line becomes
// "transcript_segment" (and goes on to the live cleanup), a growing window's text becomes
// "transcript_partial", and the speaker pass's end "note_updated". The sink is called with the
// recording's line queue locked, so calls never overlap; failed emits are dropped, the
// transcript itself is already stored.
#pragma once

#include "src/common/strict_json.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace tessaly::recording {

namespace live_event {
struct Line {
  std::string text;
  std::string stream; // "mic" or "system"
  std::int64_t id = 0;
  std::int64_t note_id = 0;
  std::int64_t start_ms = 0; // note time
  std::int64_t end_ms = 0;
  float confidence = 1.0f;
};
struct Partial {
  std::string text;
  std::string stream;
  std::int64_t note_id = 0;
  std::int64_t start_ms = 0;
};
struct NoteUpdated {
  std::int64_t note_id = 0;
};
} // namespace live_event

using LiveEvent = std::variant<live_event::Line, live_event::Partial, live_event::NoteUpdated>;
using LiveSink = std::function<void(const LiveEvent &)>;

// Emits an event to every window / to the window of one label; failures are the callee's.
using EmitEvent = std::function<void(std::string_view event, const Json &payload)>;
using EmitTo =
    std::function<void(std::string_view window, std::string_view event, const Json &payload)>;
// A stored line on its way to the live cleanup; a closed cleanup drops it.
using SendCleanupLine = std::function<void(const live_event::Line &)>;

std::string_view stream_name(std::uint8_t stream); // "mic", "system"

Json segment_payload(const live_event::Line &line);
Json partial_payload(const live_event::Partial &partial);

// The body of a recording's LiveSink.
void emit_live_transcript(const EmitEvent &emit, const SendCleanupLine &cleanup,
                          const LiveEvent &event);
LiveSink make_live_sink(EmitEvent emit, SendCleanupLine cleanup);

// "voice-level" to the voice bar only.
void emit_voice_level(const EmitTo &emit_to, float level);

} // namespace tessaly::recording
