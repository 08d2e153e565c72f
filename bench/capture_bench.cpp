// CPU time per second of captured audio, microphone and system-audio loopback together, on a
// private PulseAudio daemon (null sinks and a virtual microphone) with sound playing into both.
// Ours: the recording microphone (24 kHz blocks to a consumer thread, as to the recording
// controller) and the loopback service (blocks through its forwarding thread to a sink), in this
// process. The anchor, in the same run: two `parecord` processes recording the same two sources
// in the same format and with the same fragment size into /dev/null. The two sides take turns
// over several rounds, each first in every other round; prints both medians and the median of
// the ratios of the rounds.
//   tessaly_capture_bench [seconds] [rounds]   (default 5 s per side, 5 rounds)
#include "bench/ratio.h"
#include "src/common/channel.h"
#include "src/devices/mic_choice.h"
#include "src/platform/linux/pulse_audio.h"
#include "src/recording/mic/notes_mic.h"
#include "src/recording/system_audio/system_audio.h"
#include "tests/support/pulse_daemon.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tessaly;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double cpu_seconds(const rusage &usage) {
  auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return cpu_seconds(usage);
}

struct Side {
  double cpu = 0;   // seconds
  double audio = 0; // seconds of wall time with both streams captured
  double per_second() const { return audio > 0 ? cpu / audio : 0; }
};

Side measure_ours(const testing::PulseDaemon &daemon, std::chrono::seconds length) {
  auto audio = platform::linux_backend::make_pulse_audio({.server = daemon.server()});
  // The recording controller's side: a thread that takes every microphone block.
  auto [tx, rx] = make_channel<std::vector<std::int16_t>>();
  std::atomic<std::size_t> mic_samples{0};
  std::atomic<std::size_t> loopback_bytes{0};
  std::thread controller([rx = std::move(rx), &mic_samples]() mutable {
    while (auto block = rx.recv())
      mic_samples += block->size();
  });

  const double cpu_before = own_cpu_seconds();
  const auto began = Clock::now();
  {
    tessaly::recording::mic::NotesMicSlot slot(audio);
    tessaly::recording::system_audio::SystemAudioOptions options;
    options.diagnostics = [](std::string_view) {};
    tessaly::recording::system_audio::SystemAudio loopback(audio, {}, std::move(options));
    if (auto opened = tessaly::recording::mic::open_notes_mic(
            slot, "Test Microphone",
            [tx = tx](tessaly::recording::mic::MicBlock block) {
              return tx.send(std::move(block.samples));
            });
        !opened) {
      std::fprintf(stderr, "capture bench: %s\n", opened.error().message.c_str());
      std::exit(1);
    }
    (void)loopback.control().send(tessaly::recording::system_audio::msg::StartCapture{
        [&loopback_bytes](tessaly::recording::system_audio::LoopbackBlock block) {
          loopback_bytes += block.size();
        }});
    std::this_thread::sleep_for(length);
    tessaly::recording::mic::close_notes_mic(slot);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - began).count();
  const double cpu = own_cpu_seconds() - cpu_before;
  tx = {};
  controller.join();
  std::printf("ours: %zu mic samples, %zu loopback bytes at 24 kHz\n", mic_samples.load(),
              loopback_bytes.load());
  return {cpu, wall};
}

Side measure_parecord(const testing::PulseDaemon &daemon, std::chrono::seconds length) {
  auto recorder = [&](const char *device, const char *channels) {
    return std::vector<std::string>{"parecord",
                                    "-s",
                                    daemon.server(),
                                    "-d",
                                    device,
                                    "--raw",
                                    "--format=float32le",
                                    "--rate=48000",
                                    std::string("--channels=") + channels,
                                    "--latency-msec=20",
                                    "/dev/null"};
  };
  const auto began = Clock::now();
  testing::ChildProcess mic(recorder(testing::PulseDaemon::kMic, "1"), {.quiet = true});
  testing::ChildProcess loopback(recorder("tessaly_speakers.monitor", "2"), {.quiet = true});
  std::this_thread::sleep_for(length);
  double cpu = 0;
  for (testing::ChildProcess *child : {&mic, &loopback}) {
    child->kill(SIGINT);
    rusage usage{};
    child->wait_raw(&usage);
    cpu += cpu_seconds(usage);
  }
  return {cpu, std::chrono::duration<double>(Clock::now() - began).count()};
}

} // namespace

int main(int argc, char **argv) {
  const std::chrono::seconds length(argc > 1 ? std::atoi(argv[1]) : 5);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (std::getenv("TESSALY_SOURCE_DIR") == nullptr)
    ::setenv("TESSALY_SOURCE_DIR", TESSALY_SOURCE_ROOT, 1);
  testing::PulseDaemon daemon;
  // Sound on both sources for the whole run, so every fragment carries audio.
  const auto playing = 2 * rounds * length + 30s;
  auto tone = testing::tone(48'000, static_cast<int>(playing.count() * 1000), 440.0, 0.3);
  auto mic_feed = daemon.play_in_background(testing::PulseDaemon::kMicFeed, tone);
  auto speakers = daemon.play_in_background(testing::PulseDaemon::kSpeakers, tone);
  std::this_thread::sleep_for(2s); // the players are connected and playing

  std::vector<double> ours, anchor; // CPU seconds per second of audio, per round
  for (int round = 0; round < rounds; ++round) {
    auto run_ours = [&] { ours.push_back(measure_ours(daemon, length).per_second()); };
    auto run_anchor = [&] { anchor.push_back(measure_parecord(daemon, length).per_second()); };
    if (round % 2 == 0) {
      run_ours();
      run_anchor();
    } else {
      run_anchor();
      run_ours();
    }
    std::printf("round %d: ours %.3f ms/s, parecord %.3f ms/s\n", round + 1, ours.back() * 1e3,
                anchor.back() * 1e3);
  }
  std::printf("capture (mic + loopback), CPU per second of audio:\n");
  tessaly::bench::print_rounds({"ours", "parecord"}, ours, anchor, "ms/s");
  return 0;
}
