// The recording pipeline's own cost: CPU time (all threads of the process) per second of
// microphone audio for the intake, the real Silero voice-activity detection in the worker and
// the hand-off of speech windows to a recogniser that does nothing, beside the bare VAD loop
// over the same audio. The ratio is the pipeline's overhead over detection alone.
#include "bench/ratio.h"
#include "engine/speech_model.h"
#include "engine/vad.h"
#include "src/notes/controller.h"
#include "src/notes_store/store.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <numbers>
#include <vector>

namespace tessaly::notes {
namespace {

constexpr int kSeconds = 60; // long enough that a recording's start-up work does not count

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Voiced bursts of 2 s between 1 s of quiet, in microphone blocks of 1200 samples.
std::vector<Block> meeting_audio() {
  std::vector<Block> blocks;
  double phase = 0;
  for (int b = 0; b < kSeconds * 20; ++b) {
    Block block(1200, 0);
    const bool voiced = (b / 20) % 3 != 2;
    for (auto &s : block) {
      phase += 2.0 * std::numbers::pi * 150.0 / 24000.0;
      if (voiced)
        s = static_cast<std::int16_t>(6000.0 * std::sin(phase) + 3000.0 * std::sin(2.3 * phase));
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

class SilentModel final : public engine::SpeechModel {
public:
  engine::Engine engine() const override { return engine::Engine::Parakeet; }
  std::span<const std::string_view> languages() const override { return {}; }
  tl::expected<std::vector<engine::SpeechSegment>, speech::TranscribeError>
  transcribe(std::span<const float>, const engine::TranscribeOptions &) override {
    return std::vector<engine::SpeechSegment>{};
  }
};

Result<std::unique_ptr<engine::SpeechDetector>> real_vad() {
  auto vad = engine::load_vad(TESSALY_SILERO_MODEL);
  if (!vad) return fail(speech::format_transcribe_error(vad.error()));
  return std::make_unique<engine::SmoothedVad>(std::move(*vad));
}

void BM_BareVadLoop(benchmark::State &state) {
  const auto blocks = meeting_audio();
  auto vad = real_vad();
  if (!vad) {
    state.SkipWithError(vad.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    const double started = process_cpu_seconds();
    std::vector<float> carry;
    for (const auto &block : blocks) {
      auto samples = engine::resample_24k_to_16k(block);
      carry.insert(carry.end(), samples.begin(), samples.end());
      std::size_t used = 0;
      for (; used + 480 <= carry.size(); used += 480)
        benchmark::DoNotOptimize((*vad)->push_frame(std::span(carry.data() + used, 480)));
      carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(used));
    }
    state.SetIterationTime((process_cpu_seconds() - started) / kSeconds);
  }
}

void BM_RecordingPipeline(benchmark::State &state) {
  const auto blocks = meeting_audio();
  auto model = std::make_shared<SilentModel>();
  auto store = std::make_shared<notes_store::NotesStore>(*notes_store::open_in_memory_notes_db());
  RecorderServices services;
  services.store = store;
  services.ready_engine = [] { return std::optional(engine::Engine::Parakeet); };
  services.speech_model = [model](engine::Engine) -> Result<std::shared_ptr<engine::SpeechModel>> {
    return model;
  };
  services.load_vad = real_vad;
  for (auto _ : state) {
    NotesController controller(services);
    auto [reply, answer] = make_channel<Result<std::int64_t>>();
    controller.handle(commands::notes_msg::Start{std::nullopt, std::move(reply), false});
    if (auto started = answer.try_recv(); !started || !*started) {
      state.SkipWithError("the recording did not start");
      return;
    }
    const double started = process_cpu_seconds();
    for (const auto &block : blocks)
      controller.handle(commands::notes_msg::MicAudio{block, MonoClock::now()});
    auto [stop_reply, stopped] = make_channel<Result<std::int64_t>>();
    controller.handle(commands::notes_msg::Stop{std::move(stop_reply)});
    controller.join_finishers();
    state.SetIterationTime((process_cpu_seconds() - started) / kSeconds);
  }
}

BENCHMARK(BM_BareVadLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_RecordingPipeline)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(3);

} // namespace
} // namespace tessaly::notes

int main(int argc, char **argv) {
  return tessaly::bench::run_with_ratios(argc, argv, {{"BM_RecordingPipeline", "BM_BareVadLoop"}});
}
