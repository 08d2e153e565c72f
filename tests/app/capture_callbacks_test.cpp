// The callbacks the capture side calls: a loopback block into the recording's intake and file
// (with the gap of silence first, an odd byte dropped, a closed file), and the staleness check
// of the dictation microphone on the fake sound system.
#include "src/app/capture_callbacks.h"

#include "src/platform/fake/fake_audio.h"

#include <gtest/gtest.h>

namespace tessaly::app {
namespace {

using platform::DeviceTransport;
using platform::fake::device;
using platform::fake::FakeAudioSystem;

// An intake that takes blocks as told and a file that records what is mixed into it.
struct Recording {
  std::pair<bool, std::uint64_t> verdict{true, 0};
  std::vector<std::size_t> pushed;
  std::vector<std::pair<std::uint8_t, std::vector<std::int16_t>>> written;
  SystemStreamIntake intake;

  Recording() {
    intake.push_stream_audio = [this](std::span<const std::int16_t> samples) {
      pushed.push_back(samples.size());
      return verdict;
    };
    intake.mix_into_recording = [this](std::uint8_t stream, std::span<const std::int16_t> samples) {
      written.emplace_back(stream, std::vector<std::int16_t>(samples.begin(), samples.end()));
    };
  }
};

TEST(LoopbackAudio, WritesTheGapOfSilenceBeforeTheBlock) {
  Recording recording;
  recording.verdict = {true, 3};
  const std::vector<std::uint8_t> bytes = {0x01, 0x00, 0xff, 0xff};
  on_loopback_audio(recording.intake, bytes);
  ASSERT_EQ(recording.written.size(), 2u);
  EXPECT_EQ(recording.written[0],
            (std::pair<std::uint8_t, std::vector<std::int16_t>>{1, {0, 0, 0}}));
  EXPECT_EQ(recording.written[1], (std::pair<std::uint8_t, std::vector<std::int16_t>>{1, {1, -1}}));
}

TEST(LoopbackAudio, UsesWholeSamplesAndWritesNothingTheIntakeRefusedOrAClosedFile) {
  Recording recording;
  on_loopback_audio(recording.intake, std::vector<std::uint8_t>(4801, 0));
  EXPECT_EQ(recording.pushed, std::vector<std::size_t>{2400});
  ASSERT_EQ(recording.written.size(), 1u) << "no gap, no silence";

  recording.verdict = {false, 0};
  on_loopback_audio(recording.intake, std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(recording.written.size(), 1u);

  recording.verdict = {true, 10};
  recording.intake.mix_into_recording = nullptr; // the file was closed
  on_loopback_audio(recording.intake, std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(recording.pushed.size(), 3u) << "the intake still hears it";
}

class StaleMicTest : public ::testing::Test {
protected:
  StaleMicTest() {
    mic_choice::remember_mic_pick("");
    audio->set_inputs({device("int", "Laptop Mic", DeviceTransport::BuiltIn, true),
                       device("cam", "Webcam", DeviceTransport::Other, false)});
    mic = *mic_choice::open_mic_stream(*audio, {}, "");
  }
  ~StaleMicTest() override { mic_choice::remember_mic_pick(""); }

  std::shared_ptr<FakeAudioSystem> audio = std::make_shared<FakeAudioSystem>();
  mic_choice::DictationMic mic;
};

TEST_F(StaleMicTest, NothingChangedMeansNoReason) {
  auto stale = on_audio_devices_changed(*audio, mic);
  EXPECT_EQ(stale.name, "Laptop Mic");
  EXPECT_EQ(stale.reason, std::nullopt);
}

TEST_F(StaleMicTest, ADeviceAddedOrRemovedChangesTheInputs) {
  audio->set_inputs({device("int", "Laptop Mic", DeviceTransport::BuiltIn, true),
                     device("cam", "Webcam", DeviceTransport::Other, false),
                     device("usb", "USB Headset", DeviceTransport::Other, false)});
  EXPECT_EQ(on_audio_devices_changed(*audio, mic).reason,
            "inputs changed: [Device { name: \"Laptop Mic\", transport: BuiltIn, default: true, "
            "internal: false }, Device { name: \"Webcam\", transport: Other, default: false, "
            "internal: false }] -> [Device { name: \"Laptop Mic\", transport: BuiltIn, default: "
            "true, internal: false }, Device { name: \"Webcam\", transport: Other, default: "
            "false, internal: false }, Device { name: \"USB Headset\", transport: Other, default: "
            "false, internal: false }]");

  audio->set_inputs({device("int", "Laptop Mic", DeviceTransport::BuiltIn, true)});
  auto removed = on_audio_devices_changed(*audio, mic).reason;
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->starts_with("inputs changed: ")) << "not the open device, still a change";
}

TEST_F(StaleMicTest, AnotherPickOrAFailedStream) {
  mic_choice::remember_mic_pick("Webcam");
  auto picked = on_audio_devices_changed(*audio, mic).reason;
  ASSERT_TRUE(picked);
  EXPECT_TRUE(picked->starts_with("pick changed: [Device { name: \"Laptop Mic\""));

  audio->break_streams("int", "gone");
  EXPECT_EQ(on_audio_devices_changed(*audio, mic).reason, "stream error");
}

} // namespace
} // namespace tessaly::app
