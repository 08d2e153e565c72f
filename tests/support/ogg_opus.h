// Reads an Ogg Opus file back for tests, with libogg and libopus: the pages with their flags
// and granules, the two header packets, and the audio decoded at 24 kHz and trimmed as a player
// would (pre-skip at the start, the last granule at the end).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::testing {

struct OggPageInfo {
  std::int64_t granule = 0;
  int serial = 0;
  bool begins_stream = false;
  bool ends_stream = false;
  int packets = 0; // packets that end on this page
};

struct OggOpusRead {
  std::vector<OggPageInfo> pages;
  std::string head; // the identification header packet
  std::string tags; // the comment header packet
  int audio_packets = 0;
  std::vector<std::int16_t> pcm; // decoded at 24 kHz, trimmed
};

// The error text when the file is not a valid Ogg Opus stream.
std::optional<std::string> read_ogg_opus(const std::filesystem::path &file, OggOpusRead &out);

} // namespace tessaly::testing
