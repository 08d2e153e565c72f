// The recording file's cost on the capture paths: one second of both streams mixed, encoded
// and paged (written to /dev/null), in the block sizes the captures deliver, and the same with
// the system stream silent so the microphone is written alone 2 s behind (the longest pending
// buffer). Reported as seconds of audio handled per second of CPU. The two streams' figure has
// its anchor in the same run: the same audio in the same frames mixed, encoded and paged
// straight through libopus and libogg.
#include "bench/bare_opus.h"
#include "bench/ratio.h"
#include "src/recording/audio_store/recording_file.h"
#include "src/recording/audio_store/them_audio.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tessaly::recording::audio_store {
namespace {

std::vector<std::int16_t> voice_like(std::size_t count) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / kRecordingRate;
    out[i] = static_cast<std::int16_t>(6000 * std::sin(2 * std::numbers::pi * 140 * t) +
                                       2000 * std::sin(2 * std::numbers::pi * 420 * t));
  }
  return out;
}

void feed_second(RecordingFile &file, const std::vector<std::int16_t> &audio, bool system) {
  for (std::size_t at = 0; at < kRecordingRate; at += 1'200)
    mix_into_recording(file, MixStream::Mic, std::span(audio).subspan(at, 1'200));
  if (!system) return;
  for (std::size_t at = 0; at + 480 <= kRecordingRate; at += 480)
    mix_into_recording(file, MixStream::System, std::span(audio).subspan(at, 480));
}

void run(benchmark::State &state, bool system) {
  auto file = start_recording_file("/dev/null");
  if (!file) {
    state.SkipWithError(file.error().c_str());
    return;
  }
  const auto audio = voice_like(kRecordingRate);
  for (auto _ : state)
    feed_second(*file, audio, system);
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MixTwoStreamsOneSecond(benchmark::State &state) {
  run(state, true);
}
BENCHMARK(BM_MixTwoStreamsOneSecond)->Unit(benchmark::kMicrosecond);

void BM_BareOpusOggTwoStreamsOneSecond(benchmark::State &state) {
  bench::BareOggOpus file("/dev/null");
  const auto audio = voice_like(kRecordingRate);
  const std::span<const std::int16_t> all(audio);
  for (auto _ : state)
    for (std::size_t at = 0; at < kRecordingRate; at += kFrameSamples)
      file.write_frame(all.subspan(at, kFrameSamples), all.subspan(at, kFrameSamples));
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareOpusOggTwoStreamsOneSecond)->Unit(benchmark::kMicrosecond);

void BM_MicrophoneAloneOneSecond(benchmark::State &state) {
  run(state, false);
}
BENCHMARK(BM_MicrophoneAloneOneSecond)->Unit(benchmark::kMicrosecond);

void BM_ThemAudioOneSecond(benchmark::State &state) {
  auto file = open_them_audio_file("/dev/null");
  if (!file) {
    state.SkipWithError(file.error().c_str());
    return;
  }
  const auto audio = voice_like(kRecordingRate);
  for (auto _ : state)
    for (std::size_t at = 0; at + 441 <= kRecordingRate; at += 441)
      write_them_audio(*file, std::span(audio).subspan(at, 441));
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThemAudioOneSecond)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tessaly::recording::audio_store

int main(int argc, char **argv) {
  return tessaly::bench::run_with_ratios(
      argc, argv, {{"BM_MixTwoStreamsOneSecond", "BM_BareOpusOggTwoStreamsOneSecond"}}, 9);
}
