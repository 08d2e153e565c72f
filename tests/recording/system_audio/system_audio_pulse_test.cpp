// The system-audio loopback on a real PulseAudio daemon: speech played to the default output
// comes back as 24 kHz mono blocks where it was spoken, a new default output is followed, and
// the health probe opens the monitor.
#include "src/recording/system_audio/system_audio.h"

#include "src/platform/linux/pulse_audio.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tessaly::recording::system_audio {
namespace {

using namespace std::chrono_literals;
using namespace tessaly::testing;

// Each test gets its own daemon and a SystemAudio service on top of it. The service hands loopback
// blocks to the sink, which decodes them into a channel that the test thread empties with drain()
// or take(). Tests that capture call start() first and only then play sound through the daemon.
class SystemAudioOnPulse : public ::testing::Test {
protected:
  SystemAudioOnPulse() {
    auto [tx, rx] = make_channel<std::vector<std::int16_t>>();
    blocks_tx = std::move(tx);
    blocks = std::move(rx);
    SystemAudioOptions options;
    options.heard_marker = dir / "system-audio-heard";
    options.diagnostics = [this](std::string_view line) {
      std::lock_guard lock(lines_mutex);
      lines.emplace_back(line);
    };
    service = std::make_unique<SystemAudio>(audio, EmitEvent{}, std::move(options));
  }
  ~SystemAudioOnPulse() override { service.reset(); }

  LoopbackSink sink() {
    return [tx = blocks_tx](LoopbackBlock block) { (void)tx.send(decode_loopback_block(block)); };
  }
  std::vector<std::int16_t> drain() {
    std::vector<std::int16_t> got;
    while (auto block = blocks.try_recv())
      got.insert(got.end(), block->begin(), block->end());
    return got;
  }
  // Takes blocks until `samples` more have come; the time limit only guards against a hang.
  std::vector<std::int16_t> take(std::size_t samples) {
    std::vector<std::int16_t> got;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (got.size() < samples && std::chrono::steady_clock::now() < give_up) {
      // Blocks are added whole, so the result can be longer than asked for; it is shorter if the
      // time ran out. The one-second wait lets the loop look at the limit again when nothing
      // comes.
      if (auto block = blocks.recv_for(1s)) got.insert(got.end(), block->begin(), block->end());
    }
    return got;
  }
  bool said(std::string_view wanted) {
    std::lock_guard lock(lines_mutex);
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
  }
  void start() {
    ASSERT_TRUE(service->control().send(msg::StartCapture{sink()}));
    // 2,400 samples are 100 ms at 24 kHz, so blocks must flow before anything is played.
    take(2'400);
    ASSERT_TRUE(said("[system-audio] PulseAudio capture started successfully"));
  }

  // The order of the members matters: audio asks daemon for its server while it is built, and
  // service comes last because its callbacks use the channel, the lines and their mutex.
  PulseDaemon daemon;
  TempDir dir;
  std::shared_ptr<platform::AudioSystem> audio =
      platform::linux_backend::make_pulse_audio({.server = daemon.server()});
  Sender<std::vector<std::int16_t>> blocks_tx;
  Receiver<std::vector<std::int16_t>> blocks;
  std::mutex lines_mutex;
  std::vector<std::string> lines;
  std::unique_ptr<SystemAudio> service;
};

TEST_F(SystemAudioOnPulse, WhatTheDefaultOutputPlaysArrivesAt24kHzMono) {
  start();
  EXPECT_TRUE(service->capture_live());
  EXPECT_FALSE(service->heard()) << "a quiet output is silence";

  const std::string text = "The client asked for the budget numbers by Thursday.";
  drain();
  daemon.play(PulseDaemon::kSpeakers, padded(speak(text, 48'000), 500));
  std::vector<std::int16_t> captured = drain();
  // One more second at 24 kHz picks up the end of the speech still on its way when play()
  // returned.
  const auto after = take(24'000);
  captured.insert(captured.end(), after.begin(), after.end());

  const auto heard = envelope(captured, 480);
  // The reference is made at 24 kHz with a shorter pad than the played speech (200 against 500),
  // so it stays shorter than the recording it is looked for in.
  const auto spoken = envelope(padded(speak(text, 24'000), 200).samples, 480);
  ASSERT_GT(heard.size(), spoken.size());
  EXPECT_GT(best_envelope_match(heard, spoken), 0.9);
  // Guards the speed as well as the shape: samples kept at 48 kHz but read as 24 kHz would give a
  // ratio near 2.
  EXPECT_NEAR(static_cast<double>(loud_frames(heard)) / loud_frames(spoken), 1.0, 0.1);
  EXPECT_TRUE(service->heard());
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(dir / "system-audio-heard") &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(std::filesystem::exists(dir / "system-audio-heard"));
}

TEST_F(SystemAudioOnPulse, FollowsANewDefaultOutput) {
  start();
  daemon.pactl({"set-default-sink", PulseDaemon::kHeadphones});
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!said("[system-audio] output device changed, reopening loopback") &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(said("[system-audio] output device changed, reopening loopback"));

  // Drops what is still queued from the old output, so that the peak below can only come from
  // later blocks.
  drain();
  daemon.play(PulseDaemon::kHeadphones, tone(48'000, 500, 440.0, 0.5));
  std::vector<std::int16_t> captured = drain();
  const auto after = take(12'000);
  captured.insert(captured.end(), after.begin(), after.end());
  const auto loudest = std::max_element(captured.begin(), captured.end());
  // max_element returns end() for an empty capture, which must not be dereferenced below.
  ASSERT_NE(loudest, captured.end());
  EXPECT_GT(*loudest, 12'000) << "the tone played on the new default output was captured";
}

TEST_F(SystemAudioOnPulse, TheHealthProbeOpensTheMonitor) {
  // The probe is given the sound system itself, so it needs no running capture and start() is not
  // called.
  auto status = system_audio_status(*audio);
  EXPECT_TRUE(status.ok) << status.error.value_or("");
  EXPECT_TRUE(status.verified);
  daemon.pactl({"unload-module", "module-null-sink"}); // every output gone
  auto gone = system_audio_status(*audio);
  EXPECT_FALSE(gone.ok);
  EXPECT_TRUE(gone.error.has_value());
}

} // namespace
} // namespace tessaly::recording::system_audio
