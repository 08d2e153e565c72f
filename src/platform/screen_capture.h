// A picture of the primary screen for the screen answers. Two ways of taking it, tried in
// this order by the caller: the display server's own copy of the screen (X11: the root
// window's primary monitor), and, where that is not possible or comes back black (a Wayland
// session), the desktop's screenshot service. Each answers the pixels or its own error text.
#pragma once

#include "src/common/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tessaly::platform {

// Rows top first, `row_pitch` bytes apart (at least 4 x width); each pixel is 4 bytes in the
// order blue, green, red and one that is ignored. Bytes past 4 x width in a row are padding.
// The bytes are the image's own (`pixels`), or, so a whole screen is not copied once more,
// those of the memory the display server wrote them into (`held`), alive while `holder` is.
struct ScreenImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t row_pitch = 0;
  std::vector<std::uint8_t> pixels;
  std::shared_ptr<const void> holder;
  std::span<const std::uint8_t> held;

  std::span<const std::uint8_t> bytes() const {
    return holder ? held : std::span<const std::uint8_t>(pixels);
  }
};

class ScreenCapture {
public:
  virtual ~ScreenCapture() = default;
  // The names of the two ways as the combined error text gives them ("X11", "portal").
  virtual std::string_view direct_name() const = 0;
  virtual std::string_view service_name() const = 0;
  // The display server's copy of the primary screen.
  virtual Result<ScreenImage> capture_direct() = 0;
  // The desktop's screenshot service; fails with a text saying why it cannot be asked.
  virtual Result<ScreenImage> capture_through_service() = 0;
};

} // namespace tessaly::platform
