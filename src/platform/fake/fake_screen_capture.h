// A scriptable screen capture for tests: each way answers what it was told and counts its
// calls, and a hook runs at each capture (to look at the windows at that moment).
#pragma once

#include "src/platform/screen_capture.h"

#include <functional>
#include <mutex>

namespace tessaly::platform::fake {

class FakeScreenCapture final : public ScreenCapture {
public:
  std::string_view direct_name() const override { return "X11"; }
  std::string_view service_name() const override { return "portal"; }
  Result<ScreenImage> capture_direct() override { return take(direct_, direct_calls_); }
  Result<ScreenImage> capture_through_service() override { return take(service_, service_calls_); }

  void answer_direct(Result<ScreenImage> image) {
    std::lock_guard lock(mutex_);
    direct_ = std::move(image);
  }
  void answer_service(Result<ScreenImage> image) {
    std::lock_guard lock(mutex_);
    service_ = std::move(image);
  }
  void on_capture(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  int direct_calls() const {
    std::lock_guard lock(mutex_);
    return direct_calls_;
  }
  int service_calls() const {
    std::lock_guard lock(mutex_);
    return service_calls_;
  }

  // A width x height picture of one colour, rows `pitch` bytes apart (4 x width when 0).
  static ScreenImage filled(std::int32_t width, std::int32_t height, std::uint8_t blue,
                            std::uint8_t green, std::uint8_t red, std::uint32_t pitch = 0) {
    ScreenImage image{.width = width,
                      .height = height,
                      .row_pitch = pitch ? pitch : static_cast<std::uint32_t>(width) * 4,
                      .pixels = {},
                      .holder = {},
                      .held = {}};
    image.pixels.assign(static_cast<std::size_t>(image.row_pitch) * height, 0);
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) {
        auto *p = &image.pixels[static_cast<std::size_t>(y) * image.row_pitch + x * 4];
        p[0] = blue;
        p[1] = green;
        p[2] = red;
      }
    return image;
  }

private:
  Result<ScreenImage> take(const Result<ScreenImage> &answer, int &calls) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      ++calls;
      hook = hook_;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    return answer;
  }

  mutable std::mutex mutex_;
  Result<ScreenImage> direct_ = fail("no picture scripted");
  Result<ScreenImage> service_ = fail("no picture scripted");
  std::function<void()> hook_;
  int direct_calls_ = 0;
  int service_calls_ = 0;
};

} // namespace tessaly::platform::fake
