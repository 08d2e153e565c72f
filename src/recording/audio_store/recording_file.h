// The recording's audio file: the microphone and the system audio mixed into one mono Opus
// stream in an Ogg container (RFC 7845), 24,000 samples per second, voice mode at 24,000 bit/s,
// one 20 ms frame (480 samples) per Ogg packet.
//
// The two streams arrive on their own threads and in their own block sizes, so each is
// buffered until both hold audio for the same stretch of time. When one stream stops
// delivering (no system audio outside a call, a muted microphone), the other is written alone
// once it leads by 2 s, and the late stream's audio for time already written is dropped: the
// file stays in real time. Callers pass the silence the intake put into a stream ahead of a
// block before the block itself, so every stream's count of received samples follows its own
// time line. At the end the pending audio is flushed, silence fills it out to the note's length
// (a stream still in the sound server's buffers, or one that stopped delivering, ends short of
// it), and the last packet carries the granule that trims the padding of the last frame on
// playback.
//
// The file has no lock of its own: it lives in a `RecordingFileSlot`, whose lock the recording
// controller (microphone) and the loopback capture (system audio) share with the final flush.
#pragma once

#include "src/common/result.h"
#include "src/recording/audio_store/audio_store.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct OpusEncoder; // libopus

namespace tessaly::recording::audio_store {

inline constexpr std::uint32_t kRecordingRate = 24'000;
inline constexpr std::size_t kFrameSamples = 480;         // 20 ms at 24 kHz
inline constexpr std::size_t kMaxPacketBytes = 4'000;     // one encoded frame at most
inline constexpr std::size_t kStreamLeadSamples = 48'000; // 2 s: one stream written alone
inline constexpr std::int32_t kRecordingBitrate = 24'000; // bit/s
inline constexpr std::uint32_t kRecordingSerial = 1;      // the one logical Ogg stream
inline constexpr std::size_t kFileBufferBytes = 8'192;

enum class MixStream : std::uint8_t { Mic = 0, System = 1 };

struct OggFileWriter; // the Ogg page writer over the buffered file
struct OpusEncoderDeleter {
  void operator()(::OpusEncoder *encoder) const;
};
struct OggFileWriterDeleter {
  void operator()(OggFileWriter *writer) const;
};

struct RecordingFile {
  std::filesystem::path path{};
  std::unique_ptr<OggFileWriter, OggFileWriterDeleter> writer{};
  std::unique_ptr<::OpusEncoder, OpusEncoderDeleter> encoder{};
  std::array<std::vector<std::int16_t>, 2> pending{}; // received, not yet mixed
  std::array<std::uint64_t, 2> received{};            // per stream since the file began
  std::uint64_t position = 0;                         // samples written (480 per frame)
  std::uint64_t preskip = 0;                          // encoder look-ahead, 24 kHz samples
  std::uint64_t length_at_least = 0;                  // the note's length, set at the flush
};

// Empty when the audio is not kept or the file could not be started.
struct RecordingFileSlot {
  std::mutex lock;
  std::optional<RecordingFile> file;
};

// Creates the folder, the encoder and the file (truncating it) and writes the two header
// pages. The error text names what failed.
Result<RecordingFile, std::string> start_recording_file(const std::filesystem::path &path);

// The start of a recording's audio: with the store's "keepAudio" switch on, starts the file
// under the note's next free name and puts it into the slot; a failure is logged ("audio:
// could not start {path}: {error}") and the slot stays empty. Gives the file's path when one
// was started.
std::optional<std::filesystem::path>
start_recording_audio(RecordingFileSlot &slot, const AudioStore &store, std::int64_t note_id);

// Appends a block of one stream and writes every frame that can be mixed. The caller holds the
// slot's lock.
void mix_into_recording(RecordingFile &file, MixStream stream,
                        std::span<const std::int16_t> samples);

// The next frame: up to 480 samples from the front of each stream's pending audio, added with
// saturation (a lagging stream's samples land at the frame's start), zeros after them.
std::array<std::int16_t, kFrameSamples> take_mixed_frame(RecordingFile &file);

// Encodes one frame of 480 samples and writes it as one packet; failures are logged ("audio:
// encode failed: {}", "audio: write failed: {}") and the recording goes on.
void write_recording_frame(RecordingFile &file, std::span<const std::int16_t, kFrameSamples> frame,
                           bool is_last);

// What both capture paths do with an accepted block: under the slot's lock, when it holds a
// file, the `silence` zero samples the intake added ahead of the block, then the block.
void mix_block_into_slot(RecordingFileSlot &slot, MixStream stream, std::uint64_t silence,
                         std::span<const std::int16_t> block);

// Writes what is pending (at least one frame, the last one ending the Ogg stream with the
// trimming granule), with silence after it up to `length` samples, and closes the file.
void flush_recording_file(RecordingFile file, std::uint64_t length = 0);

// The stop: takes the file out of the slot (system blocks that still arrive find none) and
// flushes it to at least `length` samples. False when the slot was already empty.
bool finish_recording_slot(RecordingFileSlot &slot, std::uint64_t length = 0);

} // namespace tessaly::recording::audio_store
