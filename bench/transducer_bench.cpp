// Speed of the transducer's decoder and joint at the real model's sizes: the generated model's
// prediction network (two recurrent layers of 640) and joint network (1024 encoder features,
// 8193 tokens plus 5 durations) driven by the greedy decoder over speech-like token traffic, one
// token in most frames, some silence. The preprocessor and the encoder are cheap stand-ins that
// only carry the token codes through, so the figure is the decoder's and the joint's share of
// the real-time budget, not the real model's real-time factor. Its anchor in the same run: the
// same model files, session options, lead-in and greedy decoding driven straight through ONNX
// Runtime's C++ API.
#include "bench/ratio.h"
#include "src/recognition/onnx/parakeet.h"

#include <benchmark/benchmark.h>
#include <cpu_provider_factory.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tessaly::engine;
using namespace tessaly::recognition;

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

// What the back-end asks of the runtime on the CPU: optimisation level 3, parallel execution,
// the CPU provider with its arena.
Ort::Session bare_session(Ort::Env &env, const std::filesystem::path &file) {
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(static_cast<GraphOptimizationLevel>(3));
  options.SetExecutionMode(ORT_PARALLEL);
  Ort::ThrowOnError(OrtSessionOptionsAppendExecutionProvider_CPU(options, 1));
  return Ort::Session(env, file.c_str(), options);
}

struct BareTransducer {
  Ort::Env env{ORT_LOGGING_LEVEL_WARNING, "bench"};
  std::filesystem::path dir = std::filesystem::path(TESSALY_TRANSDUCER_BENCH_MODELS) / "int8";
  Ort::Session preprocessor = bare_session(env, dir / "nemo128.onnx");
  Ort::Session encoder = bare_session(env, dir / "encoder-model.int8.onnx");
  Ort::Session decoder = bare_session(env, dir / "decoder_joint-model.int8.onnx");
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::vector<std::string> vocab; // "<blk>" last
  std::array<std::vector<std::int64_t>, 2> state_shapes;

  BareTransducer() {
    std::ifstream file(dir / "vocab.txt");
    for (std::string line; std::getline(file, line);)
      vocab.push_back(line.substr(0, line.rfind(' ')));
    for (std::size_t i = 0; i < 2; ++i) {
      auto shape = decoder.GetInputTypeInfo(3 + i).GetTensorTypeAndShapeInfo().GetShape();
      state_shapes[i] = {shape[0], 1, shape[2]};
    }
  }

  template <class T> Ort::Value over(std::vector<T> &data, const std::vector<std::int64_t> &shape) {
    return Ort::Value::CreateTensor<T>(memory, data.data(), data.size(), shape.data(),
                                       shape.size());
  }

  std::string transcribe(std::span<const float> audio) {
    std::vector<float> samples(4000, 0.0f); // the 250 ms lead-in
    samples.insert(samples.end(), audio.begin(), audio.end());
    std::vector<std::int64_t> length{static_cast<std::int64_t>(samples.size())};
    const std::array<const char *, 2> pre_in{"waveforms", "waveforms_lens"};
    const std::array<const char *, 2> pre_out{"features", "features_lens"};
    std::array<Ort::Value, 2> pre_inputs{over(samples, {1, length[0]}), over(length, {1})};
    auto features = preprocessor.Run(Ort::RunOptions{nullptr}, pre_in.data(), pre_inputs.data(), 2,
                                     pre_out.data(), 2);
    const std::array<const char *, 2> enc_in{"audio_signal", "length"};
    const std::array<const char *, 2> enc_out{"outputs", "encoded_lengths"};
    auto encoded =
        encoder.Run(Ort::RunOptions{nullptr}, enc_in.data(), features.data(), 2, enc_out.data(), 2);
    const auto shape = encoded[0].GetTensorTypeAndShapeInfo().GetShape(); // [1, D, T]
    const auto dim = static_cast<std::size_t>(shape[1]),
               frames = static_cast<std::size_t>(shape[2]);
    const float *by_feature = encoded[0].GetTensorData<float>();
    const auto used = static_cast<std::size_t>(*encoded[1].GetTensorData<std::int64_t>());

    const std::array<const char *, 5> in{"encoder_outputs", "targets", "target_length",
                                         "input_states_1", "input_states_2"};
    const std::array<const char *, 3> out{"outputs", "output_states_1", "output_states_2"};
    std::array<std::vector<float>, 2> states;
    for (std::size_t i = 0; i < 2; ++i)
      states[i].assign(static_cast<std::size_t>(state_shapes[i][0] * state_shapes[i][2]), 0.0f);
    const auto blank = static_cast<std::int32_t>(vocab.size() - 1);
    std::vector<float> frame(dim);
    std::vector<std::int32_t> target{blank}, target_length{1};
    std::string text;
    std::size_t t = 0, emitted = 0;
    while (t < used) {
      for (std::size_t d = 0; d < dim; ++d)
        frame[d] = by_feature[d * frames + t];
      std::array<Ort::Value, 5> inputs{over(frame, {1, static_cast<std::int64_t>(dim), 1}),
                                       over(target, {1, 1}), over(target_length, {1}),
                                       over(states[0], state_shapes[0]),
                                       over(states[1], state_shapes[1])};
      auto outputs =
          decoder.Run(Ort::RunOptions{nullptr}, in.data(), inputs.data(), 5, out.data(), 3);
      const float *scores = outputs[0].GetTensorData<float>();
      const auto best = static_cast<std::int32_t>(
          std::max_element(scores, scores + vocab.size(), std::less_equal<float>()) - scores);
      if (best != blank) {
        for (std::size_t i = 0; i < 2; ++i)
          std::copy_n(outputs[1 + i].GetTensorData<float>(), states[i].size(), states[i].begin());
        target[0] = best;
        text += vocab[static_cast<std::size_t>(best)];
        if (++emitted == 10) ++t, emitted = 0;
      } else {
        ++t, emitted = 0;
      }
    }
    return text;
  }
};

void BM_BareOnnxTransducerRealSize(benchmark::State &state) {
  static BareTransducer model;
  const auto samples = token_traffic(static_cast<std::size_t>(state.range(0) / 0.08));
  for (auto _ : state)
    benchmark::DoNotOptimize(model.transcribe(samples));
}
BENCHMARK(BM_BareOnnxTransducerRealSize)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  return tessaly::bench::run_with_ratios(
      argc, argv,
      {{"BM_TransducerDecoderJointRealSize/5", "BM_BareOnnxTransducerRealSize/5"},
       {"BM_TransducerDecoderJointRealSize/20", "BM_BareOnnxTransducerRealSize/20"}},
      5, tessaly::bench::Others::None);
}
