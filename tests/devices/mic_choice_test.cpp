// The microphone choice on the fake sound system: the rules as a table (no device, the picked
// device gone, a headset, the built-in flag), the list as the server gives it, the one log
// line per new choice, the debug text of device lists, and the dictation microphone's opening
// with a device to avoid.
#include "src/devices/mic_choice.h"

#include "src/platform/fake/fake_audio.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace tessaly::devices::mic_choice {
namespace {

using platform::AudioDevice;
using platform::DeviceTransport;
using platform::fake::device;
using platform::fake::FakeAudioSystem;

// The three builders differ only in transport. They leave internal false, and a device is the
// system default only when the call says so.
Device builtin(std::string name, bool is_default = false) {
  return {.name = std::move(name),
          .is_default = is_default,
          .internal = false,
          .transport = MicTransport::BuiltIn};
}
Device bluetooth(std::string name, bool is_default = false) {
  return {.name = std::move(name),
          .is_default = is_default,
          .internal = false,
          .transport = MicTransport::Bluetooth};
}
Device other(std::string name, bool is_default = false) {
  return {.name = std::move(name),
          .is_default = is_default,
          .internal = false,
          .transport = MicTransport::Other};
}

// Every test starts from the settings' defaults: no pick, no headset, no built-in preference.
class MicChoiceTest : public ::testing::Test {
protected:
  MicPreferences preferences;
};

// The rules apply in order. The pick is looked up by exact name, and the default device takes its
// place if it is not listed. If the result is a Bluetooth device and headsets are not allowed, a
// built-in microphone replaces it when there is one. With "Buds" picked and "Desk" as default, the
// answer is therefore "Laptop", the built-in one, and not "Desk".
TEST_F(MicChoiceTest, ChoosesByTheRules) {
  struct Case {
    std::string what;
    std::vector<Device> devices;
    std::string pick;
    bool allow_headset;
    // Empty when nothing can be chosen. That happens with no devices, and also when the pick is
    // missing and no listed device is the default, even though "A" and "B" are there.
    std::optional<std::string> chosen;
    std::string_view reason;
  };
  const std::vector<Case> cases = {
      {"default pick", {other("A", true), other("B")}, "default", false, "A", "not a headset"},
      {"named pick", {other("A", true), other("B")}, "B", false, "B", "not a headset"},
      {"picked device gone",
       {other("A", true), other("B")},
       "USB Mic",
       false,
       "A",
       "not a headset"},
      {"names match byte for byte",
       {other("A", true), other("b")},
       "B",
       false,
       "A",
       "not a headset"},
      {"no device", {}, "default", true, std::nullopt, ""},
      {"no default and no match", {other("A"), other("B")}, "C", false, std::nullopt, ""},
      {"headset avoided",
       {bluetooth("Buds", true), builtin("Laptop")},
       "default",
       false,
       "Laptop",
       "built-in, not the Bluetooth mic"},
      {"headset picked by name, still avoided",
       {other("Desk", true), bluetooth("Buds"), builtin("Laptop")},
       "Buds",
       false,
       "Laptop",
       "built-in, not the Bluetooth mic"},
      {"headset without a built-in mic",
       {bluetooth("Buds", true), other("USB")},
       "default",
       false,
       "Buds",
       "Bluetooth, no built-in mic"},
      {"headset allowed",
       {bluetooth("Buds", true), builtin("Laptop")},
       "default",
       true,
       "Buds",
       "Use headset mic is on"},
  };
  for (const Case &c : cases) {
    auto choice = choose_mic(c.pick, c.devices, c.allow_headset);
    // Fatal, so that after the next line both optionals are known to hold a value.
    ASSERT_EQ(choice.has_value(), c.chosen.has_value()) << c.what;
    if (!choice) continue;
    EXPECT_EQ(choice->device.name, *c.chosen) << c.what;
    EXPECT_EQ(choice->reason, c.reason) << c.what;
  }
}

TEST_F(MicChoiceTest, TheBuiltInFlagKeepsDictationOffTheHeadset) {
  auto audio = std::make_shared<FakeAudioSystem>();
  audio->set_inputs({device("bt", "Buds", DeviceTransport::Bluetooth, true),
                     device("int", "Laptop", DeviceTransport::BuiltIn, false)});
  struct Case {
    bool headset, builtin;
    std::string dictation;
  };
  // The four combinations of the two flags. Only headset on with built-in off allows the Bluetooth
  // default; with both on, true && !true is false and the choice falls back to "Laptop".
  for (const Case &c : {Case{false, false, "Laptop"}, Case{true, false, "Buds"},
                        Case{true, true, "Laptop"}, Case{false, true, "Laptop"}}) {
    preferences.set_headset(c.headset);
    preferences.set_dictation_builtin(c.builtin);
    EXPECT_EQ(preferences.dictation_allows_headset(), c.headset && !c.builtin);
    // The pick stays "default" throughout, and the default device is the headset, so a change of
    // result can only come from the flags.
    auto device = pick_dictation_mic(*audio, "default", preferences.dictation_allows_headset());
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, c.dictation) << c.headset << c.builtin;
  }
}

TEST_F(MicChoiceTest, ListsInputsAsTheServerOrdersThemWithoutTheOwnSystemAudioDevice) {
  auto audio = std::make_shared<FakeAudioSystem>();
  audio->set_inputs({device("a", "Webcam", DeviceTransport::Other, false),
                     device("own", "Brevant System Audio", DeviceTransport::Other, false),
                     device("b", "Laptop", DeviceTransport::BuiltIn, true),
                     device("c", "Buds", DeviceTransport::Bluetooth, false)});
  // The order is the one set above, with the default device in the middle, so the list is not
  // sorted by name or by default. The application's own device is left out without disturbing the
  // others.
  EXPECT_EQ(enumerate_mics(*audio),
            (std::vector<Device>{other("Webcam"), builtin("Laptop", true), bluetooth("Buds")}));
  // A failed listing gives an empty list and not an error, so callers see it just like a machine
  // without microphones.
  audio->fail_listing("sound server: Connection refused");
  EXPECT_TRUE(enumerate_mics(*audio).empty());
}

TEST_F(MicChoiceTest, LogsEachNewChoiceOnce) {
  tessaly::testing::LogCapture log;
  const std::vector<Device> devices = {other("Logged Mic A", true), other("Logged Mic B")};
  EXPECT_EQ(preferences.choose_and_log("default", devices, false), "Logged Mic A");
  EXPECT_EQ(preferences.choose_and_log("default", devices, false), "Logged Mic A");
  EXPECT_EQ(preferences.choose_and_log("Logged Mic B", devices, false), "Logged Mic B");
  // Going back to A is logged again. A new choice is compared with the one before it and not with
  // all earlier ones, so the four calls write A, nothing, B and A.
  EXPECT_EQ(preferences.choose_and_log("default", devices, false), "Logged Mic A");
  EXPECT_EQ(log.count("mic choice: Logged Mic A, not a headset"), 2u);
  EXPECT_EQ(log.count("mic choice: Logged Mic B, not a headset"), 1u);
  // With no device there is no name to return, even straight after a successful choice.
  EXPECT_EQ(preferences.choose_and_log("default", {}, false), std::nullopt);
}

TEST_F(MicChoiceTest, ThePickReadsBackAsDefaultWhenEmpty) {
  EXPECT_EQ(preferences.current_pick(), "default");
  preferences.remember_pick("Desk Mic");
  EXPECT_EQ(preferences.current_pick(), "Desk Mic");
  preferences.remember_pick("");
  EXPECT_EQ(preferences.current_pick(), "default");
}

TEST_F(MicChoiceTest, WritesDeviceListsInTheirDebugForm) {
  // The names hold a quote, a backslash and a line break. Each is escaped in the output, so a
  // device name cannot end its own quotes or split the text over two lines.
  const std::vector<Device> devices = {builtin("Mic \"1\"\\", true), bluetooth("Buds\n")};
  EXPECT_EQ(debug_text(devices),
            "[Device { name: \"Mic \\\"1\\\"\\\\\", transport: BuiltIn, default: true, internal: "
            "false }, Device { name: \"Buds\\n\", transport: Bluetooth, default: false, internal: "
            "false }]");
  EXPECT_EQ(debug_text(std::span<const Device>{}), "[]");
}

// ---- the dictation microphone ----

struct Heard {
  // Adds up over the buffers, while channels keeps the value of the latest one.
  std::size_t samples = 0;
  std::uint16_t channels = 0;
};

TEST_F(MicChoiceTest, OpensTheDictationMicAndForwardsItsBuffers) {
  auto audio = std::make_shared<FakeAudioSystem>();
  audio->set_inputs({device("desk", "Desk", DeviceTransport::BuiltIn, true)});
  audio->set_format("desk", {44'100, 2});
  // Shared with the callback, so the counters stay valid for as long as the stream can call it.
  auto heard = std::make_shared<Heard>();
  tessaly::testing::LogCapture log;
  auto mic = open_mic_stream(
      *audio, preferences,
      [heard](std::span<const float> samples, std::uint16_t channels) {
        heard->samples += samples.size();
        heard->channels = channels;
      },
      "");
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->name, "Desk");
  EXPECT_EQ(mic->rate, 44'100u);
  EXPECT_EQ(mic->transport, MicTransport::BuiltIn);
  // The opened microphone carries the device list along with the chosen name.
  EXPECT_EQ(mic->devices, (std::vector<Device>{builtin("Desk", true)}));
  // The log line joins the device's transport and format with the reason from the choice.
  EXPECT_TRUE(
      log.contains("dictation: opened mic Desk (BuiltIn, 44100 Hz, 2 ch, f32), not a headset"));

  // 882 floats are 441 stereo frames, or 10 ms at 44100 Hz. The callback is given the interleaved
  // samples, so it counts 882 and not 441.
  const std::vector<float> buffer(882, 0.1f);
  audio->feed("desk", buffer);
  EXPECT_EQ(heard->samples, 882u);
  EXPECT_EQ(heard->channels, 2);
  EXPECT_FALSE(mic->failed->load());
  audio->break_streams("desk", "device gone");
  // A stream that breaks later cannot report through the return value of the opening call, so it
  // sets this atomic flag, which the holder has to check.
  EXPECT_TRUE(mic->failed->load());
  EXPECT_EQ(log.messages(LogLevel::Warn),
            std::vector<std::string>{"dictation: mic error: device gone"});
  // Destroying the result closes the stream; there is no separate stop call.
  mic.reset();
  EXPECT_EQ(audio->open_streams("desk"), 0u);
}

TEST_F(MicChoiceTest, TheExcludedDeviceIsAvoidedEvenAsTheSystemDefault) {
  auto audio = std::make_shared<FakeAudioSystem>();
  audio->set_inputs({device("usb", "USB", DeviceTransport::Other, true),
                     device("int", "Laptop", DeviceTransport::BuiltIn, false)});
  auto mic = open_mic_stream(*audio, preferences, {}, "USB");
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->name, "Laptop") << "the built-in microphone stands in as the default";
  EXPECT_EQ(audio->open_streams("usb"), 0u);

  // Now the excluded device is the only one. The opening fails rather than falling back to the
  // device it was told to avoid.
  audio->set_inputs({device("usb", "USB", DeviceTransport::Other, true)});
  tessaly::testing::LogCapture log;
  EXPECT_FALSE(open_mic_stream(*audio, preferences, {}, "USB"));
  EXPECT_TRUE(log.contains("dictation: could not open mic: no input device"));
}

TEST_F(MicChoiceTest, WithNoInputListedTheDictationMicTriesTheDefaultAndFailsCleanly) {
  auto audio = std::make_shared<FakeAudioSystem>();
  tessaly::testing::LogCapture log;
  EXPECT_FALSE(open_mic_stream(*audio, preferences, {}, ""));
  EXPECT_TRUE(log.contains("dictation: could not open mic: no input device"));

  audio->set_inputs({device("desk", "Desk", DeviceTransport::Other, true)});
  // Here a device is listed and chosen, and the failure comes from opening it. The sound system's
  // own text ends up in the log, which tells this case from the one above.
  audio->fail_open("desk", "Device or resource busy");
  EXPECT_FALSE(open_mic_stream(*audio, preferences, {}, ""));
  EXPECT_TRUE(log.contains("dictation: could not open mic: Device or resource busy"));
}

} // namespace
} // namespace tessaly::devices::mic_choice
