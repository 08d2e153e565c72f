// What a recognition back-end returns: the whole text and one timed segment per piece the
// back-end decoded. Times are seconds from the first sample given, as 32-bit floats.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaly::recognition {

struct TimedSegment {
  float start = 0;
  float end = 0;
  std::string text;
  std::optional<float> no_speech; // the back-end's no-speech probability, when it has one
};

struct Transcription {
  std::string text;
  std::vector<TimedSegment> segments;
};

} // namespace tessaly::recognition
