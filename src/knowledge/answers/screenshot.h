// The screenshot that the screen answers send: the primary screen taken through the platform's
// screen capture, its display server's own copy first and the desktop's screenshot service
// after it, encoded as a baseline JPEG (quality 80, no chroma subsampling, JFIF with a 1:1
// pixel aspect, the standard Huffman tables) and given as padded standard Base64 text.
// Synchronous: the caller's thread does the capture and the encoding; nothing is kept.
#pragma once

#include "src/common/result.h"
#include "src/platform/screen_capture.h"

#include <cstdint>
#include <span>
#include <string>

namespace tessaly::knowledge::answers {

inline constexpr int kScreenshotQuality = 80;

// True when any 4-byte pixel has a non-zero blue, green or red byte (the fourth is ignored).
bool has_visible_pixel(std::span<const std::uint8_t> pixels);

// The blue-green-red-x pixels of a width x height picture whose rows are `row_pitch` bytes
// apart (padding past 4 x width is never read) as Base64 JPEG text; "JPEG encode failed: {}"
// with the encoder's message, also for a side above 65,535 or bytes too few for the rows.
Result<std::string> encode_screenshot(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t row_pitch);

// The primary screen as Base64 JPEG text. A direct copy that fails, is black ("{way} capture
// returned blank image") or cannot be encoded gives way to the screenshot service, whose
// picture is encoded as it is; when both fail: "{direct}: {}; {service} fallback: {}".
Result<std::string> capture_screenshots(platform::ScreenCapture &capture);

} // namespace tessaly::knowledge::answers
