// The system-audio loopback on the fake sound system: a capture that starts, one that cannot
// (an error, a thread that never answers), two starts in a row, a stop with nothing running,
// the heard marker, following the default output, one warning per outage, and the probe of
// the health check.
#include "src/recording/system_audio/system_audio.h"

#include "src/platform/fake/fake_audio.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace tessaly::recording::system_audio {
namespace {

using namespace std::chrono_literals;
using platform::DeviceTransport;
using platform::fake::device;
using platform::fake::FakeAudioSystem;

// Waits for a condition that another thread makes true; a guard, not a timing check.
template <class Predicate> bool eventually(Predicate done) {
  // The condition is tried before the clock is looked at, so one that already holds returns true
  // at once. A false result means that it still failed after 20 s of tries 1 ms apart.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// What reached one sink, and the diagnostic lines and events of the service.
struct Seen {
  // Guards the three lists below, which the service's threads fill while the test reads them. The
  // callbacks keep a plain pointer to this object, so a Seen must be declared before the service
  // that uses it and outlive its threads.
  std::mutex mutex;
  std::vector<LoopbackBlock> blocks;
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, Json>> events;

  LoopbackSink sink() {
    return [this](LoopbackBlock block) {
      std::lock_guard lock(mutex);
      blocks.push_back(std::move(block));
    };
  }
  std::size_t block_count() {
    std::lock_guard lock(mutex);
    return blocks.size();
  }
  std::vector<std::string> diagnostics() {
    std::lock_guard lock(mutex);
    // Returns a copy made under the lock, so that callers can search it while new lines keep
    // coming.
    return lines;
  }
  bool said(std::string_view line) {
    // The lock is taken inside diagnostics(), so a caller that already holds the mutex would
    // deadlock here.
    auto all = diagnostics();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
};

class SystemAudioTest : public ::testing::Test {
protected:
  SystemAudioTest() {
    audio->set_outputs({device("speakers", "Output", DeviceTransport::Other, true),
                        device("headphones", "Output", DeviceTransport::Other, false)});
    audio->set_format("speakers", {48'000, 2});
    audio->set_format("headphones", {48'000, 2});
  }
  std::unique_ptr<SystemAudio> make(SystemAudioOptions options = {}) {
    // The pause between retries and the diagnostics callback are set here whatever the caller
    // passed; other options, such as heard_marker and start_timeout, are kept. The short pause
    // lets the outage test see several attempts quickly.
    options.retry_pause = 5ms;
    options.diagnostics = [this](std::string_view line) {
      std::lock_guard lock(seen.mutex);
      seen.lines.emplace_back(line);
    };
    return std::make_unique<SystemAudio>(
        audio,
        [this](std::string_view event, const Json &payload) {
          std::lock_guard lock(seen.mutex);
          seen.events.emplace_back(std::string(event), payload);
        },
        std::move(options));
  }
  // Sends a message and waits until the control thread has handled it.
  void send(SystemAudio &service, SystemAudioMsg message, std::string_view done_line) {
    auto times_said = [&] {
      auto lines = seen.diagnostics();
      return std::count(lines.begin(), lines.end(), std::string(done_line));
    };
    // Lines are counted, not just looked for, because an earlier message may have left the same
    // one. For a second start the count is already 1, and the wait ends only when it reaches 2.
    const auto before = times_said();
    ASSERT_TRUE(service.control().send(std::move(message)));
    ASSERT_TRUE(eventually([&] { return times_said() > before; }));
  }

  std::shared_ptr<FakeAudioSystem> audio = std::make_shared<FakeAudioSystem>();
  Seen seen;
};

TEST_F(SystemAudioTest, CapturesTheDefaultOutputAs24kMonoBlocks) {
  Seen first;
  auto service = make();
  send(*service, msg::StartCapture{first.sink()},
       "[system-audio] PulseAudio capture started successfully");
  // A start first stops whatever was running, so the stopping line appears even for the first
  // capture.
  EXPECT_EQ(seen.diagnostics(),
            (std::vector<std::string>{"[system-audio] starting PulseAudio loopback capture...",
                                      "[system-audio] stopping capture",
                                      "[system-audio] PulseAudio capture started successfully"}));
  EXPECT_TRUE(service->capture_live());
  EXPECT_EQ(audio->open_streams("speakers"), 1u);

  // 10 ms of stereo at 48 kHz: left 0.5, right 0 averages to 0.25, every second frame kept.
  std::vector<float> stereo(960);
  for (std::size_t f = 0; f < 480; ++f)
    stereo[2 * f] = 0.5f;
  audio->feed("speakers", stereo);
  ASSERT_TRUE(eventually([&] { return first.block_count() == 1; }));
  // 480 frames at 48 kHz become 240 samples at 24 kHz, of two bytes each.
  ASSERT_EQ(first.blocks[0].size(), 480u);
  // 0.25 * 32767 is 8191.75, cut down to 8191, or 0x1fff. The low byte 0xff therefore comes first
  // and 0x1f second.
  EXPECT_EQ(decode_loopback_block(first.blocks[0]), std::vector<std::int16_t>(240, 8191));
  EXPECT_EQ(first.blocks[0][0], 0xff); // little-endian
  EXPECT_EQ(first.blocks[0][1], 0x1f);

  // The stop is done once the stream is closed and the sender dropped: the capture thread
  // closes the one while the control thread drops the other, in either order.
  ASSERT_TRUE(service->control().send(msg::StopCapture{}));
  EXPECT_TRUE(
      eventually([&] { return audio->open_streams("speakers") == 0 && !service->capture_live(); }));
}

TEST_F(SystemAudioTest, ACaptureThatCannotStartLeavesTheMicAloneAndTellsTheUser) {
  tessaly::testing::LogCapture log;
  audio->fail_open("speakers", "loopback needs 32-bit float audio");
  Seen sink;
  auto service = make();
  // The success line never comes when the open fails, so this waits for the stopping line that
  // each start writes. That is too early for the failure itself, hence the second wait for the
  // event.
  send(*service, msg::StartCapture{sink.sink()}, "[system-audio] stopping capture");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(seen.mutex);
    return !seen.events.empty();
  }));
  EXPECT_TRUE(
      seen.said("[system-audio] PulseAudio capture error: loopback needs 32-bit float audio"));
  EXPECT_TRUE(log.contains(
      "notes: no system audio, recording the mic only: loopback needs 32-bit float audio"));
  // Taken only after said() above, which locks the same mutex itself.
  std::lock_guard lock(seen.mutex);
  ASSERT_EQ(seen.events.size(), 1u);
  EXPECT_EQ(seen.events[0].first, "notes-notice");
  EXPECT_EQ(seen.events[0].second,
            (Json{{"kind", "no-system-audio"},
                  {"text", "System audio isn't available, so only your side of the call is being "
                           "recorded."}}));
  EXPECT_FALSE(service->capture_live());
}

TEST_F(SystemAudioTest, ALateStartIsGivenUpAndDeliversNothing) {
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open_gate = false;
  audio->set_open_hook([&](const std::string &) {
    std::unique_lock lock(gate_mutex);
    // Holds up the open until the test lets it go on. The flag makes the wait correct even if the
    // notice comes before the wait begins or the thread wakes for no reason.
    gate.wait(lock, [&] { return open_gate; });
  });
  tessaly::testing::LogCapture log;
  SystemAudioOptions options;
  options.start_timeout = 50ms;
  Seen sink;
  auto service = make(std::move(options));
  service->control().send(msg::StartCapture{sink.sink()});
  ASSERT_TRUE(eventually([&] {
    return log.contains("notes: no system audio, recording the mic only: PulseAudio loopback did "
                        "not start in 10 s");
  }));
  EXPECT_FALSE(service->capture_live());
  {
    std::lock_guard lock(gate_mutex);
    open_gate = true;
  }
  gate.notify_all();
  // The late stream may or may not be open by now; in both cases nothing may reach the sink.
  audio->feed("speakers", std::vector<float>(960, 0.5f));
  service.reset(); // joins every thread: the late capture has stopped
  EXPECT_EQ(sink.block_count(), 0u);
  EXPECT_EQ(audio->open_streams("speakers"), 0u);
}

TEST_F(SystemAudioTest, TwoStartsInARowFeedOnlyTheSecondSink) {
  Seen first, second;
  auto service = make();
  send(*service, msg::StartCapture{first.sink()},
       "[system-audio] PulseAudio capture started successfully");
  // Returns only once the second capture has started, so the block fed below cannot arrive while
  // the first is still the current one. One open stream at the end shows that the first was
  // closed, not left running beside it.
  send(*service, msg::StartCapture{second.sink()},
       "[system-audio] PulseAudio capture started successfully");
  audio->feed("speakers", std::vector<float>(960, 0.5f));
  ASSERT_TRUE(eventually([&] { return second.block_count() == 1; }));
  EXPECT_EQ(first.block_count(), 0u);
  EXPECT_EQ(audio->open_streams("speakers"), 1u);
}

TEST_F(SystemAudioTest, AStopWithNothingRunningOnlySaysSo) {
  auto service = make();
  send(*service, msg::StopCapture{}, "[system-audio] stopping capture");
  // The whole list is compared, so an extra line, such as an error about the missing capture,
  // would fail the test.
  EXPECT_EQ(seen.diagnostics(), std::vector<std::string>{"[system-audio] stopping capture"});
}

TEST_F(SystemAudioTest, TheFirstSoundHeardLeavesTheMarker) {
  tessaly::testing::TempDir dir;
  const auto marker = dir / "system-audio-heard";
  SystemAudioOptions options;
  options.heard_marker = marker;
  Seen sink;
  auto service = make(std::move(options));
  send(*service, msg::StartCapture{sink.sink()},
       "[system-audio] PulseAudio capture started successfully");
  audio->feed("speakers", std::vector<float>(960, 0.0f));
  // Waiting for the silent block makes sure that it was handled before heard() is checked;
  // otherwise the check could pass just because nothing had come through yet.
  ASSERT_TRUE(eventually([&] { return sink.block_count() == 1; }));
  EXPECT_EQ(sink.blocks[0], LoopbackBlock(480, 0)) << "silence still makes a block";
  EXPECT_FALSE(service->heard());

  audio->feed("speakers", std::vector<float>(960, 0.5f));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
  // Checked without waiting, so the flag must be set by the time the marker file can be seen.
  EXPECT_TRUE(service->heard());
}

TEST_F(SystemAudioTest, FollowsTheDefaultOutput) {
  Seen sink;
  auto service = make();
  send(*service, msg::StartCapture{sink.sink()},
       "[system-audio] PulseAudio capture started successfully");
  // The list changes before the notice goes out, so that the service finds the new default when it
  // looks.
  audio->set_outputs({device("speakers", "Output", DeviceTransport::Other, false),
                      device("headphones", "Output", DeviceTransport::Other, true)});
  audio->announce_change();
  ASSERT_TRUE(eventually([&] { return audio->open_streams("headphones") == 1; }));
  EXPECT_TRUE(seen.said("[system-audio] output device changed, reopening loopback"));
  // Not waited for: the old stream must already be closed when the new one is open.
  EXPECT_EQ(audio->open_streams("speakers"), 0u);
  audio->feed("headphones", std::vector<float>(960, 0.5f));
  ASSERT_TRUE(eventually([&] { return sink.block_count() == 1; }));

  // A notice that changes nothing keeps the capture as it is.
  audio->announce_change();
  audio->feed("headphones", std::vector<float>(960, 0.5f));
  ASSERT_TRUE(eventually([&] { return sink.block_count() == 2; }));
  // A needless reopening would make this 2, even if both blocks had arrived.
  EXPECT_EQ(audio->opened_total("headphones"), 1u);
}

TEST_F(SystemAudioTest, AnOutageIsWarnedAboutOnceAndRiddenOut) {
  tessaly::testing::LogCapture log;
  Seen sink;
  auto service = make();
  send(*service, msg::StartCapture{sink.sink()},
       "[system-audio] PulseAudio capture started successfully");
  // Set before the streams break, or the first attempt to reopen could succeed and end the outage
  // at once.
  audio->fail_open("speakers", "No such entity");
  audio->break_streams("speakers", "sound server: Entity killed");
  // Many attempts fail during the outage...
  ASSERT_TRUE(eventually([&] { return log.count("system-audio: reopening loopback") >= 1; }));
  // Counted after the warning, so the three further attempts are retries that could each have
  // logged it again.
  const std::size_t before = audio->open_attempts("speakers");
  ASSERT_TRUE(eventually([&] { return audio->open_attempts("speakers") >= before + 3; }));
  // ...but the log has one warning for it.
  EXPECT_EQ(log.count("system-audio: reopening loopback after:"), 1u);
  EXPECT_TRUE(log.contains("system-audio: reopening loopback after: sound server: Entity killed"));

  audio->fail_open("speakers", "");
  ASSERT_TRUE(eventually([&] { return audio->open_streams("speakers") == 1; }));
  // Feeding waits for both the open stream and the resumed line. No new start is sent: the same
  // sink gets its blocks again after the outage.
  ASSERT_TRUE(eventually(
      [&] { return log.contains("system-audio: loopback capture resumed on speakers"); }));
  audio->feed("speakers", std::vector<float>(960, 0.5f));
  ASSERT_TRUE(eventually([&] { return sink.block_count() == 1; }));
  EXPECT_TRUE(service->capture_live());
}

TEST(SystemAudioStatusProbe, OpensTheMonitorBeforeSayingOk) {
  auto audio = std::make_shared<FakeAudioSystem>();
  auto no_output = system_audio_status(*audio);
  EXPECT_EQ(no_output.permission, "System audio");
  EXPECT_FALSE(no_output.ok);
  // Having no output is a definite answer, so the status is not ok and still counts as verified.
  EXPECT_TRUE(no_output.verified);

  audio->set_outputs({device("speakers", "Output", DeviceTransport::Other, true)});
  auto fine = system_audio_status(*audio);
  EXPECT_TRUE(fine.ok);
  EXPECT_EQ(audio->opened_total("speakers"), 1u);
  // Read straight after the call, so the probe must close its stream before it returns.
  EXPECT_EQ(audio->open_streams("speakers"), 0u);

  audio->fail_open("speakers", "Access denied");
  auto refused = system_audio_status(*audio);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Access denied");
}

TEST(LoopbackBlocks, DecodeLittleEndianAndDropAnOddByte) {
  // 4,801 bytes make 2,400 whole samples, and the last byte has no partner. The bytes 0x34 0x12
  // give 0x1234, while 0x00 0x80 give 0x8000, which is -32768 as a signed sample.
  LoopbackBlock bytes(4801, 0);
  bytes[0] = 0x34;
  bytes[1] = 0x12;
  bytes[2] = 0x00;
  bytes[3] = 0x80;
  auto samples = decode_loopback_block(bytes);
  ASSERT_EQ(samples.size(), 2400u);
  EXPECT_EQ(samples[0], 0x1234);
  EXPECT_EQ(samples[1], -32768);
}

} // namespace
} // namespace tessaly::recording::system_audio
