// Short sounds played on the default output without waiting for them (the dictation cues).
// A sound is a complete WAV file in memory (PCM, 16-bit); the player keeps its own reference
// while it plays. Playing never fails in a way the caller sees: a sound that cannot be played
// is logged and dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tessaly::platform {

class SoundPlayer {
public:
  virtual ~SoundPlayer() = default;
  // Returns at once; sounds play one after the other in the order asked.
  virtual void play(std::shared_ptr<const std::vector<std::uint8_t>> wav) = 0;
  // A sound asked for has not finished playing yet.
  virtual bool busy() const = 0;
};

} // namespace tessaly::platform
