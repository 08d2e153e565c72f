// The speaker pass proper: reads a recording's other-side audio (headerless 16 kHz mono 16-bit
// little-endian PCM), has it diarized once, gives each "system" line of that recording a speaker
// number after those of the note's earlier recordings, names what the evidence allows and writes
// it all to the notes file. Microphone lines and lines of earlier recordings are never touched;
// neither is a line of this recording whose speaker the user has already named.
//
// The store's lock is taken to read the note, released while the lines are matched to voices and
// taken again from the first write to the last. The writes go in one transaction, so a pass that
// fails leaves the lines as they were ("Them" after a first pass).
#pragma once

#include "src/common/result.h"
#include "src/common/unique_function.h"
#include "src/recording/base/speaker_pass.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes_store.h"
#include "src/store/notes/speakers.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::recording {

// One stretch of one voice, in milliseconds from the file's first sample (note time once the
// pass has moved it).
struct SpeakerTurn {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::size_t cluster = 0;
};

using VoiceEmbedding = std::vector<float>;
// The diarizer's models kept for the per-line voice check: 16 kHz samples to one embedding.
using VoiceFingerprint =
    UniqueFunction<Result<VoiceEmbedding, std::string>(std::span<const float> samples)>;

struct Diarization {
  std::vector<SpeakerTurn> turns{};
  std::vector<VoiceEmbedding> centroids{}; // indexed by cluster
  VoiceFingerprint fingerprint{};
};

// Loads the models and diarizes the whole file's 16 kHz samples; called once per pass.
using Diarize = UniqueFunction<Result<Diarization, std::string>(std::span<const float> samples)>;

struct SeparationInputs {
  std::int64_t note_id = 0;
  std::filesystem::path them_audio_path{};
  std::int64_t audio_start_ms = 0; // note time of the file's first sample
  Diarize diarize{};
  std::vector<store::CallPerson> participants{};
  std::vector<store::CallSpan> speaking_spans{};
};

// The file's samples scaled to [-1, 1); a last odd byte is dropped. The error is the file's.
Result<std::vector<float>, std::string> read_them_audio(const std::filesystem::path &path);

// One line's stretch of the audio through the diarization's fingerprint; nothing (logged) when
// that fails.
std::optional<VoiceEmbedding> fingerprint_line(Diarization &diarization,
                                               std::span<const float> samples,
                                               std::int64_t audio_start_ms,
                                               const store::NoteSegment &line);

Result<void, std::string> separate_speakers(store::NotesStore &store, SeparationInputs inputs);

// The `separate` of a `SpeakerPassJob`: the pass over the recording's file for `note_id`, with
// the call's participants and speaking spans (empty when the call showed none).
SeparateSpeakers make_speaker_separation(std::shared_ptr<store::NotesStore> store,
                                         std::int64_t note_id, Diarize diarize,
                                         std::vector<store::CallPerson> participants,
                                         std::vector<store::CallSpan> speaking_spans);

} // namespace tessaly::recording
