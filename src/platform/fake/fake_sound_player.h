// A sound player for tests: it keeps every sound asked for, in order, and plays nothing.
#pragma once

#include "src/platform/sound_player.h"

#include <mutex>

namespace tessaly::platform::fake {

class FakeSoundPlayer final : public SoundPlayer {
public:
  void play(std::shared_ptr<const std::vector<std::uint8_t>> wav) override {
    std::lock_guard lock(mutex_);
    played_.push_back(std::move(wav));
  }
  bool busy() const override { return false; }
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> played() const {
    std::lock_guard lock(mutex_);
    return played_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> played_;
};

} // namespace tessaly::platform::fake
