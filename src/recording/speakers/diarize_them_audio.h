// The diarization a meeting's speaker pass runs over its Them audio: the engine's speaker models
// loaded from the models folder (on the CPU), the whole recording diarized once, and the loaded
// models kept as the voice fingerprint with which the pass checks single lines.
#pragma once

#include "src/recording/speakers/separate.h"

#include <filesystem>
#include <vector>

namespace tessaly::recording {

// Holds the folder and nothing else until the pass calls it.
Diarize diarize_them_audio(std::filesystem::path models_folder);

// The separation of one meeting for the recorder: the pass over its Them audio with the engine's
// diarizer and the people its call showed (none when no call was read).
SeparateSpeakers speaker_separation(std::shared_ptr<store::NotesStore> store,
                                    std::filesystem::path models_folder, std::int64_t note_id,
                                    std::vector<store::CallPerson> participants = {},
                                    std::vector<store::CallSpan> speaking_spans = {});

} // namespace tessaly::recording
