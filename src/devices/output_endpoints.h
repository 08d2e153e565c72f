// The output endpoints (the audio output devices) and the record of those a dictation silenced.
// An endpoint is always named by its device id, never by its place in a list, so a device that
// comes or goes in between cannot make us restore the wrong one.
//
// "media-restore.txt" holds the outputs still to be put back, one per line, fields separated
// by a tab, each line ending in a line feed (a carriage return before it is ignored):
//   mute<TAB>{device id}                 the output was muted
//   volume<TAB>{level 0..1}<TAB>{device id}  the output was turned down from that level
// A device id of "*" stands for every output. The record is written before an output is
// silenced, so a run that dies in between still leaves it for the next launch to put back.
#pragma once

#include "src/common/result.h"
#include "src/platform/audio.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::devices::system_audio {

inline constexpr std::string_view kEndpointMarkerFile = "media-restore.txt";
inline constexpr std::string_view kEveryEndpoint = "*";

// The outputs' ids in the server's order; empty when they cannot be listed.
std::vector<std::string> list_endpoint_ids(platform::AudioSystem &audio);

struct EndpointVolume {
  bool ok = false;
  float level = 0.0f; // meaningless unless ok
};
EndpointVolume endpoint_volume_of(platform::AudioSystem &audio, const std::string &id);

enum class RestoreKind { Mute, Volume };

struct EndpointRestore {
  std::string device_id;
  RestoreKind kind = RestoreKind::Mute;
  float level = 0.0f; // the level to put back (volume only)
  bool operator==(const EndpointRestore &) const = default;
};

std::string format_endpoint_marker(std::span<const EndpointRestore> entries);
// Fails on the first line that is not exactly one of the two forms, naming it.
Result<std::vector<EndpointRestore>> parse_endpoint_marker(std::string_view text);

// The pending restores in memory and in the record file (an application state). The
// dictation's muting adds to it from its own thread, so every call takes the lock.
class EndpointRestores {
public:
  EndpointRestores(std::shared_ptr<platform::AudioSystem> audio, std::filesystem::path marker);

  // At launch: puts back what a run that died left silenced, and keeps what it cannot.
  void restore_after_crash();

  // Records the output, then mutes it or turns it down to silence; an output whose record
  // cannot be written is left as it is. An output recorded already keeps its one entry (and,
  // turned down, the level it had the first time).
  Status mute_output(const std::string &id);
  Status turn_down_output(const std::string &id);
  // Puts back every recorded output (a level the user has raised since stays as it is);
  // those that cannot be put back stay recorded.
  void restore_outputs();

  std::vector<EndpointRestore> pending() const;

private:
  // What is still to do for one entry after trying it.
  std::vector<EndpointRestore> put_back(const EndpointRestore &entry);
  Status save_output_marker(); // lock held

  std::shared_ptr<platform::AudioSystem> audio_;
  std::filesystem::path marker_;
  mutable std::mutex lock_;
  std::vector<EndpointRestore> pending_;
};

} // namespace tessaly::devices::system_audio
