// Engine throughput: Silero VAD frames per second on one thread with the real model, beside a
// bare ONNX Runtime loop over the same frames with the same session options (its anchor), and
// the transcript guard over a one-hour meeting transcript (two streams, about 9,000 words each).
#include "bench/ratio.h"
#include "src/engine/text/guard.h"
#include "src/engine/vad.h"

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tessaly::engine {
namespace {

// Three seconds of a voiced-like signal, a few harmonics with a slow envelope, so the model does
// real work; made before timing and fed frame after frame, over and over.
std::vector<std::vector<float>> voiced_frames() {
  constexpr std::size_t kFrames = 100;
  std::vector<std::vector<float>> frames(kFrames, std::vector<float>(SileroVad::kFrameSize));
  for (std::size_t f = 0; f < kFrames; ++f) {
    for (std::size_t i = 0; i < SileroVad::kFrameSize; ++i) {
      const double t = static_cast<double>(f * SileroVad::kFrameSize + i) / 16000.0;
      frames[f][i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 140 * t) +
                                        0.1 * std::sin(2 * M_PI * 280 * t) *
                                            (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)));
    }
  }
  return frames;
}

void BM_SileroVadFrames(benchmark::State &state) {
  auto vad = load_vad(TESSALY_SILERO_MODEL);
  if (!vad) {
    state.SkipWithError(format_transcribe_error(vad.error()).c_str());
    return;
  }
  const auto frames = voiced_frames();
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vad->push_frame(frames[next]));
    next = (next + 1) % frames.size();
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SileroVadFrames)->Unit(benchmark::kMicrosecond);

// The anchor: the model driven straight through the runtime's C++ API, with what our detector
// sets (graph optimisation level 3, one intra- and one inter-operation thread, no provider
// added), the recurrent state carried from frame to frame and the probability compared.
void BM_BareOnnxSileroFrames(benchmark::State &state) {
  Ort::Env env{ORT_LOGGING_LEVEL_WARNING, "bench"};
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(static_cast<GraphOptimizationLevel>(3));
  options.SetIntraOpNumThreads(1);
  options.SetInterOpNumThreads(1);
  Ort::Session session{env, TESSALY_SILERO_MODEL, options};
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const auto frames = voiced_frames();
  std::array<float, 128> h{}, c{};
  std::int64_t rate = 16000;
  const std::array<std::int64_t, 2> input_shape{1, SileroVad::kFrameSize};
  const std::array<std::int64_t, 3> state_shape{2, 1, 64};
  const std::array<const char *, 4> input_names{"input", "sr", "h", "c"};
  const std::array<const char *, 3> output_names{"output", "hn", "cn"};
  std::size_t next = 0, speech = 0;
  for (auto _ : state) {
    std::array<Ort::Value, 4> inputs{
        Ort::Value::CreateTensor<float>(memory, const_cast<float *>(frames[next].data()),
                                        frames[next].size(), input_shape.data(), 2),
        Ort::Value::CreateTensor<std::int64_t>(memory, &rate, 1, nullptr, 0),
        Ort::Value::CreateTensor<float>(memory, h.data(), h.size(), state_shape.data(), 3),
        Ort::Value::CreateTensor<float>(memory, c.data(), c.size(), state_shape.data(), 3)};
    auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(), 4,
                               output_names.data(), 3);
    std::copy_n(outputs[1].GetTensorData<float>(), h.size(), h.begin());
    std::copy_n(outputs[2].GetTensorData<float>(), c.size(), c.begin());
    speech += *outputs[0].GetTensorData<float>() > 0.3f;
    next = (next + 1) % frames.size();
  }
  benchmark::DoNotOptimize(speech);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareOnnxSileroFrames)->Unit(benchmark::kMicrosecond);

struct Transcript {
  std::vector<TimedLine> mic;
  std::vector<TimedLine> system;
};

// One hour, a line every 4 s per stream, with the faults the guard exists for mixed in.
Transcript one_hour() {
  const std::vector<std::string> pieces = {"so we should ship the release on friday",
                                           "um, the the the numbers look good",
                                           "covid19 cases went down in5 regions",
                                           "It works. then we go to the next item",
                                           "Thanks for watching!",
                                           "yeah",
                                           "we met Dr. smith about the mp3 encoder",
                                           "s s s so the plan is Windows11 first",
                                           "Untertitel im Auftrag des ZDF",
                                           "okay let us move on to the budget",
                                           "I I I think the budget is fine",
                                           "pay$5 for the upgrade and Done.2 items"};
  std::mt19937 random(3);
  Transcript t;
  for (std::int64_t ms = 0; ms < 3600 * 1000; ms += 4000) {
    t.system.push_back({ms, ms + 3500, pieces[random() % pieces.size()]});
    t.mic.push_back({ms + 1500, ms + 5000, pieces[random() % pieces.size()]});
  }
  return t;
}

void BM_GuardOneHourTranscript(benchmark::State &state) {
  const Transcript t = one_hour();
  const std::optional<std::string> language = "en";
  std::size_t kept = 0;
  for (auto _ : state) {
    LineGuard mic_guard, system_guard;
    std::string previous;
    for (std::size_t i = 0; i < t.mic.size(); ++i) {
      for (auto *line : {&t.system[i], &t.mic[i]}) {
        std::string text = dedupe_chunk_overlap(previous, trim_end_marks(line->text), "en");
        text = strip_english_fillers(strip_hallucinations(text, language), language);
        LineGuard &guard = line == &t.mic[i] ? mic_guard : system_guard;
        if (text.empty() || !accept_line(guard, text, 0.9f)) continue;
        previous = text;
        if (line == &t.mic[i]) {
          const auto from = i >= 2 ? i - 2 : 0;
          const auto others =
              std::span(t.system).subspan(from, std::min<std::size_t>(5, t.system.size() - from));
          if (is_echo_of_other_stream({line->start_ms, line->end_ms, text}, others) ||
              is_mic_bleed(1e-3f, 1e-2f))
            continue;
        }
        ++kept;
      }
    }
    benchmark::DoNotOptimize(kept);
  }
  state.counters["lines"] = static_cast<double>(2 * t.mic.size());
}
BENCHMARK(BM_GuardOneHourTranscript)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tessaly::engine

int main(int argc, char **argv) {
  return tessaly::bench::run_with_ratios(argc, argv,
                                         {{"BM_SileroVadFrames", "BM_BareOnnxSileroFrames"}}, 9);
}
