// The recording pipeline's own cost: CPU time (all threads of the process) per second of a
// meeting with both streams, the microphone through the controller and the system audio through
// the loopback sink the recording hands its capture: the intake, the real Silero voice-activity
// detection of each stream in the workers, the hand-off of speech windows to a recogniser that
// does nothing and the recording's audio file written (into a temporary folder that goes at the
// end). Beside it, the bare work: the echo-cancelling module run straight on the two streams'
// 10 ms frames (the system audio as its reference), the same detection loop over the cleaned
// microphone and the system audio, and the same mix encoded and paged straight through libopus
// and libogg into a file there. The ratio is the pipeline's overhead over cancelling, detection
// and encoding alone.
#include "bench/bare_opus.h"
#include "bench/ratio.h"
#include "src/engine/echo/echo.h"
#include "src/engine/vad.h"
#include "src/recognition/speech_model.h"
#include "src/recording/controller/controller.h"
#include "src/store/notes/notes_store.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numbers>
#include <span>
#include <vector>

namespace tessaly::recording {
namespace {

constexpr int kSeconds = 60; // long enough that a recording's start-up work does not count
constexpr std::size_t kMicBlock = 1200;   // the microphone's 50 ms blocks at 24 kHz
constexpr std::size_t kSystemBlock = 480; // the loopback's 20 ms blocks

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Voiced bursts of 2 s between 1 s of quiet at 24 kHz; the other side speaks in another pitch,
// its quiet second a second earlier.
std::vector<std::int16_t> meeting_stream(bool system) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(kSeconds) * 24000, 0);
  double phase = 0;
  const double pitch = system ? 210.0 : 150.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    phase += 2.0 * std::numbers::pi * pitch / 24000.0;
    if ((i / 24000) % 3 != (system ? 1u : 2u))
      samples[i] =
          static_cast<std::int16_t>(6000.0 * std::sin(phase) + 3000.0 * std::sin(2.3 * phase));
  }
  return samples;
}

struct Meeting {
  std::vector<std::int16_t> mic = meeting_stream(false);
  std::vector<std::int16_t> system = meeting_stream(true);
};

std::span<const std::int16_t> piece(const std::vector<std::int16_t> &samples, std::size_t at,
                                    std::size_t count) {
  return std::span(samples).subspan(at, std::min(count, samples.size() - at));
}

class SilentModel final : public recognition::SpeechModel {
public:
  engine::Engine engine() const override { return engine::Engine::Parakeet; }
  std::span<const std::string_view> languages() const override { return {}; }
  tl::expected<std::vector<recognition::SpeechSegment>, engine::TranscribeError>
  transcribe(std::span<const float>, const recognition::TranscribeOptions &) override {
    return std::vector<recognition::SpeechSegment>{};
  }
};

Result<std::unique_ptr<engine::SpeechDetector>> real_vad() {
  auto vad = engine::load_vad(TESSALY_SILERO_MODEL);
  if (!vad) return fail(engine::format_transcribe_error(vad.error()));
  return std::make_unique<engine::SmoothedVad>(std::move(*vad));
}

// Resamples each block to 16 kHz and runs the detector over its whole frames, as a worker does.
struct BareDetection {
  std::unique_ptr<engine::SpeechDetector> vad;
  std::vector<float> carry;
  std::size_t speech = 0;

  void push(std::span<const std::int16_t> block) {
    const auto samples = recognition::resample_24k_to_16k(block);
    carry.insert(carry.end(), samples.begin(), samples.end());
    std::size_t used = 0;
    for (; used + 480 <= carry.size(); used += 480)
      if (auto heard = vad->push_frame(std::span(carry.data() + used, 480)); heard && *heard)
        ++speech;
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(used));
  }
};

void BM_BareDetectionAndFile(benchmark::State &state) {
  const Meeting meeting;
  testing::TempDir folder;
  for (auto _ : state) {
    std::array<BareDetection, 2> streams;
    for (auto &stream : streams) {
      auto vad = real_vad();
      if (!vad) {
        state.SkipWithError(vad.error().message.c_str());
        return;
      }
      stream.vad = std::move(*vad);
    }
    const auto echo = engine::make_echo_processor();
    // The cleaned microphone stream, the file's frames taken from it as they fill.
    std::vector<std::int16_t> cleaned(meeting.mic.size());
    const double started = process_cpu_seconds();
    {
      bench::BareOggOpus file((folder / "bare.opus").c_str());
      std::size_t encoded = 0;
      for (std::size_t at = 0; at + kMicBlock <= meeting.mic.size(); at += kMicBlock) {
        // The reference of the same moment first, then the microphone's frames cleaned.
        for (std::size_t f = at; f < at + kMicBlock; f += engine::kEchoFrame) {
          echo->render_frame(engine::EchoFrame(meeting.system.data() + f, engine::kEchoFrame));
          const std::span<std::int16_t, engine::kEchoFrame> out(cleaned.data() + f,
                                                                engine::kEchoFrame);
          if (!echo->capture_frame(engine::EchoFrame(meeting.mic.data() + f, engine::kEchoFrame),
                                   out))
            std::copy_n(meeting.mic.data() + f, engine::kEchoFrame, out.data());
        }
        streams[0].push(piece(cleaned, at, kMicBlock));
        for (std::size_t s = at; s < at + kMicBlock; s += kSystemBlock)
          streams[1].push(piece(meeting.system, s, std::min(kSystemBlock, at + kMicBlock - s)));
        for (; encoded + bench::BareOggOpus::kFrame <= at + kMicBlock;
             encoded += bench::BareOggOpus::kFrame)
          file.write_frame(piece(cleaned, encoded, bench::BareOggOpus::kFrame),
                           piece(meeting.system, encoded, bench::BareOggOpus::kFrame));
      }
    }
    state.SetIterationTime((process_cpu_seconds() - started) / kSeconds);
    benchmark::DoNotOptimize(streams[0].speech + streams[1].speech);
  }
}

// g++ 12 takes the sink inside a received capture message for uninitialised where the message
// goes (a false "maybe uninitialized" at -O2), as in the channel itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void BM_RecordingPipeline(benchmark::State &state) {
  const Meeting meeting;
  testing::TempDir folder;
  auto model = std::make_shared<SilentModel>();
  auto store = std::make_shared<store::NotesStore>(*store::open_in_memory_notes_db());
  auto [capture_tx, capture_rx] = make_channel<system_audio::SystemAudioMsg>();
  RecorderServices services;
  services.store = store;
  services.ready_engine = [] { return std::optional(engine::Engine::Parakeet); };
  services.speech_model =
      [model](engine::Engine) -> Result<std::shared_ptr<recognition::SpeechModel>> {
    return model;
  };
  services.load_vad = real_vad;
  services.system_audio = capture_tx;
  services.audio->folder = folder.path();
  services.audio->keep = true;
  for (auto _ : state) {
    NotesController controller(services);
    auto [reply, answer] = make_channel<Result<std::int64_t>>();
    controller.handle(notes_msg::Start{std::nullopt, std::move(reply), false});
    auto capture = capture_rx.try_recv();
    auto *start = capture ? std::get_if<system_audio::msg::StartCapture>(&*capture) : nullptr;
    if (auto started = answer.try_recv(); !started || !*started) {
      state.SkipWithError(started ? started->error().message.c_str() : "no answer to Start");
      return;
    }
    if (start == nullptr) {
      state.SkipWithError("the recording started no system-audio capture");
      return;
    }
    // The loopback's blocks as its capture delivers them, little-endian bytes; made before
    // the clock starts, as the microphone's are.
    std::vector<system_audio::LoopbackBlock> loopback;
    for (std::size_t at = 0; at < meeting.system.size(); at += kSystemBlock) {
      auto &bytes = loopback.emplace_back();
      for (const std::int16_t sample : piece(meeting.system, at, kSystemBlock)) {
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
      }
    }
    std::vector<Block> mic;
    for (std::size_t at = 0; at < meeting.mic.size(); at += kMicBlock) {
      const auto block = piece(meeting.mic, at, kMicBlock);
      mic.emplace_back(block.begin(), block.end());
    }
    const double started = process_cpu_seconds();
    std::size_t next = 0;
    for (std::size_t b = 0; b < mic.size(); ++b) {
      controller.handle(notes_msg::MicAudio{std::move(mic[b]), MonoClock::now()});
      for (; next < loopback.size() && next * kSystemBlock < (b + 1) * kMicBlock; ++next)
        start->sink(std::move(loopback[next]));
    }
    auto [stop_reply, stopped] = make_channel<Result<std::int64_t>>();
    controller.handle(notes_msg::Stop{std::move(stop_reply)});
    controller.join_finishers();
    state.SetIterationTime((process_cpu_seconds() - started) / kSeconds);
    while (capture_rx.try_recv()) {
    } // the stopped recording's StopCapture
  }
}
#pragma GCC diagnostic pop

BENCHMARK(BM_BareDetectionAndFile)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordingPipeline)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tessaly::recording

int main(int argc, char **argv) {
  return tessaly::bench::run_with_ratios(argc, argv,
                                         {{"BM_RecordingPipeline", "BM_BareDetectionAndFile"}}, 3,
                                         tessaly::bench::Others::None);
}
