// For the screenshot tests: a Base64 JPEG text decoded back into RGB rows with libjpeg, with
// the header facts the cloud service relies on, and the mean colour of a block of it (JPEG
// changes single pixels, not the mean of a block).
#pragma once

#include "src/common/base64.h"
#include "src/common/result.h"

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include <cstdio>
#include <jpeglib.h>

namespace tessaly::screenshot_test {

struct DecodedJpeg {
  int width = 0, height = 0, components = 0;
  bool jfif = false, progressive = false;
  int density_unit = -1, x_density = 0, y_density = 0;
  std::vector<int> sampling; // h x v of each component, as h * 10 + v
  std::vector<std::uint8_t> rgb;
};

namespace detail {
struct Errors {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};
inline void jump(j_common_ptr info) {
  std::longjmp(reinterpret_cast<Errors *>(info->err)->back, 1);
}
inline bool read(const std::string &bytes, DecodedJpeg &out) {
  jpeg_decompress_struct info{};
  Errors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jump;
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  out.width = static_cast<int>(info.image_width);
  out.height = static_cast<int>(info.image_height);
  out.components = info.num_components;
  out.jfif = info.saw_JFIF_marker;
  out.progressive = info.progressive_mode;
  out.density_unit = info.density_unit;
  out.x_density = info.X_density;
  out.y_density = info.Y_density;
  for (int i = 0; i < info.num_components; ++i)
    out.sampling.push_back(info.comp_info[i].h_samp_factor * 10 + info.comp_info[i].v_samp_factor);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.rgb.resize(std::size_t(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + std::size_t(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}
} // namespace detail

inline Result<DecodedJpeg> decode_screenshot(const std::string &base64) {
  TRY(bytes, decode_base64(base64));
  DecodedJpeg out;
  if (!detail::read(bytes, out)) return fail("not a JPEG file");
  return out;
}

struct Rgb {
  double red = 0, green = 0, blue = 0;
};

// The mean colour of the block from (x, y), w x h pixels.
inline Rgb block_mean(const DecodedJpeg &image, int x, int y, int w, int h) {
  Rgb sum;
  for (int r = y; r < y + h; ++r)
    for (int c = x; c < x + w; ++c) {
      const std::uint8_t *p = &image.rgb[(std::size_t(r) * image.width + c) * 3];
      sum.red += p[0];
      sum.green += p[1];
      sum.blue += p[2];
    }
  const double n = double(w) * h;
  return {sum.red / n, sum.green / n, sum.blue / n};
}

} // namespace tessaly::screenshot_test
