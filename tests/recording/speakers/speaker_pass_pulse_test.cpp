// A meeting's speakers told apart end to end on a real PulseAudio daemon: two designed voices
// played through the speakers are captured as the other side of the call, kept at 16 kHz for
// the speaker pass and, once the recording stops, diarized by the generated speaker models;
// the user's own speech on the microphone is left as it was.
#include "src/common/background_jobs.h"
#include "src/platform/linux/pulse_audio.h"
#include "src/recording/controller/controller.h"
#include "src/recording/mic/notes_mic.h"
#include "src/recording/speakers/diarize_them_audio.h"
#include "src/recording/system_audio/system_audio.h"
#include "tests/recording/controller/recording_fixture.h"
#include "tests/support/designed_voices.h"
#include "tests/support/pulse_daemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

namespace tessaly::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Pcm16 voices_at_24k(const std::vector<VoiceSegment> &script, std::uint64_t total_ms) {
  const auto samples = designed_voices(script, total_ms, 24'000);
  Pcm16 pcm{.sample_rate = 24'000, .samples = {}};
  pcm.samples.reserve(samples.size());
  for (float s : samples)
    pcm.samples.push_back(
        static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)));
  return pcm;
}

TEST(SpeakerPassOnPulse, TwoVoicesOnTheCallBecomeSpeakersOneAndTwoAndTheMicrophoneIsLeftAlone) {
  PulseDaemon daemon;
  auto audio = platform::linux_backend::make_pulse_audio({.server = daemon.server()});
  recording::mic::NotesMicSlot mic{audio};
  recording::system_audio::SystemAudioOptions options;
  options.diagnostics = [](std::string_view) {};
  auto loopback = std::make_unique<recording::system_audio::SystemAudio>(
      audio, recording::system_audio::EmitEvent{}, std::move(options));
  RecordingFixture f;
  f.services.system_audio = loopback->control();
  f.services.speaker_models_missing = [] { return std::vector<std::string>{}; };
  f.services.speaker_separation = [store = f.store](std::int64_t note_id, auto participants,
                                                    auto spans) {
    return recording::speaker_separation(store, TESSALY_SPEAKER_MODELS, note_id,
                                         std::move(participants), std::move(spans));
  };
  ControllerThread controller(f);

  auto id = controller.start();
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(recording::mic::open_notes_mic(
      mic, "Test Microphone", [sender = controller.tx](recording::mic::MicBlock block) {
        return sender.send(recording::notes_msg::MicAudio{
            std::move(block.samples), recording::MonoClock::now(), block.starts_stream});
      }));
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!loopback->capture_live() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(loopback->capture_live());

  daemon.play(PulseDaemon::kMicFeed,
              padded(speak("Thanks everyone, let us start with the budget.", 48'000), 500));
  // The other side: one voice for 6 s, a second of silence, then another voice for 6 s.
  daemon.play(PulseDaemon::kSpeakers,
              voices_at_24k({{.voice = 0, .start_ms = 500, .end_ms = 6'500},
                             {.voice = 1, .start_ms = 7'500, .end_ms = 13'500}},
                            15'000));
  ASSERT_TRUE(controller.send_stop().recv());
  ASSERT_TRUE(controller.finished_note());
  wait_for_background_jobs().wait(); // the speaker pass
  recording::mic::close_notes_mic(mic);
  controller.end();
  loopback.reset();

  std::vector<store::NoteSegment> them, own;
  for (auto &line : f.segments(*id))
    (line.stream == "system" ? them : own).push_back(line);
  ASSERT_GE(them.size(), 2u);
  ASSERT_FALSE(own.empty());
  for (const auto &line : own)
    EXPECT_FALSE(line.speaker) << "the microphone keeps no speaker: " << line.text;
  // The second of silence between the voices is the widest gap between Them lines.
  std::size_t split = 1;
  for (std::size_t i = 1; i < them.size(); ++i)
    if (them[i].start_ms - them[i - 1].end_ms > them[split].start_ms - them[split - 1].end_ms)
      split = i;
  for (std::size_t i = 0; i < them.size(); ++i)
    EXPECT_EQ(them[i].speaker, std::optional<std::int64_t>(i < split ? 1 : 2))
        << "line " << i << " at " << them[i].start_ms << "-" << them[i].end_ms << " ms";
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(f.dir / "audio", error))
    EXPECT_NE(entry.path().extension(), ".pcm") << entry.path() << " outlived its pass";
}

} // namespace
} // namespace tessaly::testing
