// The JPEG is written by libjpeg-turbo into memory straight from the screen's rows: its own
// conversion reads each 4-byte pixel as blue, green, red and a byte it skips (the same colours
// as an RGB copy would give, without the copy), and 4 x width bytes of each row, never the
// padding after them. libjpeg reports a failure through
// its error_exit hook, which jumps back to the encoder's frame: that frame holds no object
// with a destructor between the setjmp and the jump.
#include "src/knowledge/answers/screenshot.h"

#include "src/common/base64.h"

#include <fmt/format.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace tessaly::knowledge::answers {
namespace {

struct JumpingErrors {
  jpeg_error_mgr manager;
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

void jump_back(j_common_ptr info) {
  auto *errors = reinterpret_cast<JumpingErrors *>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->back, 1);
}

// Fills `out` (malloc'd by libjpeg, freed by the caller) or answers the encoder's message in
// `message`. Plain data only in this frame, for the jump.
bool write_jpeg(const std::uint8_t *pixels, std::uint32_t width, std::uint32_t height,
                std::uint32_t row_pitch, unsigned char **out, unsigned long *size, char *message) {
  jpeg_compress_struct info{};
  JumpingErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jump_back;
  if (setjmp(errors.back)) {
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", errors.message);
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kScreenshotQuality, TRUE);
  info.optimize_coding = FALSE; // the standard Huffman tables
  info.write_JFIF_header = TRUE;
  info.density_unit = 0; // an aspect ratio, not a resolution
  info.X_density = 1;
  info.Y_density = 1;
  for (int i = 0; i < info.num_components; ++i) {
    info.comp_info[i].h_samp_factor = 1;
    info.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {const_cast<std::uint8_t *>(
        pixels + static_cast<std::size_t>(info.next_scanline) * row_pitch)};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

constexpr std::uint32_t kLargestJpegSide = 65535;

Result<std::string> encode_image(const platform::ScreenImage &image) {
  if (image.width < 0 || image.height < 0)
    return fail("Invalid screen dimensions: {}x{}", image.width, image.height);
  return encode_screenshot(image.bytes(), static_cast<std::uint32_t>(image.width),
                           static_cast<std::uint32_t>(image.height), image.row_pitch);
}

// The direct copy with its blank check; an encoding failure is its failure too.
Result<std::string> direct_screenshot(platform::ScreenCapture &capture) {
  TRY(image, capture.capture_direct());
  if (image.width <= 0 || image.height <= 0)
    return fail("Invalid screen dimensions: {}x{}", image.width, image.height);
  bool visible = false;
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  for (std::int32_t r = 0; r < image.height && !visible; ++r) {
    const std::size_t start = static_cast<std::size_t>(r) * image.row_pitch;
    if (start + row_bytes > image.bytes().size()) break;
    visible = has_visible_pixel(image.bytes().subspan(start, row_bytes));
  }
  if (!visible) return fail("{} capture returned blank image", capture.direct_name());
  return encode_image(image);
}

} // namespace

bool has_visible_pixel(std::span<const std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
    if (pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0) return true;
  return false;
}

Result<std::string> encode_screenshot(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t row_pitch) {
  if (width > kLargestJpegSide || height > kLargestJpegSide)
    return fail("JPEG encode failed: {}x{} is larger than a JPEG image can be ({} at most)", width,
                height, kLargestJpegSide);
  if (row_pitch < static_cast<std::uint64_t>(width) * 4)
    return fail("JPEG encode failed: a row pitch of {} bytes is less than 4 x {}", row_pitch,
                width);
  if (height > 0 && pixels.size() < static_cast<std::uint64_t>(row_pitch) * (height - 1) +
                                        static_cast<std::uint64_t>(width) * 4)
    return fail("JPEG encode failed: {} bytes hold fewer than {} rows of {} pixels", pixels.size(),
                height, width);
  unsigned char *out = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const bool written = write_jpeg(pixels.data(), width, height, row_pitch, &out, &size, message);
  // Held by a deleter from here on, written or not.
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(out, &std::free);
  if (!written) return fail("JPEG encode failed: {}", message);
  return encode_base64(std::string_view(reinterpret_cast<const char *>(out), size));
}

Result<std::string> capture_screenshots(platform::ScreenCapture &capture) {
  auto direct = direct_screenshot(capture);
  if (direct) return direct;
  auto through_service = [&]() -> Result<std::string> {
    TRY(image, capture.capture_through_service());
    return encode_image(image);
  }();
  if (through_service) return through_service;
  return fail("{}: {}; {} fallback: {}", capture.direct_name(), direct.error().message,
              capture.service_name(), through_service.error().message);
}

} // namespace tessaly::knowledge::answers
