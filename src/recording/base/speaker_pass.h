// The speaker pass of a stopped meeting: the other side's audio, kept during the recording as
// raw ".pcm", is split into speakers and the note's "system" lines get their speaker numbers
// and names. The note finisher packs what the pass needs into a `SpeakerPassJob` and queues it
// on the background job runner, whose one thread runs the passes one after another, never on a
// recording's threads and never two at once.
//
// Whatever the pass does, its ".pcm" file is gone afterwards and the front end is told to reload
// the note: after success, after an error text and after a pass that threw.
#pragma once

#include "src/common/result.h"
#include "src/common/unique_function.h"
#include "src/recording/audio_store/them_audio.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tessaly::recording {

using PassClock = std::chrono::steady_clock;

// `separate_speakers` bound by the recording to the store, its diarization function (used
// once) and the people the meeting application showed: reads the file, diarizes it and writes
// the speakers of the system lines from `offset_ms` on. An error text on failure.
using SeparateSpeakers = UniqueFunction<Result<void, std::string>(
    const std::filesystem::path &them_audio, std::int64_t offset_ms)>;

// What a meeting that keeps its Them audio carries from its start to its stop; the pass itself
// is built at the stop, when the call's people are known.
struct SpeakerPassInput {
  std::filesystem::path path{};
  std::shared_ptr<audio_store::ThemAudioSlot> slot{}; // shared with the system feed
};

struct SpeakerPassJob {
  std::int64_t note_id = 0;
  // Lines starting before it belong to earlier recordings of the note and are left alone.
  std::int64_t offset_ms = 0;
  // Headerless 16 kHz mono 16-bit little-endian PCM, complete and closed.
  std::filesystem::path them_audio_path{};
  SeparateSpeakers separate{};
  PassClock::time_point queued_at{};
  // The recording's live sink: "note_updated" for the note.
  std::function<void(std::int64_t note_id)> note_updated{};
  std::function<PassClock::time_point()> now = [] { return PassClock::now(); };
};

// The job's body, on the runner thread. A failure of `separate` (an error text, or a throw)
// is logged as "notes: speaker separation failed, lines stay Them: {}".
void run_speaker_pass(SpeakerPassJob job);

// Hands the job to the background job runner and returns at once.
void queue_speaker_pass(SpeakerPassJob job);

} // namespace tessaly::recording
