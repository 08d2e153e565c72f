// Speed of the transducer's decoder and joint at the real model's sizes: the generated model's
// prediction network (two recurrent layers of 640) and joint network (1024 encoder features,
// 8193 tokens plus 5 durations) driven by the greedy decoder over speech-like token traffic, one
// token in most frames, some silence. The preprocessor and the encoder are cheap stand-ins that
// only carry the token codes through, so the figure is the decoder's and the joint's share of
// the real-time budget, not the real model's real-time factor.
#include "speech/onnx/parakeet.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace tessaly::speech;

// One encoder frame (1280 samples) per code: token id, emissions, no tie partner.
std::vector<float> token_traffic(std::size_t frames) {
  std::vector<float> samples(1120, 0.0f); // aligns frames after the 250 ms lead-in
  for (std::size_t f = 0; f < frames; ++f) {
    const bool silent = f % 4 == 3;
    const float token = static_cast<float>((f * 37) % 8192);
    samples.insert(samples.end(), 160, silent ? 0.0f : token);
    samples.insert(samples.end(), 160, silent ? 0.0f : 1.0f + static_cast<float>(f % 5 == 0));
    samples.insert(samples.end(), 960, 0.0f);
  }
  return samples;
}

void BM_TransducerDecoderJointRealSize(benchmark::State &state) {
  set_onnx_accelerator(Accelerator::Cpu);
  static auto model = load_parakeet(std::filesystem::path(TESSALY_TRANSDUCER_BENCH_MODELS) / "int8",
                                    Quantization::Int8);
  if (!model) {
    state.SkipWithError(format_transcribe_error(model.error()).c_str());
    return;
  }
  const auto seconds = static_cast<double>(state.range(0));
  const auto samples = token_traffic(static_cast<std::size_t>(seconds / 0.08));
  double busy = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = parakeet_transcribe(*model, samples, TimingUnit::Sentence);
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(result);
  }
  const auto audio = static_cast<double>(samples.size()) / 16000.0;
  state.counters["decoder_joint_rtf"] = busy / (audio * static_cast<double>(state.iterations()));
  state.counters["audio_s"] = audio;
}
BENCHMARK(BM_TransducerDecoderJointRealSize)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace
