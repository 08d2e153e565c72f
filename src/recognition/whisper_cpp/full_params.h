// What whisper.cpp is handed for one transcription: its default beam-search parameters with 3
// beams and patience off, and the fields of our WhisperParams on top. Apart from the back-end
// so that the decoding settings can be checked without a model.
#pragma once

#include "src/recognition/whisper_cpp.h"

#include <whisper.h>

namespace tessaly::recognition {

// The language and prompt texts point into `params`, which must outlive the result.
whisper_full_params whisper_full_params_for(const WhisperParams &params);

} // namespace tessaly::recognition
