// The recording's Ogg Opus file: written, read back with libogg and libopus, and the mixing of
// two streams that arrive apart.
#include "src/recording/audio_store/recording_file.h"

#include "tests/support/log_capture.h"
#include "tests/support/ogg_opus.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tessaly::recording::audio_store {
namespace {

using tessaly::testing::OggOpusRead;
using tessaly::testing::read_ogg_opus;
using tessaly::testing::TempDir;

std::vector<std::int16_t> tone(std::size_t count, double hz, double amplitude,
                               std::size_t offset = 0) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<std::int16_t>(
        amplitude * std::sin(2 * std::numbers::pi * hz * double(i + offset) / kRecordingRate));
  return out;
}

// Feeds `total` samples of a tone in blocks of `block`.
void feed(RecordingFile &file, MixStream stream, std::size_t total, std::size_t block, double hz) {
  for (std::size_t done = 0; done < total; done += block) {
    const auto samples = tone(std::min(block, total - done), hz, 8'000, done);
    mix_into_recording(file, stream, samples);
  }
}

double rms(std::span<const std::int16_t> samples) {
  double sum = 0;
  for (auto s : samples)
    sum += double(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

std::uint32_t le(const std::string &bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i)
    value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

TEST(RecordingFile, ReadsBackAsOggOpusOfTheRecordedLength) {
  TempDir dir;
  const auto path = dir / "audio" / "12.opus";
  auto started = start_recording_file(path);
  ASSERT_TRUE(started) << started.error();
  RecordingFile file = std::move(*started);
  const std::uint64_t preskip = file.preskip;
  // 3.37 s of microphone in capture-sized blocks, 2.9 s of system audio in packet-sized ones.
  feed(file, MixStream::Mic, 80'880, 1'200, 440);
  feed(file, MixStream::System, 69'600, 441, 660);
  flush_recording_file(std::move(file));

  OggOpusRead read;
  auto error = read_ogg_opus(path, read);
  ASSERT_FALSE(error) << *error;
  ASSERT_GE(read.pages.size(), 3u);
  // Each header on its own page with granule 0; audio pages after; the last page ends it.
  EXPECT_TRUE(read.pages[0].begins_stream);
  EXPECT_EQ(read.pages[0].packets, 1);
  EXPECT_EQ(read.pages[0].granule, 0);
  EXPECT_EQ(read.pages[1].packets, 1);
  EXPECT_EQ(read.pages[1].granule, 0);
  for (const auto &page : read.pages)
    EXPECT_EQ(page.serial, 1);
  EXPECT_TRUE(read.pages.back().ends_stream);
  EXPECT_EQ(read.pages.back().granule, std::int64_t(80'880 + preskip) * 2);

  EXPECT_EQ(read.head[8], 1);                   // version
  EXPECT_EQ(read.head[9], 1);                   // channels
  EXPECT_EQ(le(read.head, 10, 2), preskip * 2); // pre-skip at 48 kHz
  EXPECT_EQ(le(read.head, 12, 4), 24'000u);     // input rate
  EXPECT_EQ(le(read.head, 16, 2), 0u);          // gain
  EXPECT_EQ(read.head[18], 0);                  // mapping family
  EXPECT_EQ(read.tags, std::string("OpusTags\x07\0\0\0brevant\0\0\0\0", 23));

  // The decoded length is the longer stream's, within one frame; the sound is there.
  EXPECT_NEAR(double(read.pcm.size()), 80'880.0, double(kFrameSamples));
  EXPECT_GT(rms(read.pcm), 2'000.0);
}

TEST(RecordingFile, StopSoonAfterStartStillEndsTheStream) {
  TempDir dir;
  const auto path = dir / "7.opus";
  auto file = start_recording_file(path);
  ASSERT_TRUE(file) << file.error();
  feed(*file, MixStream::Mic, 100, 100, 440);
  const std::uint64_t preskip = file->preskip;
  flush_recording_file(std::move(*file));
  OggOpusRead read;
  ASSERT_FALSE(read_ogg_opus(path, read));
  EXPECT_GE(read.audio_packets, 1);
  EXPECT_TRUE(read.pages.back().ends_stream);
  EXPECT_EQ(read.pages.back().granule, std::int64_t(100 + preskip) * 2);
  EXPECT_EQ(read.pcm.size(), 100u);
}

// Streams that end short of the note (the last blocks still in the sound server, a microphone
// that went quiet) are followed by silence up to the note's length; a longer stream is kept.
TEST(RecordingFile, FlushFillsOutToTheNotesLength) {
  struct Case {
    std::size_t mic;
    std::size_t system;
    std::uint64_t note;
    std::uint64_t expected;
  };
  for (const Case c : {Case{41'130 * 24, 40'000 * 24, 42'020 * 24, 42'020 * 24},
                       Case{24'000, 0, 36'000, 36'000}, Case{24'000, 0, 12'000, 24'000}}) {
    TempDir dir;
    const auto path = dir / "9.opus";
    auto file = start_recording_file(path);
    ASSERT_TRUE(file) << file.error();
    feed(*file, MixStream::Mic, c.mic, 1'200, 440);
    feed(*file, MixStream::System, c.system, 441, 660);
    const std::uint64_t preskip = file->preskip;
    flush_recording_file(std::move(*file), c.note);
    OggOpusRead read;
    auto error = read_ogg_opus(path, read);
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(read.pages.back().granule, std::int64_t(c.expected + preskip) * 2) << c.note;
    EXPECT_EQ(read.pcm.size(), c.expected) << c.note;
  }
}

TEST(RecordingFile, MixesWhenBothStreamsHoldAFrameOrOneLeadsByTwoSeconds) {
  struct Case {
    const char *name;
    std::size_t mic, system; // samples fed to each stream, in one block
    std::uint64_t position;  // samples written after that
    std::size_t mic_left, system_left;
  };
  const Case cases[] = {
      {"under a frame on each", 479, 479, 0, 479, 0 + 479},
      {"a frame on each", 480, 500, 480, 0, 20},
      {"microphone alone for 2 s", 48'000, 0, 0, 48'000, 0},
      {"microphone alone past 2 s", 48'480, 0, 480, 48'000, 0},
      {"microphone alone for 3 s", 72'000, 0, 24'000, 48'000, 0},
      {"both for 1 s, system ahead", 24'000, 24'100, 24'000, 0, 100},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto file = start_recording_file(dir / "mix.opus");
    ASSERT_TRUE(file);
    mix_into_recording(*file, MixStream::Mic, tone(c.mic, 440, 1000));
    mix_into_recording(*file, MixStream::System, tone(c.system, 660, 1000));
    EXPECT_EQ(file->position, c.position);
    EXPECT_EQ(file->pending[0].size(), c.mic_left);
    EXPECT_EQ(file->pending[1].size(), c.system_left);
  }
}

TEST(RecordingFile, LateSystemAudioIsKeptInStepByItsLeadingSilence) {
  TempDir dir;
  RecordingFileSlot slot;
  slot.file = *start_recording_file(dir / "late.opus");
  // Three seconds of microphone alone: the file trails it by 2 s.
  mix_block_into_slot(slot, MixStream::Mic, 0, tone(72'000, 440, 1000));
  ASSERT_EQ(slot.file->position, 24'000u);
  // The loopback starts: the intake's silence brings the stream to the clock, then audio.
  const auto system = tone(2'400, 660, 1000);
  mix_block_into_slot(slot, MixStream::System, 72'000, system);
  EXPECT_EQ(slot.file->received[1], 74'400u);
  // Silence for time already written was dropped; the rest lines up with the microphone.
  EXPECT_EQ(slot.file->pending[0].size() + slot.file->position, 72'000u);
  EXPECT_EQ(slot.file->pending[1].size() + slot.file->position, 74'400u);
  // Without the silence the whole block would count as already written.
  RecordingFileSlot bare;
  bare.file = *start_recording_file(dir / "bare.opus");
  mix_block_into_slot(bare, MixStream::Mic, 0, tone(72'000, 440, 1000));
  mix_block_into_slot(bare, MixStream::System, 0, system);
  EXPECT_TRUE(bare.file->pending[1].empty());
}

TEST(RecordingFile, LoudStreamsClipInsteadOfWrapping) {
  TempDir dir;
  auto file = start_recording_file(dir / "loud.opus");
  ASSERT_TRUE(file);
  file->pending[0] = {30'000, -30'000, 100, 5};
  file->pending[1] = {30'000, -30'000, -100};
  const auto frame = take_mixed_frame(*file);
  EXPECT_EQ(frame[0], 32'767);
  EXPECT_EQ(frame[1], -32'768);
  EXPECT_EQ(frame[2], 0);
  EXPECT_EQ(frame[3], 5);
  EXPECT_EQ(frame[4], 0);
  EXPECT_TRUE(file->pending[0].empty());
  EXPECT_TRUE(file->pending[1].empty());
}

TEST(RecordingFile, SlotStartsOnlyWithKeepAudioAndTakesTheNextFreeName) {
  TempDir dir;
  AudioStore store;
  store.folder = dir / "audio";
  RecordingFileSlot slot;
  EXPECT_FALSE(start_recording_audio(slot, store, 12));
  EXPECT_FALSE(slot.file);
  EXPECT_FALSE(std::filesystem::exists(store.folder));

  store.keep = true;
  EXPECT_EQ(start_recording_audio(slot, store, 12), store.folder / "12.opus");
  ASSERT_TRUE(finish_recording_slot(slot));
  EXPECT_FALSE(finish_recording_slot(slot)); // already empty: nothing to flush
  EXPECT_EQ(start_recording_audio(slot, store, 12), store.folder / "12-2.opus");
  ASSERT_TRUE(finish_recording_slot(slot));
  EXPECT_EQ(recording_file_path(store.folder, 12), store.folder / "12-3.opus");
  EXPECT_EQ(recording_file_path(store.folder, 1), store.folder / "1.opus");
  OggOpusRead read;
  EXPECT_FALSE(read_ogg_opus(store.folder / "12-2.opus", read));
}

TEST(RecordingFile, AFileThatCannotBeStartedLeavesTheSlotEmpty) {
  TempDir dir;
  tessaly::testing::write_file(dir / "blocked", "a file where the folder should be");
  AudioStore store;
  store.folder = dir / "blocked" / "audio";
  store.keep = true;
  RecordingFileSlot slot;
  tessaly::testing::LogCapture log;
  EXPECT_FALSE(start_recording_audio(slot, store, 3));
  EXPECT_FALSE(slot.file);
  EXPECT_TRUE(log.contains("audio: could not start ")) << log.all();
  // Blocks for an empty slot are ignored.
  mix_block_into_slot(slot, MixStream::Mic, 10, tone(1'200, 440, 1000));
}

TEST(RecordingFile, AFullDiskIsLoggedAndTheRecordingGoesOn) {
  // A device that refuses every write; the headers still fit the file's buffer.
  auto file = start_recording_file("/dev/full");
  ASSERT_TRUE(file) << file.error();
  tessaly::testing::LogCapture log;
  feed(*file, MixStream::Mic, 240'000, 1'200, 440);
  feed(*file, MixStream::System, 240'000, 1'200, 440);
  EXPECT_EQ(file->position, 240'000u);
  flush_recording_file(std::move(*file));
  EXPECT_TRUE(log.contains("audio: write failed: ")) << log.all();
}

} // namespace
} // namespace tessaly::recording::audio_store
