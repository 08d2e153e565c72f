// Writing the speaker pass's copy of the system audio.
#include "src/recording/audio_store/them_audio.h"

#include "src/common/log.h"
#include "src/recognition/speech_model.h"
#include "src/recording/audio_store/recording_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

namespace tessaly::recording::audio_store {

void FileCloser::operator()(std::FILE *file) const {
  std::fclose(file);
}

namespace {

constexpr Logger logger{"brevant_desktop::notes"};

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// Scaling by 32,768 sends 0.5 to 16,384, but 1.0 to 32,768, one more than 16 bits hold, so the
// clamp stops at 32,767 before the cast.
std::int16_t to_sample(float x) {
  const float scaled = std::clamp(x * 32'768.0f, -32'768.0f, 32'767.0f);
  return static_cast<std::int16_t>(std::trunc(scaled));
}

} // namespace

Result<ThemAudioFile, std::string> open_them_audio_file(const std::filesystem::path &path) {
  std::error_code folder_error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), folder_error);
  if (folder_error) return tl::unexpected(folder_error.message());
  ThemAudioFile file;
  file.path = path;
  file.writer.reset(std::fopen(path.c_str(), "wb"));
  if (!file.writer) return tl::unexpected(errno_text(errno));
  // The buffer gets its full size before stdio is given its address and must not be resized while
  // the file is open. Moving the struct is fine, since a moved vector keeps its storage.
  file.buffer.resize(kFileBufferBytes);
  std::setvbuf(file.writer.get(), file.buffer.data(), _IOFBF, file.buffer.size());
  return file;
}

void write_them_audio(ThemAudioFile &file, std::span<const std::int16_t> block) {
  if (!file.writer) return;
  file.carry.insert(file.carry.end(), block.begin(), block.end());
  // Rounds down to a multiple of 3: with 7 samples carried, 6 are converted to 4 and 1 stays for
  // the next block.
  const std::size_t whole = file.carry.size() / 3 * 3;
  if (whole == 0) return;
  const auto converted =
      recognition::resample_24k_to_16k(std::span<const std::int16_t>(file.carry.data(), whole));
  // The converter reads straight from the carry, so the samples may go only after it has returned.
  file.carry.erase(file.carry.begin(), file.carry.begin() + static_cast<std::ptrdiff_t>(whole));
  std::vector<unsigned char> bytes;
  bytes.reserve(converted.size() * 2);
  for (float x : converted) {
    // Going through unsigned keeps the bit pattern for the byte split: -2 becomes 0xFFFE, stored
    // as FE then FF.
    const auto sample = static_cast<std::uint16_t>(to_sample(x));
    bytes.push_back(static_cast<unsigned char>(sample & 0xFF));
    bytes.push_back(static_cast<unsigned char>(sample >> 8));
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.writer.get()) == bytes.size()) return;
  logger.warn("notes: could not keep Them audio for speaker separation: {}", errno_text(errno));
  // With the writer gone, later blocks return at the top, which keeps the warning to one.
  file.writer.reset(); // flushes what it can, ignoring errors
  file.carry.clear();
  file.carry.shrink_to_fit();
}

void close_them_audio(ThemAudioFile &file) {
  if (!file.writer) return;
  // Released from its owner so that the result of the close can be checked: buffered bytes may
  // reach the disk only here, and the deleter ignores failures.
  std::FILE *handle = file.writer.release();
  if (std::fclose(handle) != 0)
    logger.warn("notes: could not keep Them audio for speaker separation: {}", errno_text(errno));
  file.carry.clear();
}

void write_them_audio(ThemAudioSlot &slot, std::span<const std::int16_t> block) {
  std::lock_guard lock(slot.lock);
  if (slot.file) write_them_audio(*slot.file, block);
}

void close_them_audio(ThemAudioSlot &slot) {
  std::optional<ThemAudioFile> taken;
  {
    std::lock_guard lock(slot.lock);
    // A plain move would leave the optional engaged; the exchange empties it. The close then runs
    // outside the lock, so a slow disk does not hold up the intake.
    taken = std::exchange(slot.file, std::nullopt);
  }
  if (taken) close_them_audio(*taken);
}

} // namespace tessaly::recording::audio_store
