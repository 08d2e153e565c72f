/*
 * Runs a PulseAudio daemon for a test by way of child processes: a script starts and stops it,
 * pactl queries and changes it, and paplay plays into it. The script and pactl go through one
 * helper that throws on a non-zero exit, so a failed step ends the test where it happened.
 * Starting stores the server address the script printed, and each later pactl or paplay call
 * passes it on, so it reaches this daemon and not the user's own.
 */
#include "tests/support/pulse_daemon.h"

#include <regex>
#include <stdexcept>

namespace tessaly::testing {
namespace {

std::string joined(const std::vector<std::string> &argv) {
  std::string out;
  for (const auto &arg : argv)
    out += (out.empty() ? "" : " ") + arg;
  return out;
}

} // namespace

// The input is closed so a child that reads it sees the end. The output is read to its end before
// the wait, since a child blocked on a full pipe would not exit.
std::string run_and_read(const std::vector<std::string> &argv) {
  ChildProcess child(argv);
  child.close_input();
  std::string out = child.read_all();
  if (const int status = child.wait(); status != 0)
    throw std::runtime_error(joined(argv) + " failed with " + std::to_string(status));
  return out;
}

std::string PulseDaemon::script() const {
  return (source_dir() / "tests/support/pulse_null_sink.sh").string();
}

PulseDaemon::PulseDaemon(PulseDaemonOptions options) : options_(options) {
  start();
}

void PulseDaemon::start() {
  std::vector<std::string> argv{script(), "start", dir_.path().string()};
  // The options are kept as a member, so a restart starts the daemon with the same choice.
  if (!options_.shared_memory) argv.push_back("no-shm");
  const std::string printed = run_and_read(argv);
  const auto at = printed.find("PULSE_SERVER=");
  if (at == std::string::npos) throw std::runtime_error("pulse daemon: no server address");
  // 13 is the length of "PULSE_SERVER=". The rest of the output is the address, less its line
  // ends.
  server_ = printed.substr(at + 13);
  while (!server_.empty() && (server_.back() == '\n' || server_.back() == '\r'))
    server_.pop_back();
}

PulseDaemon::~PulseDaemon() {
  // stop() throws when the script fails, and an exception leaving a destructor would end the whole
  // program.
  try {
    stop();
  } catch (const std::exception &) {
    // The folder goes with the test; a daemon that did not stop has nothing left to serve.
  }
}

void PulseDaemon::stop() {
  run_and_read({script(), "stop", dir_.path().string()});
}

// The folder stays the same, while the address is read afresh from what the script prints.
void PulseDaemon::restart() {
  stop();
  start();
}

std::string PulseDaemon::pactl(std::vector<std::string> args) {
  args.insert(args.begin(), {"pactl", "-s", server_});
  return run_and_read(args);
}

// Returns while the sound is still playing; the caller owns the player and can wait for it or end
// it.
std::unique_ptr<ChildProcess> PulseDaemon::play_in_background(const std::string &sink,
                                                              const Pcm16 &audio) {
  // The counter gives each call its own file, so a new sound does not overwrite one still being
  // played.
  const auto file = dir_.path() / ("play-" + std::to_string(wav_count_++) + ".wav");
  write_wav(file, audio);
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"paplay", "-s", server_, "--device=" + sink, "--latency-msec=200",
                               file.string()},
      ChildLaunch{.quiet = true});
}

void PulseDaemon::play(const std::string &sink, const Pcm16 &audio) {
  auto player = play_in_background(sink, audio);
  if (const int status = player->wait(); status != 0)
    throw std::runtime_error("paplay failed with " + std::to_string(status));
}

// pactl unloads by module number, so the number is looked up through the source name. The \b keeps
// a longer name such as tessaly_mic_feed from matching.
void PulseDaemon::unplug_mic() {
  const std::string modules = pactl({"list", "short", "modules"});
  const std::regex line(R"((\d+)\s+module-remap-source\s+[^\n]*source_name=tessaly_mic\b)");
  std::smatch found;
  if (!std::regex_search(modules, found, line)) throw std::runtime_error("no microphone to unplug");
  pactl({"unload-module", found[1].str()});
}

// Loads the source under the name unplug_mic() looks for, so the two can be used in turn. It is
// fed from the monitor of the tessaly_mic_feed sink, which unplugging leaves in place.
void PulseDaemon::plug_mic() {
  pactl({"load-module", "module-remap-source", "master=tessaly_mic_feed.monitor",
         "source_name=tessaly_mic", "format=s16le", "rate=48000", "channels=1",
         "source_properties=\"device.description='Test Microphone'\""});
}

bool PulseDaemon::sink_muted(const std::string &sink) {
  return pactl({"get-sink-mute", sink}).find("yes") != std::string::npos;
}

double PulseDaemon::sink_volume(const std::string &sink) {
  // "Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: ..."
  const std::string text = pactl({"get-sink-volume", sink});
  // Takes the first channel: the colon after "Volume" is followed by a name, not digits, so the
  // match is 32768, and 32768 / 65536 gives 0.5. Full volume is 1.0.
  const std::regex first(R"(:\s*(\d+)\s*/)");
  std::smatch found;
  if (!std::regex_search(text, found, first)) throw std::runtime_error("no volume in: " + text);
  return std::stod(found[1].str()) / 65536.0;
}

} // namespace tessaly::testing
