// Window shapes for tests: the blending is set by the test, each window's last shape is kept.
#pragma once

#include "src/platform/window_shape.h"

#include <map>
#include <mutex>

namespace tessaly::platform::fake {

class FakeWindowShapes final : public WindowShapes {
public:
  bool blends(WindowId) override {
    std::lock_guard lock(mutex_);
    return blends_;
  }
  Status set_bounding_shape(WindowId window,
                            const std::optional<std::vector<ShapeRect>> &parts) override {
    std::lock_guard lock(mutex_);
    shapes_[window] = parts;
    ++requests_;
    return {};
  }

  void set_blends(bool on) {
    std::lock_guard lock(mutex_);
    blends_ = on;
  }
  // The window's last shape; nullopt inside when it was made whole, outside when never set.
  std::optional<std::optional<std::vector<ShapeRect>>> shape(WindowId window) {
    std::lock_guard lock(mutex_);
    const auto it = shapes_.find(window);
    if (it == shapes_.end()) return std::nullopt;
    return it->second;
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  std::mutex mutex_;
  bool blends_ = false;
  std::map<WindowId, std::optional<std::vector<ShapeRect>>> shapes_;
  int requests_ = 0;
};

} // namespace tessaly::platform::fake
