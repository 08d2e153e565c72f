// The staleness check of the dictation microphone on the fake sound system.
#include "src/app/capture_callbacks.h"

#include "src/platform/fake/fake_audio.h"

#include <gtest/gtest.h>

namespace tessaly::app {
namespace {

using platform::DeviceTransport;
using platform::fake::device;
using platform::fake::FakeAudioSystem;

// Each test begins with a stream already open on the laptop microphone while two inputs are
// listed, and then changes one thing before asking for the staleness reason. GoogleTest builds a
// new fixture for each test, so a changed device list or pick does not carry over.
class StaleMicTest : public ::testing::Test {
protected:
  StaleMicTest() {
    audio->set_inputs({device("int", "Laptop Mic", DeviceTransport::BuiltIn, true),
                       device("cam", "Webcam", DeviceTransport::Other, false)});
    // Opened after set_inputs, because the device list seen here is the one later checks compare
    // with: it is the part before the arrow in the "inputs changed" text.
    mic = *devices::mic_choice::open_mic_stream(*audio, preferences, {}, "");
  }

  devices::mic_choice::MicPreferences preferences;
  std::shared_ptr<FakeAudioSystem> audio = std::make_shared<FakeAudioSystem>();
  // Declared last, so it is destroyed first, while the fake sound system it was opened on is still
  // held.
  devices::mic_choice::DictationMic mic;
};

TEST_F(StaleMicTest, NothingChangedMeansNoReason) {
  auto stale = on_audio_devices_changed(*audio, preferences, mic);
  EXPECT_EQ(stale.name, "Laptop Mic");
  EXPECT_EQ(stale.reason, std::nullopt);
}

TEST_F(StaleMicTest, ADeviceAddedOrRemovedChangesTheInputs) {
  audio->set_inputs({device("int", "Laptop Mic", DeviceTransport::BuiltIn, true),
                     device("cam", "Webcam", DeviceTransport::Other, false),
                     device("usb", "USB Headset", DeviceTransport::Other, false)});
  EXPECT_EQ(on_audio_devices_changed(*audio, preferences, mic).reason,
            "inputs changed: [Device { name: \"Laptop Mic\", transport: BuiltIn, default: true, "
            "internal: false }, Device { name: \"Webcam\", transport: Other, default: false, "
            "internal: false }] -> [Device { name: \"Laptop Mic\", transport: BuiltIn, default: "
            "true, internal: false }, Device { name: \"Webcam\", transport: Other, default: "
            "false, internal: false }, Device { name: \"USB Headset\", transport: Other, default: "
            "false, internal: false }]");

  // The microphone is not reopened between the two steps, so this list of one is compared with the
  // two inputs at opening, not with the three set above.
  audio->set_inputs({device("int", "Laptop Mic", DeviceTransport::BuiltIn, true)});
  auto removed = on_audio_devices_changed(*audio, preferences, mic).reason;
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->starts_with("inputs changed: ")) << "not the open device, still a change";
}

TEST_F(StaleMicTest, AnotherPickOrAFailedStream) {
  // The device list stays as it was and the pick alone differs, which is enough to make the open
  // stream stale.
  preferences.remember_pick("Webcam");
  auto picked = on_audio_devices_changed(*audio, preferences, mic).reason;
  ASSERT_TRUE(picked);
  EXPECT_TRUE(picked->starts_with("pick changed: [Device { name: \"Laptop Mic\""));

  // The Webcam pick still differs from the open stream at this point, so the exact match also
  // shows that a broken stream is reported ahead of a changed pick.
  audio->break_streams("int", "gone");
  EXPECT_EQ(on_audio_devices_changed(*audio, preferences, mic).reason, "stream error");
}

} // namespace
} // namespace tessaly::app
