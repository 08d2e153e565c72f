// Blocks into a stream's worker queue, on the recording's clock.
#include "src/recording/controller/intake.h"

#include <algorithm>
#include <cmath>

namespace tessaly::recording {

float block_rms(std::span<const std::int16_t> block) {
  if (block.empty()) return 0.0f;
  double sum = 0.0;
  for (const auto sample : block) {
    const double x = static_cast<double>(sample) / 32768.0;
    sum += x * x;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(block.size())));
}

float take_stream_level(StreamLevel &level) {
  std::lock_guard lock(level.lock);
  if (level.pending) level.last = *std::exchange(level.pending, std::nullopt);
  return level.last;
}

void queue_stream_block(StreamFeed &feed, Block block) {
  if (feed.them_audio) audio_store::write_them_audio(*feed.them_audio, block);
  feed.queued->fetch_add(block.size());
  // A worker that has ended drops what it is sent.
  (void)feed.queue.send(std::move(block));
}

std::uint64_t pad_stream_to(StreamFeed &feed, std::uint64_t target) {
  const std::uint64_t pushed = feed.pushed.load();
  const std::uint64_t count = target > pushed ? target - pushed : 0;
  for (std::uint64_t left = count; left > 0;) {
    const std::uint64_t piece = std::min(left, kSilencePiece);
    queue_stream_block(feed, Block(piece, 0));
    left -= piece;
  }
  feed.pushed.fetch_add(count);
  return count;
}

Intake push_stream_audio(StreamFeed &feed, std::span<const std::int16_t> block,
                         std::optional<MonoClock::time_point> captured_at, bool starts_stream) {
  std::lock_guard clock_lock(feed.clock->lock);
  if (block.empty() || feed.clock->paused_at || feed.muted.load()) return {};
  // Heard while the start still waited (for the speech model, say): it ended no later than the
  // recording's first instant, so it has no place on its time line.
  if (captured_at && *captured_at <= feed.clock->started) return {};
  if (std::any_of(block.begin(), block.end(), [](std::int16_t s) { return s != 0; }))
    feed.non_silence.store(true);

  Intake taken{.accepted = true};
  if (feed.echo && feed.echo_role == EchoRole::Capture) {
    std::lock_guard echo_lock(feed.echo->lock);
    taken.cleaned = engine::echo_process_capture(feed.echo->canceller, block);
    block = taken.cleaned;
  } else if (feed.echo && feed.echo_role == EchoRole::Render) {
    std::lock_guard echo_lock(feed.echo->lock);
    (void)engine::echo_push_render(feed.echo->canceller, block);
  }

  const float rms = block_rms(block);
  {
    std::lock_guard level_lock(feed.level.lock);
    feed.level.pending = feed.level.pending ? std::max(*feed.level.pending, rms) : rms;
  }

  const std::uint64_t n = block.size();
  const std::uint64_t expected =
      (captured_at ? active_ms_at(*feed.clock, *captured_at) : active_ms_locked(*feed.clock)) *
      kSamplesPerMs;
  taken.silence = feed.pending_silence.exchange(0);
  // Blocks of a running stream arrive a little late and unevenly, so only a lag of more than a
  // second is silence; a reopened stream's first block knows where it belongs.
  const std::uint64_t slack = starts_stream && captured_at ? 0 : kSilencePiece;
  if (expected > feed.pushed.load() + n + slack) taken.silence += pad_stream_to(feed, expected - n);
  feed.pushed.fetch_add(n);
  queue_stream_block(feed, Block(block.begin(), block.end()));
  return taken;
}

std::span<const std::int16_t> stored_block(const Intake &taken,
                                           std::span<const std::int16_t> given) {
  return taken.cleaned.empty() ? given : std::span<const std::int16_t>(taken.cleaned);
}

} // namespace tessaly::recording
