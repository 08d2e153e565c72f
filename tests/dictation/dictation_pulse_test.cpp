// Dictation on a real PulseAudio daemon with the real Silero detector: a press opens the chosen
// microphone, espeak-ng speech played into it is recognised in pieces while the user still
// speaks (a scripted recogniser stands in for the voice model), the release finishes the text,
// the cues are heard on the default output and the output is muted while the user dictates (or
// turned down, when it has no mute).
#include "src/dictation/controller/blocks.h"
#include "src/dictation/controller/controller.h"
#include "src/dictation/controller/cues.h"
#include "src/dictation/controller/media_mute.h"
#include "src/platform/linux/pulse_audio.h"
#include "src/platform/linux/pulse_player.h"
#include "tests/dictation/pulse_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaly::dictation {
namespace {

using namespace std::chrono_literals;
namespace ev = dictation::dictation_event;
using tessaly::testing::PulseDaemon;

// What the default output plays, from its monitor.
struct OutputRecorder {
  std::mutex lock;
  std::vector<std::int16_t> heard;
  std::unique_ptr<platform::CaptureStream> stream;

  OutputRecorder(platform::AudioSystem &audio, const std::string &output) {
    auto opened = audio.open_loopback(
        output, {.on_samples =
                     [this](std::span<const float> samples, platform::AudioFormat format) {
                       auto mono = mono_block(samples, format.channels);
                       std::lock_guard l(lock);
                       heard.insert(heard.end(), mono.begin(), mono.end());
                     },
                 .on_error = [](const std::string &) {}});
    if (!opened) throw std::runtime_error(opened.error().message);
    stream = std::move(*opened);
  }
  // Runs of 10 ms frames louder than a tenth of full scale, with how many frames each; a dip
  // of up to 30 ms (the fades between a cue's two tones) does not end a run.
  std::vector<std::size_t> bursts() {
    std::lock_guard l(lock);
    std::vector<std::size_t> out;
    std::size_t quiet = 99;
    for (double rms : tessaly::testing::envelope(heard, 480)) {
      if (rms <= 3276.0) {
        ++quiet;
        continue;
      }
      if (quiet > 3) out.push_back(0);
      out.back() += quiet <= 3 ? quiet + 1 : 1;
      quiet = 0;
    }
    return out;
  }
};

TEST(DictationOnPulse, ACuePlaysWholeOnTheDefaultOutput) {
  PulseDaemon daemon;
  auto audio = platform::linux_backend::make_pulse_audio({.server = daemon.server()});
  OutputRecorder output(*audio, PulseDaemon::kSpeakers);
  auto player = platform::linux_backend::make_pulse_player(daemon.server());
  player->play(cue_sounds().rising);
  EXPECT_TRUE(player->busy());
  ASSERT_TRUE(testing::eventually([&] { return !player->busy(); }));
  ASSERT_TRUE(testing::eventually([&] {
    const auto b = output.bursts();
    return !b.empty() && b.back() >= 8;
  })) << testing::json(output.bursts()).dump();
}

TEST(DictationOnPulse, SpeechIsRecognisedWhileSpokenAndTheOutputIsQuietMeanwhile) {
  tessaly::testing::TempDir folder; // outlives the controller, which writes into it
  testing::PulseDictation p;
  PulseDaemon &daemon = p.daemon;
  auto &audio = p.audio;
  auto restores = std::make_shared<devices::system_audio::EndpointRestores>(
      audio, folder / "media-restore.txt");
  auto &model = p.model;
  model->say("So we begin with the report");
  model->set_fallback("and end on time.");
  testing::BarRig &bars = p.bars;
  auto &tx = p.tx;
  auto pasted = make_channel<std::string>();

  ControllerDeps deps = p.deps();
  deps.player = platform::linux_backend::make_pulse_player(daemon.server());
  deps.media = std::make_shared<MediaMute>(audio, restores, [] { return false; });
  deps.finish.text_before_caret = [] { return std::optional<std::string>("Notes:"); };
  deps.finish.foreground_exe_name = [] { return std::optional<std::string>("gedit"); };
  deps.finish.focus_may_be_password = [] { return false; };
  deps.finish.paste_text = [sender = pasted.first](const std::string &text) {
    return sender.send(text);
  };
  OutputRecorder output(*audio, PulseDaemon::kSpeakers);
  (void)tx.send(ev::SetCues{.sounds = true, .mute_media = true});
  p.start(std::move(deps));
  // 17 s of speech: one piece is cut and recognised before the key comes up.
  const std::string words =
      "Please send the quarterly report to Maria before Friday, and ask the team to review the "
      "budget figures for the second half of the year. We also need the travel plans for the "
      "conference in Lisbon, the new hiring numbers, and the notes from the customer meeting "
      "last Tuesday, so that everything is ready before the board meets again next month.";
  auto speech = tessaly::testing::speak(words, 48'000);
  while (speech.samples.size() < 17u * 48'000)
    speech.samples.insert(speech.samples.end(), speech.samples.begin(),
                          speech.samples.begin() + 48'000);

  (void)tx.send(ev::ShortcutDown{});
  ASSERT_TRUE(p.mic_open());
  EXPECT_EQ(bars.window->payloads("voice-mic")[0], "Test Microphone");
  ASSERT_TRUE(testing::eventually([&] { return daemon.sink_muted(PulseDaemon::kSpeakers); }));

  auto player = daemon.play_in_background(PulseDaemon::kMicFeed, speech);
  ASSERT_TRUE(testing::eventually([&] { return !model->calls().empty(); }, 40s));
  EXPECT_EQ(player->wait(), 0);
  EXPECT_EQ(model->calls().size(), 1u) << "a piece was recognised while the speech went on";
  (void)tx.send(ev::ShortcutUp{});

  auto text = pasted.second.recv_for(20s);
  ASSERT_TRUE(text);
  // After «Notes:» a space, and «So» continues the unfinished line in lower case.
  EXPECT_EQ(*text, " so we begin with the report and end on time.");
  EXPECT_EQ(model->calls().size(), 2u);
  ASSERT_TRUE(testing::eventually([&] { return !daemon.sink_muted(PulseDaemon::kSpeakers); }));
  EXPECT_TRUE(restores->pending().empty());
  // The start cue before the output went quiet, the stop cue once it was back: two bursts of
  // about 110 ms each.
  EXPECT_TRUE(testing::eventually([&] {
    const auto b = output.bursts();
    return b.size() >= 2 && b.back() >= 8;
  })) << testing::json(output.bursts()).dump();
  const auto bursts = output.bursts();
  ASSERT_EQ(bursts.size(), 2u) << testing::json(bursts).dump();
  EXPECT_GE(bursts[0], 8u) << "the start cue plays whole before the output goes quiet";
  EXPECT_GE(bursts[1], 8u);
  EXPECT_EQ(bars.window->states().back(), "pasted");
}

// PulseAudio gives every sink a mute; this view of the real daemon hides it, as an output
// without one shows itself, and passes everything else through.
class WithoutMute final : public platform::AudioSystem {
public:
  explicit WithoutMute(std::shared_ptr<platform::AudioSystem> real) : real_(std::move(real)) {}
  Result<std::vector<platform::AudioDevice>> inputs() override { return real_->inputs(); }
  Result<std::vector<platform::AudioDevice>> outputs() override { return real_->outputs(); }
  Result<platform::AudioFormat> input_format(const std::string &id) override {
    return real_->input_format(id);
  }
  Result<std::unique_ptr<platform::CaptureStream>>
  open_input(const std::string &id, platform::CaptureCallbacks callbacks) override {
    return real_->open_input(id, std::move(callbacks));
  }
  Result<std::unique_ptr<platform::CaptureStream>>
  open_loopback(const std::string &id, platform::CaptureCallbacks callbacks) override {
    return real_->open_loopback(id, std::move(callbacks));
  }
  Result<float> output_volume(const std::string &id) override { return real_->output_volume(id); }
  Status set_output_volume(const std::string &id, float level) override {
    return real_->set_output_volume(id, level);
  }
  Result<bool> output_muted(const std::string &) override { return fail("no mute control"); }
  Status set_output_muted(const std::string &, bool) override { return fail("no mute control"); }
  Result<std::vector<platform::RecordingApp>> recording_apps() override {
    return real_->recording_apps();
  }
  std::unique_ptr<platform::DeviceWatch> watch_devices(std::function<void()> changed) override {
    return real_->watch_devices(std::move(changed));
  }

private:
  std::shared_ptr<platform::AudioSystem> real_;
};

TEST(DictationOnPulse, AnOutputWithoutAMuteIsTurnedDownAndGetsItsLevelBack) {
  PulseDaemon daemon;
  auto real = platform::linux_backend::make_pulse_audio({.server = daemon.server()});
  auto audio = std::make_shared<WithoutMute>(real);
  tessaly::testing::TempDir folder;
  const auto marker = folder / "media-restore.txt";
  auto restores = std::make_shared<devices::system_audio::EndpointRestores>(audio, marker);
  ASSERT_TRUE(real->set_output_volume(PulseDaemon::kSpeakers, 0.3f));
  MediaMute media(audio, restores, [] { return false; });

  const auto cue = Clock::time_point{} + 1h;
  media.request();
  media.step(cue + 100ms, true, cue); // the cue is still heard
  EXPECT_NEAR(daemon.sink_volume(PulseDaemon::kSpeakers), 0.3, 0.001);
  media.step(cue + 150ms, true, cue);
  EXPECT_NEAR(daemon.sink_volume(PulseDaemon::kSpeakers), 0.0, 0.001);
  EXPECT_FALSE(daemon.sink_muted(PulseDaemon::kSpeakers));
  EXPECT_TRUE(tessaly::testing::read_file(marker).starts_with("volume\t0.3"));

  (void)daemon.pactl({"set-sink-volume", PulseDaemon::kSpeakers, "50%"}); // the user
  media.step(cue + 200ms, true, cue);
  EXPECT_NEAR(daemon.sink_volume(PulseDaemon::kSpeakers), 0.0, 0.001);

  media.give_back();
  EXPECT_NEAR(daemon.sink_volume(PulseDaemon::kSpeakers), 0.3, 0.001);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

} // namespace
} // namespace tessaly::dictation
