// The system audio of a meeting kept for the speaker pass: headerless PCM, mono, 16 kHz, signed
// 16-bit little-endian, from the start of the recording to its end, silence the intake inserts
// included, so the file follows the system stream's position. Blocks arrive at 24 kHz; whole
// groups of 3 samples are converted to 2, and the 0 to 2 samples left wait for the next block,
// which keeps the 3:2 ratio exact across blocks.
//
// A write error closes the file for the rest of the recording (one warning); what was written
// stays, and the pass works with that. The caller serialises access (the feed's lock).
#pragma once

#include "src/common/result.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::recording::audio_store {

struct FileCloser {
  void operator()(std::FILE *file) const;
};

// Dropping it closes the file as `close_them_audio` does (the buffer outlives the writer).
struct ThemAudioFile {
  std::filesystem::path path{};
  std::vector<char> buffer{};                      // the writer's 8,192 bytes
  std::unique_ptr<std::FILE, FileCloser> writer{}; // none once closed
  std::vector<std::int16_t> carry{};               // 24 kHz samples not converted yet
};

// The system feed's hold on the file, shared with the stop: the intake writes under the lock
// (after the recording's clock), the stop takes the file out under it so nothing more is written.
struct ThemAudioSlot {
  std::mutex lock;
  std::optional<ThemAudioFile> file{};
};

// Creates the folder with its parents and the file, truncating it.
Result<ThemAudioFile, std::string> open_them_audio_file(const std::filesystem::path &path);

// Appends one 24 kHz block (possibly empty); on a write error logs "notes: could not keep Them
// audio for speaker separation: {}" and closes the file.
void write_them_audio(ThemAudioFile &file, std::span<const std::int16_t> block);

// Writes what is buffered and closes the file; the carried 0 to 2 samples are dropped.
void close_them_audio(ThemAudioFile &file);

// Writes the block into the slot's file, if it still holds one.
void write_them_audio(ThemAudioSlot &slot, std::span<const std::int16_t> block);
// Takes the file out of the slot and closes it; later blocks are not written.
void close_them_audio(ThemAudioSlot &slot);

} // namespace tessaly::recording::audio_store
