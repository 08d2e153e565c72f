// The recording microphone on the fake sound system: how deliveries become blocks, which
// device opens, the reopen decision as a table and its effect on the slot, a capture that
// reopens by itself, a close racing an open, a closed controller, and the test stream of the
// check.
#include "src/recording/mic/notes_mic.h"

#include "src/platform/fake/fake_audio.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace tessaly::recording::mic {
namespace {

using devices::mic_choice::Device;
using devices::mic_choice::MicTransport;
using platform::DeviceTransport;
using platform::fake::device;
using platform::fake::FakeAudioSystem;

// What the recording controller received.
struct Inbox {
  // sender() and sizes() hold this while they touch the fields below, because a capture that
  // reopens by itself works on a thread other than the test's.
  std::mutex mutex;
  std::vector<std::vector<std::int16_t>> blocks;
  std::vector<bool> starts; // each block's starts_stream
  bool closed = false;

  // The callable points back at this inbox, so blocks from an earlier and from a reopened capture
  // land in one list in order of arrival. Once closed is set it stores nothing and returns false,
  // which tells the capture that the block was refused.
  MicBlockSender sender() {
    return [this](MicBlock block) {
      std::lock_guard lock(mutex);
      if (closed) return false;
      blocks.push_back(std::move(block.samples));
      starts.push_back(block.starts_stream);
      return true;
    };
  }
  std::vector<std::size_t> sizes() {
    std::lock_guard lock(mutex);
    std::vector<std::size_t> out;
    for (const auto &block : blocks)
      out.push_back(block.size());
    return out;
  }
};

// Waits for a condition that another thread makes true; a guard, not a timing check.
template <class Predicate> bool eventually(Predicate done) {
  // The condition is tried before the clock, so one that already holds returns without a sleep,
  // and one that stays false is tried about once a millisecond until 20 s have passed. The steady
  // clock keeps that limit right when the system time is changed.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The notices the capture gave the user.
struct Notices {
  std::mutex mutex;
  std::vector<std::string> texts;

  MicNotice notice() {
    return [this](const recording::Notice &notice) {
      std::lock_guard lock(mutex);
      texts.emplace_back(notice.text);
    };
  }
  // Returns a copy, so eventually() can poll the count and a test can compare the texts without
  // holding the lock while the capture adds more.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return texts;
  }
};

class NotesMicTest : public ::testing::Test {
protected:
  NotesMicTest() {
    audio->set_inputs(
        {device("desk", "Desk Mic", DeviceTransport::Other, true), device("usb", "USB Mic")});
    // The reopen rules of the commands are tested with a capture that does not retry by
    // itself meanwhile; the tests of that retrying shorten the pause.
    slot.keeping.retry_pause = std::chrono::hours(1);
    slot.keeping.notice = notices.notice();
  }
  std::shared_ptr<FakeAudioSystem> audio = std::make_shared<FakeAudioSystem>();
  // slot.keeping.notice points at this object. Members are destroyed in reverse order, so by
  // standing before slot it outlives the capture the slot holds.
  Notices notices;
  NotesMicSlot slot{audio};
  Inbox inbox;
};

// Fifty milliseconds at 24 kHz are 1200 samples. A 10 ms delivery of 480 samples at 48 kHz becomes
// 240, so four of them leave 960 waiting, and the fifth reaches 1200 and sends one block.
TEST_F(NotesMicTest, SendsABlockOnceFiftyMillisecondsHaveGathered) {
  ASSERT_TRUE(open_notes_mic(slot, "default", inbox.sender()));
  const std::vector<float> ten_ms(480, 0.25f); // 48 kHz mono: 240 samples at 24 kHz
  for (int i = 0; i < 4; ++i)
    audio->feed("desk", ten_ms);
  EXPECT_TRUE(inbox.sizes().empty());
  audio->feed("desk", ten_ms);
  EXPECT_EQ(inbox.sizes(), std::vector<std::size_t>{1200});
  // 0.25 * 32767 is 8191.75, and the fraction is dropped. Scaling by 32768, or rounding, would
  // give 8192.
  EXPECT_EQ(inbox.blocks[0][0], 8191);

  // A delivery is never split: 1300 converted samples go out as one block.
  audio->feed("desk", std::vector<float>(2600, 0.0f));
  EXPECT_EQ(inbox.sizes(), (std::vector<std::size_t>{1200, 1300}));
  EXPECT_EQ(inbox.starts, (std::vector<bool>{true, false})) << "only the first starts the stream";
}

TEST_F(NotesMicTest, OpensTheChosenDeviceOrElseTheDefault) {
  tessaly::testing::LogCapture log;
  audio->set_format("usb", {44'100, 2});
  ASSERT_TRUE(open_notes_mic(slot, "USB Mic", inbox.sender()));
  EXPECT_EQ(audio->open_streams("usb"), 1u);
  EXPECT_TRUE(log.contains("notes: mic USB Mic 44100 Hz, 2 ch, native (no voice processing)"));
  EXPECT_TRUE(slot.mic_open.load());

  // Switching starts the new capture before the old one goes, then keeps only the new one.
  ASSERT_TRUE(open_notes_mic(slot, "Unplugged Mic", inbox.sender()));
  // No input is called "Unplugged Mic", so the pick falls back to the default, the desk
  // microphone, and the open still succeeds.
  EXPECT_EQ(audio->open_streams("usb"), 0u);
  EXPECT_EQ(audio->open_streams("desk"), 1u);
  EXPECT_EQ(*slot.current->choice.pick, "Desk Mic");
}

// Two ways to fail: no input exists, so nothing can be picked, or the picked device refuses to
// open. Both return an error and leave the slot as it was, which is closed in the first case and
// on the desk microphone in the second.
TEST_F(NotesMicTest, FailuresKeepWhatWasOpen) {
  audio->set_inputs({});
  auto none = open_notes_mic(slot, "default", inbox.sender());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No microphone found.");
  EXPECT_FALSE(slot.mic_open.load());

  audio->set_inputs(
      {device("desk", "Desk Mic", DeviceTransport::Other, true), device("usb", "USB Mic")});
  ASSERT_TRUE(open_notes_mic(slot, "default", inbox.sender()));
  // The USB microphone is still listed, so it is picked; its refusal comes back as the device's
  // own text instead of leading to a try of the default.
  audio->fail_open("usb", "Device or resource busy");
  auto busy = open_notes_mic(slot, "USB Mic", inbox.sender());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "Device or resource busy");
  EXPECT_TRUE(slot.mic_open.load()) << "the earlier capture is still held";
  EXPECT_EQ(audio->open_streams("desk"), 1u);
}

// The order of the rules matters when several apply. A request is named before a stream error, and
// a fresh choice without a pick gives no reason although its empty list differs from the current
// one; compared first, the lists would read as "inputs changed" and start a reopen with nothing to
// open.
TEST_F(NotesMicTest, DecidesWhetherToReopen) {
  const std::vector<Device> inputs = {{"A", true, false, MicTransport::Other},
                                      {"B", false, false, MicTransport::Other}};
  // Swapping two devices is enough for "inputs changed", so the lists are compared place by place,
  // not as sets.
  const std::vector<Device> reordered = {inputs[1], inputs[0]};
  auto with_bluetooth = inputs;
  with_bluetooth[1].transport = MicTransport::Bluetooth;
  struct Case {
    std::string what;
    bool force, stream_error;
    MicChoice current, fresh;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"asked, stream also failed", true, true, {inputs, "A"}, {inputs, "A"}, "reopen asked"},
      {"stream failed", false, true, {inputs, "A"}, {inputs, "A"}, "stream error"},
      {"nothing to open now", false, false, {inputs, "A"}, {{}, std::nullopt}, std::nullopt},
      {"same devices, another order",
       false,
       false,
       {inputs, "A"},
       {reordered, "A"},
       "inputs changed"},
      {"a device's kind changed",
       false,
       false,
       {inputs, "A"},
       {with_bluetooth, "A"},
       "inputs changed"},
      {"another pick", false, false, {inputs, "A"}, {inputs, "B"}, "pick changed"},
      {"nothing was picked before",
       false,
       false,
       {inputs, std::nullopt},
       {inputs, "A"},
       "pick changed"},
      {"nothing changed", false, false, {inputs, "A"}, {inputs, "A"}, std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(mic_reopen_reason(c.force, c.stream_error, c.current, c.fresh), c.reason) << c.what;
}

// reopen_notes_mic has three results: false when no new capture was put in place, true when one
// replaced the old, and an error when there was a reason to reopen but the start failed. With an
// empty slot even a forced reopen gives false.
TEST_F(NotesMicTest, ReopensOnlyWithAReason) {
  EXPECT_EQ(reopen_notes_mic(slot, "default", true, inbox.sender()), false) << "nothing open";

  ASSERT_TRUE(open_notes_mic(slot, "default", inbox.sender()));
  tessaly::testing::LogCapture log;
  EXPECT_EQ(reopen_notes_mic(slot, "default", false, inbox.sender()), false);
  EXPECT_FALSE(log.contains("notes: mic reopens"));

  audio->break_streams("desk", "device unplugged");
  EXPECT_TRUE(log.contains("notes: mic error: device unplugged"));
  EXPECT_EQ(reopen_notes_mic(slot, "default", false, inbox.sender()), true);
  EXPECT_TRUE(log.contains("notes: mic reopens, stream error"));
  EXPECT_EQ(audio->open_streams("desk"), 1u);
  // opened_total goes on counting over closes, so two opens with one stream open now show that the
  // old stream was replaced, not kept.
  EXPECT_EQ(audio->opened_total("desk"), 2u);

  EXPECT_EQ(reopen_notes_mic(slot, "USB Mic", false, inbox.sender()), true);
  EXPECT_TRUE(log.contains("notes: mic reopens, pick changed"));
  EXPECT_EQ(audio->open_streams("usb"), 1u);
  EXPECT_EQ(audio->open_streams("desk"), 0u);

  EXPECT_EQ(reopen_notes_mic(slot, "USB Mic", true, inbox.sender()), true);
  EXPECT_TRUE(log.contains("notes: mic reopens, reopen asked"));
  EXPECT_EQ(audio->opened_total("usb"), 2u);

  // A reopen that cannot start keeps the capture it had.
  audio->break_streams("usb", "gone");
  // The broken stream supplies the reason and the empty list makes the open fail. Keeping the old
  // capture matters: with an empty slot a later reopen would return false, as at the top of this
  // test, and could not bring the microphone back.
  audio->set_inputs({});
  auto failed = reopen_notes_mic(slot, "USB Mic", false, inbox.sender());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "No microphone found.");
  EXPECT_TRUE(slot.current.has_value());
}

TEST_F(NotesMicTest, AStreamThatEndsIsReopenedByItselfAndTheUserIsTold) {
  slot.keeping.retry_pause = std::chrono::milliseconds(5);
  ASSERT_TRUE(open_notes_mic(slot, "default", inbox.sender()));
  tessaly::testing::LogCapture log;

  // The sound server went away and came back: the same device opens again at once.
  audio->break_streams("desk", "sound server: Connection terminated");
  // Two notices, lost and back, mark the end of the recovery. It runs on another thread, so the
  // counts below are read after this wait.
  ASSERT_TRUE(eventually([&] { return notices.all().size() == 2; }));
  EXPECT_EQ(audio->opened_total("desk"), 2u);
  EXPECT_EQ(audio->open_streams("desk"), 1u);
  EXPECT_TRUE(log.contains("notes: mic lost, reopening it after: sound server: Connection "
                           "terminated"));
  EXPECT_TRUE(log.contains("notes: mic back on Desk Mic"));
  EXPECT_EQ(notices.all(),
            (std::vector<std::string>{std::string(kMicLostNotice), std::string(kMicBackNotice)}));
  audio->feed("desk", std::vector<float>(2400, 0.25f));
  EXPECT_EQ(inbox.sizes(), std::vector<std::size_t>{1200}) << "the reopened capture delivers";
  // Its first block tells the recording that time passed while the device was away.
  EXPECT_EQ(inbox.starts, std::vector<bool>{true});

  // No device at all for a while: told once, tried again until one is back.
  audio->set_inputs({});
  // The list is emptied before the stream breaks, so the first retry finds no device. The other
  // way round, it could find the desk microphone still listed and open it.
  audio->break_streams("desk", "device unplugged");
  ASSERT_TRUE(eventually([&] { return notices.all().size() == 3; }));
  EXPECT_EQ(notices.all().back(), kMicLostNotice);
  EXPECT_EQ(audio->open_streams("desk"), 0u);
  audio->set_inputs({device("desk", "Desk Mic", DeviceTransport::Other, true)});
  // The count goes from three to four however many retries failed in between: a failed retry gives
  // no notice of its own.
  ASSERT_TRUE(eventually([&] { return notices.all().size() == 4; }));
  EXPECT_EQ(notices.all().back(), kMicBackNotice);
  EXPECT_EQ(audio->open_streams("desk"), 1u);
  EXPECT_EQ(log.count("notes: mic lost, reopening it after:"), 2u) << "once per outage";
  close_notes_mic(slot);
  EXPECT_EQ(audio->open_streams("desk"), 0u);
}

TEST_F(NotesMicTest, APickedMicThatWasPulledOutIsTakenBackWhenItReturns) {
  slot.keeping.retry_pause = std::chrono::milliseconds(5);
  ASSERT_TRUE(open_notes_mic(slot, "USB Mic", inbox.sender()));
  tessaly::testing::LogCapture log;

  // Pulled out: the capture goes on with the default input meanwhile.
  audio->set_inputs({device("desk", "Desk Mic", DeviceTransport::Other, true)});
  audio->break_streams("usb", "device unplugged");
  ASSERT_TRUE(eventually([&] { return audio->open_streams("desk") == 1; }));
  EXPECT_EQ(audio->open_streams("usb"), 0u);

  // Plugged back in: the device change moves the capture back to it.
  audio->set_inputs(
      {device("desk", "Desk Mic", DeviceTransport::Other, true), device("usb", "USB Mic")});
  // The desk stream is still running, so no stream error would start a reopen; the announcement
  // does. The capture returns to "USB Mic", the name it was opened with, although it has been
  // running on the default.
  audio->announce_change();
  ASSERT_TRUE(eventually([&] { return audio->open_streams("usb") == 1; }));
  // Waited for separately, since the new stream opens before the old one is let go and both can be
  // open for a moment.
  ASSERT_TRUE(eventually([&] { return audio->open_streams("desk") == 0; }));
  EXPECT_TRUE(log.contains("notes: mic reopens on USB Mic"));
  EXPECT_EQ(*slot.current->choice.pick, "USB Mic");
}

// The hook closes the slot while a device is being opened, which puts the close at a fixed point
// inside the open instead of relying on thread timing. The open still reports success, as nothing
// failed, but the slot stays empty and the new stream is stopped.
TEST_F(NotesMicTest, ACloseDuringAnOpenWins) {
  audio->set_open_hook([this](const std::string &) { close_notes_mic(slot); });
  EXPECT_TRUE(open_notes_mic(slot, "default", inbox.sender()));
  EXPECT_FALSE(slot.current.has_value());
  EXPECT_FALSE(slot.mic_open.load());
  EXPECT_EQ(audio->open_streams("desk"), 0u) << "the new capture stopped at once";

  audio->set_open_hook({});
  ASSERT_TRUE(open_notes_mic(slot, "default", inbox.sender()));
  audio->set_open_hook([this](const std::string &) { close_notes_mic(slot); });
  // Even a forced reopen gives false here: it did open a device, but after the close no new
  // capture may enter the slot.
  EXPECT_EQ(reopen_notes_mic(slot, "default", true, inbox.sender()), false);
  EXPECT_EQ(audio->open_streams("desk"), 0u);
}

TEST_F(NotesMicTest, ClosingTwiceAndAClosedControllerAreHarmless) {
  ASSERT_TRUE(open_notes_mic(slot, "default", inbox.sender()));
  {
    std::lock_guard lock(inbox.mutex);
    inbox.closed = true;
  }
  audio->feed("desk", std::vector<float>(4800, 0.1f)); // dropped, the capture goes on
  EXPECT_EQ(audio->open_streams("desk"), 1u);
  close_notes_mic(slot);
  close_notes_mic(slot);
  EXPECT_EQ(slot.generation, 2u);
  EXPECT_EQ(audio->open_streams("desk"), 0u);
  EXPECT_FALSE(slot.mic_open.load());
}

// No name and "default" both mean the default input. An unknown name is an error here, whereas
// open_notes_mic would take the default, so a check cannot pass on a device other than the one
// asked about.
TEST_F(NotesMicTest, ChecksADeviceWithoutFallingBackToTheDefault) {
  EXPECT_TRUE(check_mic(*audio, std::nullopt));
  EXPECT_TRUE(check_mic(*audio, "default"));
  EXPECT_TRUE(check_mic(*audio, "USB Mic"));
  // The two counts belong together: one open in total shows that a stream was really started, and
  // none open now shows that it was released.
  EXPECT_EQ(audio->open_streams("usb"), 0u) << "the test stream is dropped at once";
  EXPECT_EQ(audio->opened_total("usb"), 1u);
  EXPECT_EQ(check_mic(*audio, "Unplugged Mic").error().message, "not_found");
  audio->fail_format("usb", "no such format");
  EXPECT_EQ(check_mic(*audio, "USB Mic").error().message, "not_found")
      << "a device whose format cannot be read is not found";
  // A device that is found but refuses to open gives its own text, so a caller can tell a busy
  // microphone from a missing one.
  audio->fail_open("desk", "Device or resource busy");
  EXPECT_EQ(check_mic(*audio, std::nullopt).error().message, "Device or resource busy");
  audio->set_inputs({});
  EXPECT_EQ(check_mic(*audio, std::nullopt).error().message, "not_found");
}

TEST(NotesMicStatus, WritesTheDeadMicState) {
  EXPECT_EQ(mic_dead_value(MicDead::Silent), Json("silent"));
  EXPECT_EQ(mic_dead_value(MicDead::Still), Json("still"));
  EXPECT_EQ(mic_dead_value(std::nullopt), Json(nullptr));
  EXPECT_EQ(to_string(mic_access_state()), "unknown");
}

} // namespace
} // namespace tessaly::recording::mic
