// The speaker pass's copy of the system audio: 24 kHz blocks in, 16 kHz PCM out.
#include "src/recording/audio_store/audio_store.h"
#include "src/recording/audio_store/them_audio.h"

#include "src/recognition/speech_model.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::recording::audio_store {
namespace {

using tessaly::testing::read_file;
using tessaly::testing::TempDir;

// Checks the speaker pass's audio file by writing synthetic 24 kHz samples through the open, write
// and close functions and reading the bytes back from disk. The bytes are decoded as little-endian
// 16-bit samples and compared with a one-piece conversion by the recognition resampler. The file
// object holds state between writes, both carried input samples and buffered output, so a file's
// content is checked only after the object is closed or destroyed.
std::vector<std::int16_t> ramp(std::size_t count) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<std::int16_t>((i * 97) % 20'000);
  return out;
}

std::vector<std::int16_t> samples_of(const std::string &bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return out;
}

// Three input samples make two output samples. Of seven, the outputs at positions 0, 1.5, 3 and
// 4.5 can be made, and the seventh sample waits in the carry for the next block. Four samples are
// 8 bytes, and the size after closing shows that the leftover sample is not written.
TEST(ThemAudio, SevenSamplesWriteFourAndCarryOne) {
  TempDir dir;
  const auto path = them_audio_path(dir / "audio", 12, 1'700'000'000'123);
  EXPECT_EQ(path.filename(), "12-1700000000123.pcm");
  auto file = open_them_audio_file(path);
  ASSERT_TRUE(file) << file.error();
  write_them_audio(*file, ramp(7));
  EXPECT_EQ(file->carry.size(), 1u);
  close_them_audio(*file);
  EXPECT_EQ(read_file(path).size(), 8u);
}

TEST(ThemAudio, BlocksOfAnySizeWriteWhatOnePieceWould) {
  TempDir dir;
  const auto input = ramp(3'000);
  auto file = open_them_audio_file(dir / "7-1.pcm");
  ASSERT_TRUE(file);
  std::size_t at = 0;
  // The sizes add up to 3,000. The cuts after 1, 449 and 1,649 samples fall inside a group of
  // three, so the carry has to cross blocks, and the empty block must change nothing.
  for (std::size_t block : {1u, 2u, 441u, 0u, 5u, 1'200u, 1'351u}) {
    write_them_audio(*file, std::span(input).subspan(at, block));
    at += block;
  }
  ASSERT_EQ(at, input.size());
  close_them_audio(*file);
  const auto written = samples_of(read_file(dir / "7-1.pcm"));
  const auto whole = recognition::resample_24k_to_16k(input);
  ASSERT_EQ(written.size(), 2'000u);
  // One step of tolerance covers the rounding from float to a 16-bit integer.
  for (std::size_t i = 0; i < whole.size(); ++i)
    ASSERT_NEAR(written[i], whole[i] * 32'768.0f, 1.0) << i;
}

TEST(ThemAudio, DroppingAnOpenFileWritesWhatItBuffered) {
  TempDir dir;
  const auto input = ramp(300);
  {
    auto file = open_them_audio_file(dir / "9-1.pcm");
    ASSERT_TRUE(file);
    write_them_audio(*file, input);
    auto moved = std::move(*file); // the buffer moves with the writer
  }
  // No close call was made, so the bytes reach the disk only when the moved file is destroyed at
  // the end of the scope above.
  const auto written = samples_of(read_file(dir / "9-1.pcm"));
  const auto expected = recognition::resample_24k_to_16k(input);
  ASSERT_EQ(written.size(), 200u);
  for (std::size_t i = 0; i < written.size(); ++i)
    ASSERT_NEAR(written[i], expected[i] * 32'768.0f, 1.0) << i;
}

TEST(ThemAudio, OpeningTruncatesAnOldFile) {
  TempDir dir;
  tessaly::testing::write_file(dir / "a" / "3-5.pcm", "old bytes");
  auto file = open_them_audio_file(dir / "a" / "3-5.pcm");
  ASSERT_TRUE(file);
  close_them_audio(*file);
  EXPECT_EQ(read_file(dir / "a" / "3-5.pcm"), "");
}

// On Linux /dev/full opens normally and fails writes with a no-space error, so the failure can
// surface only once buffered bytes are flushed. The 40 blocks make 128,000 bytes of output.
TEST(ThemAudio, AFullDiskWarnsOnceAndClosesTheFile) {
  auto file = open_them_audio_file("/dev/full");
  ASSERT_TRUE(file) << file.error();
  tessaly::testing::LogCapture log;
  for (int i = 0; i < 40; ++i)
    write_them_audio(*file, ramp(2'400));
  EXPECT_FALSE(file->writer);
  EXPECT_TRUE(file->carry.empty());
  EXPECT_EQ(log.count("notes: could not keep Them audio for speaker separation: "), 1u)
      << log.all();
}

} // namespace
} // namespace tessaly::recording::audio_store
