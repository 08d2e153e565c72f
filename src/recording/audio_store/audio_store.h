// The recorded-audio folder ("audio" in the data folder) and the names of the files a recording
// leaves there: "{id}.opus" for a note's first recording, "{id}-{n}.opus" (n = 2, 3, ...) for
// each later recording of the same note, and "{id}-{started_ms}.pcm", the raw system audio kept
// for the speaker pass until that pass has run. Every file of a note starts with its id, so
// deleting a note finds them all by name.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace tessaly::recording::audio_store {

// Shared by reference count: the recording start reads `keep`, the purge and the deletion of
// notes read `folder`.
struct AudioStore {
  std::filesystem::path folder{};
  // The "keepAudio" switch: a recording writes its ".opus" file only while it is on.
  std::atomic<bool> keep{false};
};

// The first of "{id}.opus", "{id}-2.opus", "{id}-3.opus", ... in `folder` that does not exist.
std::filesystem::path recording_file_path(const std::filesystem::path &folder,
                                          std::int64_t note_id);

// "{id}-{started_at_ms}.pcm" in `folder`.
std::filesystem::path them_audio_path(const std::filesystem::path &folder, std::int64_t note_id,
                                      std::int64_t started_at_ms);

} // namespace tessaly::recording::audio_store
