// A picture for clipboard tests whose pixels follow no pattern a compressor could find, so its
// PNG stays about as big as its pixels (a picture of 400 x 300 goes between programs in parts).
// Opaque: a picture read back through PNG keeps its alpha at 255 either way.
#pragma once

#include "src/platform/clipboard.h"

#include <cstdint>

namespace tessaly::testing {

inline platform::ClipboardImage test_picture(int width, int height) {
  platform::ClipboardImage image{.width = width, .height = height, .rgba = {}};
  image.rgba.reserve(static_cast<std::size_t>(width) * height * 4);
  std::uint32_t state = 2463534242u; // xorshift32
  for (int i = 0; i < width * height; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    image.rgba.insert(image.rgba.end(),
                      {static_cast<std::uint8_t>(state), static_cast<std::uint8_t>(state >> 8),
                       static_cast<std::uint8_t>(state >> 16), 255});
  }
  return image;
}

} // namespace tessaly::testing
