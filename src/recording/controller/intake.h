// The audio intake of a recording: the one door through which every block of a stream passes
// on its way to that stream's transcription worker. It refuses blocks while the recording is
// paused or the stream muted, notes non-silent blocks and the stream's peak level, keeps the
// stream on the recording's clock by queueing silence where it fell more than a second behind
// (or behind at all, for the first block of a reopened stream), and queues the block. Blocks are
// mono 16-bit samples at 24 kHz; an empty queued block is a flush marker for the worker.
//
// In a meeting both streams share one echo canceller: the system audio is its reference and the
// microphone block is replaced by the canceller's output, for the worker and for the file.
//
// Lock order: the clock first (held for a whole block), then the echo canceller, a stream's
// level or its Them audio, one at a time. The counters and flags are atomics because the worker and
// the controller use them without the clock.
#pragma once

#include "src/common/channel.h"
#include "src/engine/echo/echo.h"
#include "src/recording/audio_store/them_audio.h"
#include "src/recording/controller/recording_clock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tessaly::recording {

using Block = std::vector<std::int16_t>;

inline constexpr std::uint64_t kSamplesPerMs = 24;
inline constexpr std::uint64_t kSilencePiece = 24'000;

// The largest block level since the last read.
struct StreamLevel {
  std::mutex lock;
  std::optional<float> pending{};
  float last = 0.0f;
};

// What a stream is to the recording's echo canceller.
enum class EchoRole : std::uint8_t { Capture = 0, Render = 1, None = 2 };

// One stream of a recording (0 microphone, 1 system).
struct StreamFeed {
  Sender<Block> queue;
  EchoRole echo_role = EchoRole::None;
  std::shared_ptr<engine::SharedEchoCanceller> echo; // present whenever the role is not None
  std::shared_ptr<std::atomic<std::uint64_t>> queued =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<RecordingClock> clock;
  std::atomic<std::uint64_t> pushed{0}; // the stream's position in 24 kHz samples
  StreamLevel level;
  std::shared_ptr<std::atomic<bool>> speech_heard = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> non_silence{false};
  std::atomic<std::uint64_t> pending_silence{0}; // queued by a Pause, not yet in the file
  std::atomic<bool> muted{false};
  // The system audio kept for the speaker pass, in a meeting that can have one.
  std::shared_ptr<audio_store::ThemAudioSlot> them_audio{};
};

struct Intake {
  bool accepted = false;
  std::uint64_t silence = 0; // silent samples the file gets ahead of the block
  // The echo-cancelled microphone block, which the file stores in place of the one given;
  // empty when the stream has no canceller to capture into.
  Block cleaned{};
};

// The block the recording file keeps for an accepted one: the echo-cancelled microphone block
// when there is one, else the block as given.
std::span<const std::int16_t> stored_block(const Intake &taken,
                                           std::span<const std::int16_t> given);

// A block with its capture instant takes its place on the recording's time line from that
// instant; one that ended before the recording began is refused. Without an instant the block is
// taken as captured now. The first block of a stream just (re)opened is put at its instant
// whatever the lag: the time its device was away becomes silence, so the stream keeps the
// recording's length and what is said after it keeps its time.
Intake push_stream_audio(StreamFeed &feed, std::span<const std::int16_t> block,
                         std::optional<MonoClock::time_point> captured_at = std::nullopt,
                         bool starts_stream = false);
// The caller holds the clock's lock. Queues silence up to `target` samples; the count queued.
std::uint64_t pad_stream_to(StreamFeed &feed, std::uint64_t target);
// Also writes the block (silence included) into the stream's Them audio.
void queue_stream_block(StreamFeed &feed, Block block);

// The status tick's read: the pending peak (kept as last) or the last one; pending empties.
float take_stream_level(StreamLevel &level);
// Root mean square of samples scaled by 1/32768.
float block_rms(std::span<const std::int16_t> block);

} // namespace tessaly::recording
