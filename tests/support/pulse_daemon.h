// A private PulseAudio daemon for one test (tests/support/pulse_null_sink.sh): two null-sink
// outputs and a virtual microphone, on a socket of its own, stopped when the object goes. The
// tools (pactl, paplay, parecord) are run against it with an argument list, never a shell.
#pragma once

#include "tests/support/audio_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <memory>
#include <string>
#include <vector>

namespace tessaly::testing {

// Runs a program to its end; its standard output. Throws when it cannot start or fails.
std::string run_and_read(const std::vector<std::string> &argv);

struct PulseDaemonOptions {
  // Off: streams' audio travels inside the socket's messages, where a proxy can reach it.
  bool shared_memory = true;
};

class PulseDaemon {
public:
  // Names in the daemon's configuration.
  static constexpr const char *kSpeakers = "tessaly_speakers";
  static constexpr const char *kHeadphones = "tessaly_headphones";
  static constexpr const char *kMic = "tessaly_mic";
  static constexpr const char *kMicFeed = "tessaly_mic_feed";

  // Throws when the daemon does not start.
  explicit PulseDaemon(PulseDaemonOptions options = {});
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon &) = delete;
  PulseDaemon &operator=(const PulseDaemon &) = delete;

  const std::string &server() const { return server_; } // "unix:/.../native"
  // Stops the daemon and starts a fresh one on the same socket.
  void restart();
  const std::filesystem::path &folder() const { return dir_.path(); }

  std::string pactl(std::vector<std::string> args);
  // Plays mono audio into a sink (the microphone's feed or an output) and waits for the end.
  void play(const std::string &sink, const Pcm16 &audio);
  std::unique_ptr<ChildProcess> play_in_background(const std::string &sink, const Pcm16 &audio);

  // Removes the virtual microphone, as pulling out a USB microphone does, and puts it back.
  void unplug_mic();
  void plug_mic();

  bool sink_muted(const std::string &sink);
  double sink_volume(const std::string &sink); // fraction of the normal level

private:
  std::string script() const;
  void start();
  void stop();

  PulseDaemonOptions options_;
  TempDir dir_;
  std::string server_;
  int wav_count_ = 0;
};

} // namespace tessaly::testing
