// Speaker separation speed. Clustering: 2,160 voice embeddings of 256 values (the one-hour
// case: 720 windows, three local speakers each), eight designed voices with noise, beside the
// plain method (tests/support/plain_clustering.h: a full scan of the matrix before each merge),
// which the tests hold the clustering's labels to. Diarization: one
// hour of designed "Them" audio with the benchmark-size generated models: load, diarize and one
// voice fingerprint per line (about 5 s), as the speaker pass does, beside the same runtime
// calls on the same tensors with the same session options, and the same preparation of the
// embedding runs' inputs (the speech of each window and its features) on the clock. Before the
// timed runs, each side runs once in a child process of its own, which prints its peak resident
// memory (VmHWM).
#include "bench/ratio.h"
#include "src/engine/cluster/clustering.h"
#include "src/engine/diarize/diarize.h"
#include "src/engine/diarize/speaker_features.h"
#include "src/engine/diarize/turns.h"
#include "src/engine/onnx/runtime.h"
#include "tests/support/designed_voices.h"
#include "tests/support/plain_clustering.h"

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tessaly::engine {
namespace {

using Vectors = std::vector<std::vector<float>>;

// Eight random unit directions; each embedding one of them plus noise, normalised, in random
// order. Same-voice embeddings are about 0.7 similar, different voices about 0.
Vectors designed_embeddings() {
  constexpr std::size_t kCount = 2160, kDimension = 256, kVoices = 8;
  std::mt19937 random(2160);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const auto unit = [](std::vector<float> v) {
    float squares = 0.0f;
    for (float x : v)
      squares += x * x;
    for (float &x : v)
      x /= std::sqrt(squares);
    return v;
  };
  Vectors voices(kVoices, std::vector<float>(kDimension));
  for (auto &v : voices) {
    for (float &x : v)
      x = normal(random);
    v = unit(std::move(v));
  }
  Vectors out;
  for (std::size_t i = 0; i < kCount; ++i) {
    std::vector<float> v = voices[random() % kVoices];
    for (float &x : v)
      x += 0.04f * normal(random);
    out.push_back(unit(std::move(v)));
  }
  return out;
}

void BM_ClusterEmbeddings(benchmark::State &state) {
  const Vectors embeddings = designed_embeddings();
  for (auto _ : state)
    benchmark::DoNotOptimize(cluster_embeddings(embeddings, 0.55f));
}
BENCHMARK(BM_ClusterEmbeddings)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PlainClusterEmbeddings(benchmark::State &state) {
  const Vectors embeddings = designed_embeddings();
  for (auto _ : state)
    benchmark::DoNotOptimize(testing::plain_cluster_embeddings(embeddings, 0.55f));
}
BENCHMARK(BM_PlainClusterEmbeddings)->Unit(benchmark::kMillisecond)->Iterations(1);

// One hour of lines: 4.5 s of a designed voice, then 0.5 s of silence.
struct Hour {
  std::vector<float> samples;
  std::vector<std::pair<std::size_t, std::size_t>> lines; // [from, to) samples
};

Hour designed_hour() {
  constexpr std::uint64_t kLineMs = 5000, kHourMs = 3600 * 1000;
  std::mt19937 random(3600);
  std::vector<testing::VoiceSegment> script;
  Hour hour;
  for (std::uint64_t ms = 0; ms < kHourMs; ms += kLineMs) {
    script.push_back({random() % testing::kDesignedVoices, ms, ms + kLineMs - 500});
    hour.lines.emplace_back(ms * 16, (ms + kLineMs - 500) * 16);
  }
  hour.samples = testing::designed_voices(script, kHourMs, 16000);
  return hour;
}

const std::filesystem::path kModels = TESSALY_SPEAKER_BENCH_MODELS;

// What the speaker pass asks of the engine; the number of turns, so nothing is skipped.
std::size_t speaker_pass(const Hour &hour) {
  auto diarizer = load_diarizer(kModels);
  if (!diarizer) throw std::runtime_error(diarizer.error());
  auto result = diarize(*diarizer, hour.samples);
  if (!result) throw std::runtime_error(result.error());
  for (auto [from, to] : hour.lines) {
    auto fingerprint =
        voice_fingerprint(*diarizer, std::span(hour.samples).subspan(from, to - from));
    if (!fingerprint) throw std::runtime_error(fingerprint.error());
  }
  return result->turns.size();
}

// The sessions as open_onnx_session builds them for the CPU.
Ort::Session bare_session(const std::string &name) {
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(static_cast<GraphOptimizationLevel>(3));
  const auto plan = plan_session(static_cast<std::uint8_t>(Accelerator::Cpu), std::nullopt);
  options.SetExecutionMode(plan.sequential ? ORT_SEQUENTIAL : ORT_PARALLEL);
  if (plan.memory_pattern_off) options.DisableMemPattern();
  return Ort::Session(onnx_env(), (kModels / name / "model.onnx").c_str(), options);
}

Ort::Value run(Ort::Session &session, std::vector<float> &data,
               const std::vector<std::int64_t> &shape, const char *input, const char *output) {
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value tensor =
      Ort::Value::CreateTensor<float>(memory, data.data(), data.size(), shape.data(), shape.size());
  return std::move(session.Run(Ort::RunOptions{nullptr}, &input, &tensor, 1, &output, 1).front());
}

// The same runtime calls on the same tensors, with the same preparation of the embedding inputs
// (the speech of each window and its features), all on the clock as the pass has it.
std::size_t bare_runs(const Hour &hour) {
  using namespace diarization;
  Ort::Session segmentation = bare_session(std::string(kSegmentationModel));
  Ort::Session embedding = bare_session(std::string(kEmbeddingModel));
  std::vector<float> buffer(kWindow);
  std::vector<MelMatrix> inputs;
  std::size_t runs = 0;
  const auto embed = [&] {
    for (MelMatrix &features : inputs) {
      benchmark::DoNotOptimize(run(embedding, features.data,
                                   {1, static_cast<std::int64_t>(features.rows), 80}, "features",
                                   "embedding"));
      ++runs;
    }
  };
  for (std::size_t k = 0; k < window_count(hour.samples.size()); ++k) {
    fill_window(hour.samples, k, buffer);
    Ort::Value scores =
        run(segmentation, buffer, {1, 1, static_cast<std::int64_t>(kWindow)}, "waveform", "scores");
    ++runs;
    const auto info = scores.GetTensorTypeAndShapeInfo();
    const float *values = scores.GetTensorData<float>();
    const auto activity =
        activity_table(std::span(values, info.GetElementCount()), info.GetShape());
    inputs.clear();
    for (const auto &column : activity)
      if (static_cast<std::size_t>(std::count(column.begin(), column.end(), true)) >=
          kMinActiveFrames)
        inputs.push_back(speaker_features(active_audio(buffer, column)));
    embed();
  }
  for (auto [from, to] : hour.lines) {
    inputs.clear();
    inputs.push_back(speaker_features(std::span(hour.samples).subspan(from, to - from)));
    embed();
  }
  return runs;
}

const Hour &shared_hour() {
  static const Hour hour = designed_hour();
  return hour;
}

void BM_SpeakerPassHour(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(speaker_pass(shared_hour()));
}
BENCHMARK(BM_SpeakerPassHour)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BareOnnxHour(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(bare_runs(shared_hour()));
}
BENCHMARK(BM_BareOnnxHour)->Unit(benchmark::kMillisecond)->Iterations(1);

std::string peak_resident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 6));
  return "unknown";
}

// Runs `side` once in a child process and prints the child's peak resident memory.
void print_peak(const char *name, const std::function<void()> &side) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    side();
    std::printf("peak memory of %s (one hour, own process): %s\n", name, peak_resident().c_str());
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

} // namespace
} // namespace tessaly::engine

int main(int argc, char **argv) {
  using namespace tessaly::engine;
  // Before the parent creates the runtime or the hour, so each child starts small; skipped when
  // a filter leaves the hour out.
  bool hour = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--benchmark_filter=", 0) == 0) hour = arg.find("Hour") != std::string::npos;
  }
  if (hour) {
    print_peak("BM_SpeakerPassHour", [] { speaker_pass(designed_hour()); });
    print_peak("BM_BareOnnxHour", [] { bare_runs(designed_hour()); });
  }
  return tessaly::bench::run_with_ratios(argc, argv,
                                         {{"BM_ClusterEmbeddings", "BM_PlainClusterEmbeddings"},
                                          {"BM_SpeakerPassHour", "BM_BareOnnxHour"}},
                                         5, tessaly::bench::Others::None);
}
