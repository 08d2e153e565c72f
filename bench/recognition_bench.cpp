// Speed of the log-mel features and of Whisper transcription, on 30 s of audio. The Whisper
// figures come from generated models with random weights: the test-sized one, and one with the
// shape of the "small" model (made on first run into the build folder, about 500 MB). A random
// model decodes nonsense with whisper.cpp's temperature fall-backs, so its figures are an upper
// bound of what real speech costs at that size.
#include "speech/features/mel.h"
#include "speech/whisper_cpp.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace tessaly::speech {
namespace {

constexpr std::size_t kThirtySeconds = 16000 * 30;

std::vector<float> noise(std::size_t count) {
  std::mt19937 rng(3);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  std::vector<float> samples(count);
  for (float &x : samples)
    x = normal(rng);
  return samples;
}

void BM_LogMelFilterbank30s(benchmark::State &state) {
  const auto samples = noise(kThirtySeconds);
  for (auto _ : state)
    benchmark::DoNotOptimize(log_mel(samples, kSpeakerEmbeddingMel));
  state.SetItemsProcessed(state.iterations() * 2998); // frames
}
BENCHMARK(BM_LogMelFilterbank30s)->Unit(benchmark::kMillisecond);

void BM_LogMelSpectrogram30s(benchmark::State &state) {
  const auto samples = noise(kThirtySeconds);
  MelConfig config{.f_max = std::nullopt,
                   .fbank = false,
                   .n_mels = 80,
                   .win_length = 400,
                   .hop_length = 160,
                   .f_min = 0.0f,
                   .window = WindowKind::Hann};
  for (auto _ : state)
    benchmark::DoNotOptimize(log_mel(samples, config));
}
BENCHMARK(BM_LogMelSpectrogram30s)->Unit(benchmark::kMillisecond);

// Tones changing every quarter second, as in the tests.
std::vector<float> tones(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double frequency = 200.0 + 150.0 * ((i / 4000 * 7) % 12);
    samples[i] = 0.3f * static_cast<float>(std::sin(2 * 3.14159265358979 * frequency * i / 16000));
  }
  return samples;
}

void transcribe_30s(benchmark::State &state, const std::filesystem::path &model) {
  auto engine = load_whisper_default(model);
  if (!engine) {
    state.SkipWithError(format_transcribe_error(engine.error()).c_str());
    return;
  }
  const auto samples = tones(kThirtySeconds);
  for (auto _ : state) {
    auto result = whisper_transcribe_default(*engine, samples, std::string("en"));
    if (!result) state.SkipWithError(format_transcribe_error(result.error()).c_str());
    benchmark::DoNotOptimize(result);
  }
}

void BM_WhisperTestModel30s(benchmark::State &state) {
  transcribe_30s(state, TESSALY_WHISPER_TEST_MODEL);
}
BENCHMARK(BM_WhisperTestModel30s)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WhisperSmallShape30s(benchmark::State &state) {
  const std::filesystem::path model =
      std::filesystem::path(TESSALY_WHISPER_TEST_MODEL).parent_path() /
      "ggml-whisper-small-random.bin";
  if (!std::filesystem::exists(model)) {
    const std::string command = std::string("/usr/bin/python3 ") + TESSALY_WHISPER_GENERATOR +
                                " '" + model.string() + "' --size small";
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("could not generate the small-shaped model");
      return;
    }
  }
  transcribe_30s(state, model);
}
BENCHMARK(BM_WhisperSmallShape30s)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace tessaly::speech
