// The input of the speaker-embedding model: filter-bank log-mel features of the audio (25 ms
// frames every 10 ms, 80 bands from 20 Hz), each band's mean over the frames subtracted. Fewer
// than 400 samples give no frame.
#pragma once

#include "src/engine/features/mel.h"

#include <span>

namespace tessaly::engine::diarization {

engine::MelMatrix speaker_features(std::span<const float> samples);

} // namespace tessaly::engine::diarization
