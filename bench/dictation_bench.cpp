// A dictation from the press to the finished text: a 5 s utterance delivered to the controller
// in 50 ms blocks at 48 kHz, the release, and the finishing up to the text handed to the paste,
// with a recogniser that spends a fixed 150 ms on every call. Beside it the same recogniser on
// the same 5 s of 16 kHz audio alone; the ratio is our own overhead (the goal is at most 1.2).
// The same press with the local polish on (tidying, snippet keys over a list of snippets, the
// style of a work chat) is set beside the recogniser too: that goal is at most 1.05.
#include "bench/ratio.h"
#include "src/dictation/controller/controller.h"
#include "src/dictation/polish/local_polish.h"
#include "src/dictation/style/style.h"
#include "tests/support/scripted_speech.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace tessaly::dictation {
namespace {

using namespace std::chrono_literals;
namespace ev = dictation::dictation_event;

constexpr auto kCost = 150ms;
constexpr std::uint32_t kRate = 48'000;

std::vector<std::int16_t> block(std::size_t index) {
  std::vector<std::int16_t> samples(kRate / 20);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(
        6000 * std::sin(0.05 * static_cast<double>(index * samples.size() + i)));
  return samples;
}

// Heard with what the tidying takes out: fillers, «you know», a self-correction, a doubled word.
constexpr const char *kHeardToPolish =
    "um, so the the meeting moved to Thursday, I mean Friday, you know, at noon. uh we will "
    "send the notes, the slides and the budget to everyone before the meeting, I mean after it.";

void press_to_text(benchmark::State &state, bool local_polish) {
  auto model = std::make_shared<testing::ScriptedSpeechModel>();
  model->set_cost(kCost);
  model->set_fallback(local_polish ? kHeardToPolish : "the meeting moved to Thursday.");
  std::vector<std::vector<std::int16_t>> blocks;
  for (std::size_t i = 0; i < 100; ++i) // 5 s
    blocks.push_back(block(i));

  std::string pasted;
  // The controller's own clock moves 50 ms with every block, as the speech would.
  auto spoken = std::make_shared<Clock::time_point>(Clock::now());
  ControllerDeps deps;
  deps.now = [spoken] { return *spoken; };
  deps.open_mic = [](std::string_view) -> std::optional<devices::mic_choice::DictationMic> {
    return devices::mic_choice::DictationMic{.stream = nullptr,
                                             .name = "Bench mic",
                                             .devices = {},
                                             .failed = std::make_shared<std::atomic<bool>>(false),
                                             .rate = kRate,
                                             .transport =
                                                 devices::mic_choice::MicTransport::BuiltIn};
  };
  deps.load_model = [model](engine::Engine)
      -> tl::expected<std::shared_ptr<recognition::SpeechModel>, engine::TranscribeError> {
    return model;
  };
  deps.finish.focus_may_be_password = [] { return false; };
  deps.finish.foreground_exe_name = [local_polish] {
    return std::optional<std::string>(local_polish ? "slack" : "gedit");
  };
  deps.finish.text_before_caret = [] { return std::optional<std::string>("Notes:"); };
  deps.finish.paste_text = [&pasted](const std::string &text) {
    pasted = text;
    return true;
  };
  if (local_polish) polish::use_local_polish(deps.finish);
  DictationController controller = make_dictation_controller(std::move(deps));
  handle_dictation_event(controller, ev::VoiceReady{0});
  handle_dictation_event(controller, ev::AuthChanged{});
  if (local_polish) {
    nlohmann::json snippets = nlohmann::json::array();
    for (int i = 0; i < 50; ++i)
      snippets.push_back(
          {{"trigger", "my signature " + std::to_string(i)}, {"text", "Kind regards"}});
    handle_dictation_event(controller, ev::SetSnippets{snippets});
    handle_dictation_event(controller,
                           ev::SetStyles{style::styles_to_json(
                               {style::DictationStyle::Casual, style::DictationStyle::Casual,
                                style::DictationStyle::Formal, style::DictationStyle::NotSet})});
  }

  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    handle_dictation_event(controller, ev::ShortcutDown{});
    for (const auto &samples : blocks) {
      *spoken += 50ms;
      handle_dictation_event(controller, ev::MicAudio{samples});
    }
    handle_dictation_event(controller, ev::ShortcutUp{});
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (pasted.empty()) state.SkipWithError("nothing was pasted");
    if (local_polish && pasted.find("I mean") != std::string::npos)
      state.SkipWithError("the text was not tidied");
    pasted.clear();
    *spoken += 1s; // the next press is a new one, not a second tap
  }
}

void BM_PressToText(benchmark::State &state) {
  press_to_text(state, false);
}

void BM_PressToPolishedText(benchmark::State &state) {
  press_to_text(state, true);
}

void BM_RecogniserAlone(benchmark::State &state) {
  testing::ScriptedSpeechModel model;
  model.set_cost(kCost);
  model.set_fallback("the meeting moved to Thursday.");
  const std::vector<float> audio(5 * 16'000, 0.1f);
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(model.transcribe(audio, recognition::TranscribeOptions{}));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
}

BENCHMARK(BM_PressToText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PressToPolishedText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RecogniserAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace tessaly::dictation

int main(int argc, char **argv) {
  return tessaly::bench::run_with_ratios(
      argc, argv,
      {{"BM_PressToText", "BM_RecogniserAlone"}, {"BM_PressToPolishedText", "BM_RecogniserAlone"}},
      5, tessaly::bench::Others::None);
}
