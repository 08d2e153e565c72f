// File names in the recorded-audio folder.
#include "src/recording/audio_store/audio_store.h"

#include <fmt/format.h>

#include <system_error>

namespace tessaly::recording::audio_store {

// Builds the paths of a note's audio files without creating them. recording_file_path counts up
// from 2 until a name is free: with "7.opus" and "7-2.opus" present it gives "7-3.opus". An
// existence test that fails with an error counts as free.
std::filesystem::path recording_file_path(const std::filesystem::path &folder,
                                          std::int64_t note_id) {
  std::filesystem::path path = folder / fmt::format("{}.opus", note_id);
  std::error_code error;
  for (int part = 2; std::filesystem::exists(path, error); ++part)
    path = folder / fmt::format("{}-{}.opus", note_id, part);
  return path;
}

std::filesystem::path them_audio_path(const std::filesystem::path &folder, std::int64_t note_id,
                                      std::int64_t started_at_ms) {
  return folder / fmt::format("{}-{}.pcm", note_id, started_at_ms);
}

} // namespace tessaly::recording::audio_store
