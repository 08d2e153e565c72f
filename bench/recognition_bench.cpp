// Speed of the log-mel features and of Whisper transcription, on 30 s of audio. Each Whisper
// figure has its anchor in the same run: the same model file, audio, threads, language and
// beam search handed straight to whisper.cpp's own API, each side loading its model before the
// clock starts and keeping one decoding state for all its calls, as the back-end does. The
// models are generated with random weights: the test-sized one (in the build folder), and one
// with the shape of the "small" model (about 500 MB, made in a temporary folder that goes when
// the program ends; see main). A random model decodes nonsense with whisper.cpp's temperature
// fall-backs, so its figures are an upper bound of what real speech costs at that size.
#include "bench/ratio.h"
#include "src/engine/features/mel.h"
#include "src/recognition/whisper_cpp.h"
#include "src/recognition/whisper_cpp/backends.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>

namespace tessaly::recognition {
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
    benchmark::DoNotOptimize(engine::log_mel(samples, engine::kSpeakerEmbeddingMel));
  state.SetItemsProcessed(state.iterations() * 2998); // frames
}
BENCHMARK(BM_LogMelFilterbank30s)->Unit(benchmark::kMillisecond);

void BM_LogMelSpectrogram30s(benchmark::State &state) {
  const auto samples = noise(kThirtySeconds);
  engine::MelConfig config{.f_max = std::nullopt,
                           .fbank = false,
                           .n_mels = 80,
                           .win_length = 400,
                           .hop_length = 160,
                           .f_min = 0.0f,
                           .window = engine::WindowKind::Hann};
  for (auto _ : state)
    benchmark::DoNotOptimize(engine::log_mel(samples, config));
}
BENCHMARK(BM_LogMelSpectrogram30s)->Unit(benchmark::kMillisecond);

// 30 s of espeak-ng speech at 16 kHz: the same samples for both sides.
const std::vector<float> &speech_30s() {
  static const std::vector<float> samples = [] {
    const std::string text =
        "The meeting starts with the budget for next year. We agreed to ship the release on "
        "Friday, and the numbers from the last quarter look better than we hoped. Then we "
        "talked about hiring two more people for the support team before the summer. ";
    std::vector<float> out;
    const auto spoken = testing::to_float(testing::speak(text, 16000).samples);
    while (out.size() < kThirtySeconds)
      out.insert(out.end(), spoken.begin(), spoken.end());
    out.resize(kThirtySeconds);
    return out;
  }();
  return samples;
}

// The small-shaped model, generated once per run into a temporary folder.
std::optional<std::filesystem::path> small_shaped_model() {
  static testing::TempDir folder;
  static const std::optional<std::filesystem::path> model =
      []() -> std::optional<std::filesystem::path> {
    const auto file = folder / "ggml-whisper-small-random.bin";
    const std::string command = std::string("/usr/bin/python3 ") + TESSALY_WHISPER_GENERATOR +
                                " '" + file.string() + "' --size small";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return file;
  }();
  return model;
}

void ours_30s(benchmark::State &state, const std::filesystem::path &model) {
  auto engine = load_whisper_default(model);
  if (!engine) {
    state.SkipWithError(engine::format_transcribe_error(engine.error()).c_str());
    return;
  }
  const auto &samples = speech_30s();
  for (auto _ : state) {
    auto result = whisper_transcribe_default(*engine, samples, std::string("en"));
    if (!result) state.SkipWithError(engine::format_transcribe_error(result.error()).c_str());
    benchmark::DoNotOptimize(result);
  }
}

// whisper.cpp alone: what our back-end asks of it on this machine (no GPU device, flash
// attention, the library's default thread count) and our decoding settings, written out here.
void bare_30s(benchmark::State &state, const std::filesystem::path &model) {
  // ggml's CPU module for this processor, loaded once in the process as any program over a
  // ggml built with run-time CPU variants must: both sides compute with the same one.
  if (const Status backends = load_ggml_backends(); !backends) {
    state.SkipWithError(backends.error().message.c_str());
    return;
  }
  whisper_context_params context_params = whisper_context_default_params();
  context_params.flash_attn = true;
  std::unique_ptr<whisper_context, decltype(&whisper_free)> context(
      whisper_init_from_file_with_params_no_state(model.c_str(), context_params), whisper_free);
  std::unique_ptr<whisper_state, decltype(&whisper_free_state)> decoding(
      context ? whisper_init_state(context.get()) : nullptr, whisper_free_state);
  if (!decoding) {
    state.SkipWithError("whisper.cpp could not load the model");
    return;
  }
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  params.beam_search.beam_size = 3;
  params.beam_search.patience = -1.0f;
  params.language = "en";
  params.no_speech_thold = 0.2f;
  params.suppress_blank = true;
  params.suppress_nst = true;
  params.print_special = params.print_progress = params.print_realtime = params.print_timestamps =
      false;
  const auto &samples = speech_30s();
  for (auto _ : state) {
    if (whisper_full_with_state(context.get(), decoding.get(), params, samples.data(),
                                static_cast<int>(samples.size())) != 0)
      state.SkipWithError("whisper.cpp transcription failed");
    std::string text;
    for (int i = 0; i < whisper_full_n_segments_from_state(decoding.get()); ++i)
      text += whisper_full_get_segment_text_from_state(decoding.get(), i);
    benchmark::DoNotOptimize(text);
  }
}

void BM_WhisperTestModel30s(benchmark::State &state) {
  ours_30s(state, TESSALY_WHISPER_TEST_MODEL);
}
void BM_BareWhisperTestModel30s(benchmark::State &state) {
  bare_30s(state, TESSALY_WHISPER_TEST_MODEL);
}
BENCHMARK(BM_WhisperTestModel30s)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareWhisperTestModel30s)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WhisperSmallShape30s(benchmark::State &state) {
  if (const auto model = small_shaped_model()) return ours_30s(state, *model);
  state.SkipWithError("could not generate the small-shaped model");
}
void BM_BareWhisperSmallShape30s(benchmark::State &state) {
  if (const auto model = small_shaped_model()) return bare_30s(state, *model);
  state.SkipWithError("could not generate the small-shaped model");
}

} // namespace
} // namespace tessaly::recognition

// The small-shaped pair takes many minutes (a random model decodes to the token limit at every
// temperature): it runs only when TESSALY_BENCH_WHISPER_SMALL is set.
int main(int argc, char **argv) {
  using namespace tessaly::engine;
  using namespace tessaly::recognition;
  // Which of ggml's CPU variants this run computes with.
  if (const tessaly::Status backends = load_ggml_backends(); backends)
    std::printf("%s\n", whisper_print_system_info());
  if (std::getenv("TESSALY_BENCH_WHISPER_SMALL") != nullptr)
    for (auto [name, function] :
         {std::pair{"BM_WhisperSmallShape30s", &BM_WhisperSmallShape30s},
          std::pair{"BM_BareWhisperSmallShape30s", &BM_BareWhisperSmallShape30s}})
      benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kSecond)->Iterations(1);
  return tessaly::bench::run_with_ratios(
      argc, argv,
      {{"BM_WhisperTestModel30s", "BM_BareWhisperTestModel30s"},
       {"BM_WhisperSmallShape30s", "BM_BareWhisperSmallShape30s"}},
      5);
}
