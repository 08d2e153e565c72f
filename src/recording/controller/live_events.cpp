// The live sink's events and their payloads (keys in the order the front end reads them).
#include "src/recording/controller/live_events.h"

#include "src/cloud/perf/perf.h"
#include "src/common/launch_instant.h"

namespace tessaly::recording {

// Any number other than 1 is named "mic". The views point at string literals and stay valid for
// the whole run.
std::string_view stream_name(std::uint8_t stream) {
  return stream == 1 ? "system" : "mic";
}

Json segment_payload(const live_event::Line &line) {
  Json payload = Json::object();
  payload["id"] = line.id;
  payload["note_id"] = line.note_id;
  payload["stream"] = line.stream;
  payload["start_ms"] = line.start_ms;
  payload["end_ms"] = line.end_ms;
  payload["text"] = line.text;
  payload["confidence"] = line.confidence;
  return payload;
}

// A partial is not a stored row, so unlike a segment it carries no id, end or confidence.
Json partial_payload(const live_event::Partial &partial) {
  Json payload = Json::object();
  payload["note_id"] = partial.note_id;
  payload["stream"] = partial.stream;
  payload["start_ms"] = partial.start_ms;
  payload["text"] = partial.text;
  return payload;
}

void emit_live_transcript(const EmitEvent &emit, const SendCleanupLine &cleanup,
                          const LiveEvent &event) {
  if (const auto *line = std::get_if<live_event::Line>(&event)) {
    const auto since_launch = cloud::perf::Clock::now() - launch_instant();
    // The flag is 1 for a system line and 0 for a microphone line.
    cloud::perf::log_perf("notes_line", {{"them", std::uint64_t{line->stream == "system"}},
                                         {"t_ms", cloud::perf::Duration(since_launch)}});
    // Calling an empty std::function throws, so each target is tested by itself; a line without an
    // emitter still reaches the cleanup.
    if (emit) emit("transcript_segment", segment_payload(*line));
    if (cleanup) cleanup(*line);
  } else if (const auto *partial = std::get_if<live_event::Partial>(&event)) {
    if (emit) emit("transcript_partial", partial_payload(*partial));
  } else if (const auto *updated = std::get_if<live_event::NoteUpdated>(&event)) {
    cloud::perf::log_notes_updated(updated->note_id);
    // The payload is the bare note id, not an object as for the other two events.
    if (emit) emit("note_updated", Json(updated->note_id));
  }
}

LiveSink make_live_sink(EmitEvent emit, SendCleanupLine cleanup) {
  // The sink owns both callables, so it can outlive the call that made it.
  return [emit = std::move(emit), cleanup = std::move(cleanup)](const LiveEvent &event) {
    emit_live_transcript(emit, cleanup, event);
  };
}

void emit_voice_level(const EmitTo &emit_to, float level) {
  if (emit_to) emit_to("voicebar", "voice-level", Json(level));
}

} // namespace tessaly::recording
