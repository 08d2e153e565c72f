// The recording microphone on a real PulseAudio daemon: espeak-ng speech played into the
// virtual microphone arrives as 24 kHz mono blocks whose loudness follows the speech, a
// microphone pulled out and plugged back in mid-capture is reopened as the reopen rules say,
// and the capture comes back by itself after a restart of the server or an unplug.
#include "src/recording/mic/notes_mic.h"

#include "src/common/channel.h"
#include "src/platform/linux/pulse_audio.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_daemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace tessaly::recording::mic {
namespace {

using namespace std::chrono_literals;
using namespace tessaly::testing;

constexpr std::size_t kFrame = 480; // 20 ms at 24 kHz

class NotesMicOnPulse : public ::testing::Test {
protected:
  NotesMicOnPulse() {
    auto [tx, rx] = make_channel<std::vector<std::int16_t>>();
    blocks_tx = std::move(tx);
    blocks = std::move(rx);
  }
  MicBlockSender sender() {
    return [tx = blocks_tx](MicBlock block) { return tx.send(std::move(block.samples)); };
  }
  // Takes blocks until `samples` more have come (a guard, not a timing check, ends the wait).
  std::vector<std::int16_t> take(std::size_t samples) {
    std::vector<std::int16_t> got;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (got.size() < samples && std::chrono::steady_clock::now() < give_up) {
      auto block = blocks.recv_for(1s);
      if (!block) continue;
      EXPECT_GE(block->size(), 1200u);
      got.insert(got.end(), block->begin(), block->end());
    }
    return got;
  }
  // Everything queued so far.
  std::vector<std::int16_t> drain() {
    std::vector<std::int16_t> got;
    while (auto block = blocks.try_recv())
      got.insert(got.end(), block->begin(), block->end());
    return got;
  }

  PulseDaemon daemon;
  std::shared_ptr<platform::AudioSystem> audio =
      platform::linux_backend::make_pulse_audio({.server = daemon.server()});
  NotesMicSlot slot{audio};
  Sender<std::vector<std::int16_t>> blocks_tx;
  Receiver<std::vector<std::int16_t>> blocks;
};

TEST_F(NotesMicOnPulse, SpeechArrivesAt24kHzMonoWhereItWasSpoken) {
  const std::string text = "Please send the quarterly report to Maria before Friday.";
  const Pcm16 reference = tessaly::testing::speak(text, 24'000);
  ASSERT_TRUE(open_notes_mic(slot, "Test Microphone", sender()));
  take(2'400); // the capture runs

  // Everything played has passed the device by the time paplay returns; the extra second
  // is the trailing silence and the stream's own delay.
  drain();
  daemon.play(PulseDaemon::kMicFeed, padded(tessaly::testing::speak(text, 48'000), 500));
  std::vector<std::int16_t> captured = drain();
  const auto after = take(24'000);
  captured.insert(captured.end(), after.begin(), after.end());
  close_notes_mic(slot);

  const auto heard = envelope(captured, kFrame);
  const auto spoken = envelope(padded(reference, 200).samples, kFrame);
  ASSERT_GT(heard.size(), spoken.size());
  EXPECT_GT(best_envelope_match(heard, spoken), 0.9);
  // At any other rate the speech would last longer or shorter than it was spoken.
  const double ratio = static_cast<double>(loud_frames(heard)) / loud_frames(spoken);
  EXPECT_NEAR(ratio, 1.0, 0.1);
}

TEST_F(NotesMicOnPulse, AMicPulledOutAndPluggedBackInIsReopened) {
  slot.keeping.retry_pause = 1h; // the reopen rules, without the capture retrying meanwhile
  ASSERT_TRUE(open_notes_mic(slot, "Test Microphone", sender()));
  take(1'200);
  tessaly::testing::LogCapture log;
  daemon.unplug_mic();
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!slot.current->stream_error->load() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(slot.current->stream_error->load());
  EXPECT_TRUE(log.contains("notes: mic error:"));

  // Gone: the reopen finds nothing to open and the broken capture stays in place.
  auto while_gone = reopen_notes_mic(slot, "Test Microphone", false, sender());
  ASSERT_FALSE(while_gone);
  EXPECT_EQ(while_gone.error().message, "No microphone found.");
  EXPECT_TRUE(slot.current.has_value());

  daemon.plug_mic();
  drain();
  auto back = reopen_notes_mic(slot, "Test Microphone", false, sender());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_TRUE(*back);
  EXPECT_TRUE(log.contains("notes: mic reopens, stream error"));
  EXPECT_FALSE(slot.current->stream_error->load());
  EXPECT_GE(take(2'400).size(), 2'400u) << "the new capture delivers";

  // Nothing changed since: no reason to reopen again.
  EXPECT_EQ(reopen_notes_mic(slot, "Test Microphone", false, sender()), false);
  close_notes_mic(slot);
}

TEST_F(NotesMicOnPulse, TheMicComesBackByItselfAfterTheServerRestartsOrItIsPluggedBackIn) {
  std::mutex told_lock;
  std::vector<std::string> told;
  auto told_count = [&] {
    std::lock_guard lock(told_lock);
    return told.size();
  };
  auto wait_for_notices = [&](std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (told_count() < count && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(10ms);
    return told_count() == count;
  };
  slot.keeping = {.notice =
                      [&](const recording::Notice &notice) {
                        std::lock_guard lock(told_lock);
                        told.emplace_back(notice.text);
                      },
                  .retry_pause = 50ms};
  ASSERT_TRUE(open_notes_mic(slot, "Test Microphone", sender()));
  take(1'200);

  daemon.restart();
  ASSERT_TRUE(wait_for_notices(2));
  drain();
  EXPECT_GE(take(2'400).size(), 2'400u) << "the capture delivers from the new server";

  daemon.unplug_mic();
  ASSERT_TRUE(wait_for_notices(3));
  daemon.plug_mic();
  ASSERT_TRUE(wait_for_notices(4));
  drain();
  EXPECT_GE(take(2'400).size(), 2'400u) << "the capture delivers from the device plugged back";
  {
    std::lock_guard lock(told_lock);
    EXPECT_EQ(told,
              (std::vector<std::string>{std::string(kMicLostNotice), std::string(kMicBackNotice),
                                        std::string(kMicLostNotice), std::string(kMicBackNotice)}));
  }
  close_notes_mic(slot);
}

TEST_F(NotesMicOnPulse, ChecksTheRealDevices) {
  EXPECT_TRUE(check_mic(*audio, "Test Microphone"));
  EXPECT_TRUE(check_mic(*audio, std::nullopt));
  EXPECT_EQ(check_mic(*audio, "Studio Mic").error().message, "not_found");
}

} // namespace
} // namespace tessaly::recording::mic
