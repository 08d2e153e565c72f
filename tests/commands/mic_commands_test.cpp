// The microphone commands through dispatch_command on the fake sound system: which device
// recording and dictation would use, the pick, whether anything captures, what the system
// allows, and the recording microphone from open to close with its blocks reaching the
// recording controller's channel.
#include "src/commands/dispatch.h"
#include "src/devices/mic_choice.h"
#include "src/dictation/controller/dictation_states.h"
#include "src/platform/fake/fake_audio.h"
#include "src/recording/controller/live_notes.h"
#include "src/recording/controller/messages.h"
#include "src/recording/mic/notes_mic.h"
#include "src/recording/system_audio/system_audio.h"
#include "tests/commands/fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tessaly::commands {
namespace {

using platform::DeviceTransport;
using platform::fake::device;
using platform::fake::FakeAudioSystem;
using testing::FakeHost;

// The system's default input is a Bluetooth headset and the only other one is built in, so each
// answer shows whether the default or the preference decided. No two tests share a device or a
// setting, since the fixture is built anew for each.
class MicCommands : public ::testing::Test {
protected:
  MicCommands() {
    audio->set_inputs({device("bt", "Buds", DeviceTransport::Bluetooth, true),
                       device("int", "Laptop Mic", DeviceTransport::BuiltIn, false)});
    host->states().manage(std::shared_ptr<platform::AudioSystem>(audio));
    host->states().manage(mics);
    // The slot gets the same preferences object that is registered above, so a setting changed by
    // a test applies both to the commands that name a device and to the microphone that is opened.
    auto slot = std::make_shared<recording::mic::NotesMicSlot>(audio);
    slot->preferences = mics;
    host->states().manage(slot);
    // The sending end goes to the commands and the receiving end stays here, in place of the
    // recording controller, so tests can read the blocks it would get.
    auto [tx, rx] = make_channel<recording::NotesMsg>();
    host->states().manage(std::make_shared<recording::NotesTx>(recording::NotesTx{.sender = tx}));
    notes = std::move(rx);
  }
  // For commands that answer before dispatch returns; one that answers later would give "(no
  // answer)" here.
  Answer now(std::string name, std::string_view json) {
    return testing::dispatch_now(std::move(name), json, host);
  }
  // For commands that work on another thread, such as those that open a device: it waits for the
  // answer.
  Answer task(std::string name, std::string_view json) {
    auto [call, slot] = testing::make_call(std::move(name), Json::parse(json), host);
    EXPECT_TRUE(dispatch_command(std::move(call)));
    return slot->wait().value_or(Answer{.ok = false, .json = "(no answer)"});
  }

  std::shared_ptr<FakeAudioSystem> audio = std::make_shared<FakeAudioSystem>();
  std::shared_ptr<devices::mic_choice::MicPreferences> mics =
      std::make_shared<devices::mic_choice::MicPreferences>();
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  Receiver<recording::NotesMsg> notes;
};

// Without the headset setting the built-in microphone is preferred to the Bluetooth default. With
// it the headset is used, unless dictation has been told to stay on the built-in one, which leaves
// recording on "Buds". A chosen device that is not plugged in, here "Studio Mic", is treated like
// "default".
TEST_F(MicCommands, AnswerTheDeviceRecordingAndDictationWouldUse) {
  struct Case {
    bool headset, builtin;
    std::string chosen, recording, dictation;
  };
  const std::vector<Case> cases = {
      {false, false, "default", R"("Laptop Mic")", R"("Laptop Mic")"},
      {true, false, "default", R"("Buds")", R"("Buds")"},
      {true, true, "default", R"("Buds")", R"("Laptop Mic")"},
      {false, false, "Studio Mic", R"("Laptop Mic")", R"("Laptop Mic")"},
      {false, false, "Laptop Mic", R"("Laptop Mic")", R"("Laptop Mic")"},
  };
  for (const Case &c : cases) {
    // Both settings outlive a case, so each case sets both.
    mics->set_headset(c.headset);
    mics->set_dictation_builtin(c.builtin);
    const std::string args = Json({{"chosen", c.chosen}}).dump();
    EXPECT_EQ(now("mic_in_use", args).json, c.recording) << c.chosen << c.headset << c.builtin;
    EXPECT_EQ(now("dictation_mic_in_use", args).json, c.dictation)
        << c.chosen << c.headset << c.builtin;
  }

  audio->set_inputs({device("bt", "Buds", DeviceTransport::Bluetooth, true)});
  EXPECT_EQ(now("mic_in_use", R"({"chosen":"default"})").json, R"("Buds")")
      << "only a headset: it is used anyway";
  // With no input at all the answer is null and not an error.
  audio->set_inputs({});
  EXPECT_EQ(now("mic_in_use", R"({"chosen":"default"})").json, "null");

  // The error has to name the argument of the wrong type.
  Answer wrong = now("mic_in_use", R"({"chosen":3})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.json.find("chosen"), std::string::npos);
}

// The pick is not checked against the devices present, so it survives while a microphone is
// unplugged. Only the empty string is changed, to "default".
TEST_F(MicCommands, RemembersThePickAsGiven) {
  EXPECT_EQ(now("set_mic_pick", R"({"chosen":"Laptop Mic"})").json, "null");
  EXPECT_EQ(mics->current_pick(), "Laptop Mic");
  EXPECT_EQ(now("set_mic_pick", R"({"chosen":"Not Plugged In"})").json, "null");
  EXPECT_EQ(mics->current_pick(), "Not Plugged In");
  EXPECT_EQ(now("set_mic_pick", R"({"chosen":""})").json, "null");
  EXPECT_EQ(mics->current_pick(), "default");
}

TEST_F(MicCommands, TellWhatTheSystemAllows) {
  EXPECT_EQ(now("mic_permission", "{}").json, R"("unknown")");
  EXPECT_EQ(now("accessibility_status", "{}").json, "true");
}

TEST_F(MicCommands, CaptureLiveWhileAnythingCaptures) {
  // States that are not registered count as not capturing, so the command can be asked before the
  // parts it looks at exist.
  EXPECT_EQ(now("capture_live", "{}").json, "false") << "nothing registered";

  auto dictation = std::make_shared<dictation::DictationLive>();
  auto live_notes = std::make_shared<recording::LiveNotes>();
  host->states().manage(dictation);
  host->states().manage(live_notes);
  // System audio is captured from an output, so there has to be one.
  audio->set_outputs({device("speakers", "Speakers", DeviceTransport::Other, true)});
  auto loopback = std::make_shared<recording::system_audio::SystemAudio>(
      audio, recording::system_audio::EmitEvent{},
      recording::system_audio::SystemAudioOptions{.start_timeout = std::chrono::seconds(10),
                                                  .retry_pause = std::chrono::milliseconds(5),
                                                  .heard_marker = std::nullopt,
                                                  .diagnostics = [](std::string_view) {}});
  host->states().manage(loopback);
  EXPECT_EQ(now("capture_live", "{}").json, "false");

  dictation->live = true;
  EXPECT_EQ(now("capture_live", "{}").json, "true");
  dictation->live = false;
  {
    // One recording id is enough to count as live. The block ends the lock before now() runs the
    // command on this same thread.
    std::lock_guard lock(live_notes->lock);
    live_notes->ids.push_back(7);
  }
  EXPECT_EQ(now("capture_live", "{}").json, "true");
  {
    std::lock_guard lock(live_notes->lock);
    live_notes->ids.clear();
  }
  EXPECT_EQ(now("capture_live", "{}").json, "false");

  (void)loopback->control().send(
      recording::system_audio::msg::StartCapture{[](recording::system_audio::LoopbackBlock) {}});
  // The capture starts and stops on its own thread, so the test polls for the change. Both waits
  // share this deadline; once it passes, the expectation after the loop fails and the test does
  // not hang.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!loopback->capture_live() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(now("capture_live", "{}").json, "true") << "the system audio alone";
  (void)loopback->control().send(recording::system_audio::msg::StopCapture{});
  while (loopback->capture_live() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(now("capture_live", "{}").json, "false");
}

TEST_F(MicCommands, TheRecordingMicFromOpenToClose) {
  // Makes "default" mean the headset, so that the later change to the laptop's microphone is a
  // real change of device.
  mics->set_headset(true);
  EXPECT_EQ(task("open_notes_mic", R"({"chosen":"default"})").json, "null");
  EXPECT_EQ(audio->open_streams("bt"), 1u);

  audio->feed("bt", std::vector<float>(2400, 0.5f)); // 50 ms at 48 kHz
  // Does not wait, so the block has to be in the channel by the time feed() returns. 2400 samples
  // at 48 kHz last 50 ms; 1200 samples for the same time mean that the controller receives 24 kHz.
  auto sent = notes.try_recv();
  ASSERT_TRUE(sent.has_value());
  ASSERT_TRUE(std::holds_alternative<recording::notes_msg::MicAudio>(*sent));
  EXPECT_EQ(std::get<recording::notes_msg::MicAudio>(*sent).samples.size(), 1200u);

  // True means that the microphone was changed. "default" still leads to the open headset, so
  // nothing happens; "Laptop Mic" is another device, so its stream is opened and the headset's is
  // closed.
  EXPECT_EQ(task("reopen_notes_mic", R"({"chosen":"default"})").json, "false");
  EXPECT_EQ(task("reopen_notes_mic", R"({"chosen":"Laptop Mic","force":false})").json, "true");
  EXPECT_EQ(audio->open_streams("int"), 1u);
  EXPECT_EQ(audio->open_streams("bt"), 0u);

  EXPECT_EQ(task("check_mic", R"({"chosen":"Buds"})").json, "null");
  EXPECT_EQ(task("check_mic", R"({"chosen":null})").json, "null");
  // Here an absent device is reported, whereas "mic_in_use" falls back to another one.
  Answer missing = task("check_mic", R"({"chosen":"Studio Mic"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, R"("not_found")");

  EXPECT_EQ(now("close_notes_mic", "{}").json, "null");
  EXPECT_EQ(audio->open_streams("int"), 0u);
  // Closing again is harmless and gives the same answer.
  EXPECT_EQ(now("close_notes_mic", "{}").json, "null");
  // Even with `force`, a closed microphone is not opened: reopening applies only to one that is in
  // use.
  EXPECT_EQ(task("reopen_notes_mic", R"({"chosen":"default","force":true})").json, "false");

  audio->set_inputs({});
  Answer none = task("open_notes_mic", R"({"chosen":"default"})");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.json, R"("No microphone found.")");
}

} // namespace
} // namespace tessaly::commands
