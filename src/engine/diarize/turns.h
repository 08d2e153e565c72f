// The diarization's arithmetic between the models: where the windows start, which local
// speakers a frame's class scores mark, and how the kept local speakers become speaker turns
// (coverage, weights, clustering, the vote on the global frame grid, joining, dropping and
// numbering). Kept apart from the model runs so that its rules can be checked on designed
// activity tables.
#pragma once

#include "src/engine/diarize/diarize.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaly::engine::diarization {

inline constexpr std::size_t kWindow = 160000;    // samples in one segmentation window
inline constexpr std::size_t kWindowStep = 79920; // between window starts (296 frames)
inline constexpr std::size_t kFrameStep = 270;    // samples between frames
inline constexpr std::size_t kFramesPerWindow = 592;
inline constexpr std::size_t kLocalSpeakers = 3;
inline constexpr std::size_t kMinActiveFrames = 30;
// Frames whose audio starts inside the window buffer; a model giving more has the rest ignored.
inline constexpr std::size_t kFramesInBuffer = (kWindow + kFrameStep - 1) / kFrameStep;

// Window 0 always; window k >= 1 while the previous window ends before the end of the audio.
std::size_t window_count(std::size_t samples);

// The local speakers active in a frame: the class with the highest score by the total order of
// floats (the later class on a tie) looked up in the powerset table; class 0, a class outside
// the table and a frame without scores mark nobody.
std::array<bool, kLocalSpeakers> active_speakers(std::span<const float> scores);

// Per local speaker, its activity in each frame of a segmentation output of `shape` (index 0 of
// the first axis: frames x classes). Frames whose audio would begin past the window buffer are
// left out; an empty output, or one that is not three-dimensional, has no frames.
std::array<std::vector<bool>, kLocalSpeakers> activity_table(std::span<const float> scores,
                                                             std::span<const std::int64_t> shape);

// Window `window` of the audio: its samples, then zeros up to kWindow values.
void fill_window(std::span<const float> samples, std::size_t window, std::span<float> buffer);

// The buffer's samples of every active frame, joined in frame order.
std::vector<float> active_audio(std::span<const float> buffer, const std::vector<bool> &activity);

struct LocalSpeaker {
  std::size_t start_frame = 0; // global frame of the window's first frame
  std::vector<bool> activity;  // per frame of the window
  std::vector<float> embedding;
};

// The turns and centroids of audio `samples` long from the local speakers kept in its windows.
Diarization assemble_turns(std::size_t samples, std::span<const LocalSpeaker> speakers);

} // namespace tessaly::engine::diarization
