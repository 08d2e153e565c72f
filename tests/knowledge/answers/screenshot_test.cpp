// The screenshot's encoding (read back with libjpeg) and the order of the two ways of taking
// it, over the scriptable screen capture.
#include "src/knowledge/answers/screenshot.h"

#include "src/platform/fake/fake_screen_capture.h"
#include "tests/knowledge/answers/jpeg_reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace tessaly::knowledge::answers {
namespace {

using platform::ScreenImage;
using platform::fake::FakeScreenCapture;
using screenshot_test::block_mean;
using screenshot_test::decode_screenshot;

// Four 16 x 16 quarters: red, green, blue, white; rows `pitch` bytes apart, the padding filled
// with bytes that would show if they were read.
ScreenImage quarters(std::uint32_t pitch) {
  ScreenImage image;
  image.width = image.height = 32;
  image.row_pitch = pitch;
  // Every byte starts as 0x77 and the loop overwrites 128 bytes in each row, so with a pitch of
  // 164 the last 36 bytes of a row keep the filler.
  image.pixels.assign(std::size_t(pitch) * 32, 0x77);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Rows are found by the pitch and not by the width: with a pitch of 164 the pixel at x 20, y
      // 4 starts at 4 * 164 + 20 * 4 = 736.
      std::uint8_t *p = &image.pixels[std::size_t(y) * pitch + x * 4];
      // Numbers the quarters row by row: x 20, y 4 gives 0 * 2 + 1 = 1, green, and x 4, y 20 gives
      // 1 * 2 + 0 = 2, blue.
      const int quarter = (y / 16) * 2 + x / 16;
      p[0] = quarter == 2 || quarter == 3 ? 255 : 0; // blue
      p[1] = quarter == 1 || quarter == 3 ? 255 : 0; // green
      p[2] = quarter == 0 || quarter == 3 ? 255 : 0; // red
      p[3] = 0x5a;                                   // ignored
    }
  return image;
}

TEST(Screenshot, IsABaselineJfifJpegOfTheImagesSizeWithFullColourAndItsPixels) {
  const ScreenImage image = quarters(32 * 4);
  const auto text = encode_screenshot(image.pixels, 32, 32, image.row_pitch);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text->size() % 4, 0u);
  const auto jpeg = decode_screenshot(*text);
  ASSERT_TRUE(jpeg) << jpeg.error().message;
  EXPECT_EQ(jpeg->width, 32);
  EXPECT_EQ(jpeg->height, 32);
  EXPECT_EQ(jpeg->components, 3);
  EXPECT_TRUE(jpeg->jfif);
  EXPECT_FALSE(jpeg->progressive);
  EXPECT_EQ(jpeg->density_unit, 0);
  EXPECT_EQ(jpeg->x_density, 1);
  EXPECT_EQ(jpeg->y_density, 1);
  // All three components have the same factors, so colour is kept at full resolution.
  EXPECT_EQ(jpeg->sampling, (std::vector<int>{11, 11, 11})) << "no chroma subsampling";
  struct Quarter {
    int x, y;
    double red, green, blue;
  };
  // Each 8 x 8 sample starts 4 pixels inside its quarter and ends 4 pixels before the next, away
  // from the colour edges where JPEG blurs most. The encoding is lossy, hence the tolerance of 12.
  for (const Quarter &q : {Quarter{4, 4, 255, 0, 0}, Quarter{20, 4, 0, 255, 0},
                           Quarter{4, 20, 0, 0, 255}, Quarter{20, 20, 255, 255, 255}}) {
    const auto mean = block_mean(*jpeg, q.x, q.y, 8, 8);
    EXPECT_NEAR(mean.red, q.red, 12) << q.x << "," << q.y;
    EXPECT_NEAR(mean.green, q.green, 12) << q.x << "," << q.y;
    EXPECT_NEAR(mean.blue, q.blue, 12) << q.x << "," << q.y;
  }
}

TEST(Screenshot, PaddingAtTheRowEndsIsNeverRead) {
  // The same picture with rows of 128 and of 164 bytes. If any of the 36 filler bytes were
  // encoded, the two texts compared below would differ.
  const ScreenImage tight = quarters(32 * 4), padded = quarters(32 * 4 + 36);
  const auto a = encode_screenshot(tight.pixels, 32, 32, tight.row_pitch);
  const auto b = encode_screenshot(padded.pixels, 32, 32, padded.row_pitch);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // The last row needs no padding after it.
  auto short_tail = padded.pixels;
  // Leaves 31 * 164 + 128 = 5212 bytes, the least that holds all 32 rows. A length check of pitch
  // times height would wrongly refuse it.
  short_tail.resize(short_tail.size() - 36);
  EXPECT_EQ(encode_screenshot(short_tail, 32, 32, padded.row_pitch), *a);
}

TEST(Screenshot, TheBase64TextIsPaddedToWholeGroups) {
  // Pictures of a few sizes end on each of the three possible group lengths.
  std::set<std::size_t> paddings;
  // The length of the JPEG cannot be chosen directly, so width and colour vary until lengths with
  // remainders 0, 1 and 2 modulo 3 have all turned up. The loop stops as soon as they have.
  for (int width = 1; width <= 64 && paddings.size() < 3; ++width) {
    const ScreenImage image =
        FakeScreenCapture::filled(width, 3, 10, static_cast<std::uint8_t>(width * 37), 30);
    const auto text = encode_screenshot(image.pixels, width, 3, image.row_pitch);
    ASSERT_TRUE(text);
    ASSERT_EQ(text->size() % 4, 0u);
    // Counts the trailing '=' signs: in a text of 4 characters whose last other character is at
    // index 2, 4 - 2 - 1 = 1.
    const std::size_t padding = text->size() - text->find_last_not_of('=') - 1;
    ASSERT_LE(padding, 2u);
    paddings.insert(padding);
    EXPECT_TRUE(decode_screenshot(*text)) << width;
  }
  EXPECT_EQ(paddings.size(), 3u);
}

TEST(Screenshot, WhatAJpegCannotHoldIsAnEncodingFailure) {
  struct Case {
    std::uint32_t width, height, pitch;
    std::size_t bytes;
    const char *why;
  };
  // A JPEG stores each side in 16 bits, so 65536 is the first size that does not fit. The fourth
  // case has a pitch of 16 where 8 pixels need 32 bytes, and the fifth has 100 bytes where 8 rows
  // of 32 need 256.
  for (const Case &c : {Case{65536, 1, 65536 * 4, 65536 * 4, "65536"},
                        Case{1, 65536, 4, 65536 * 4, "65536"}, Case{0, 4, 0, 0, "Empty JPEG image"},
                        Case{8, 8, 16, 8 * 16, "row pitch"}, Case{8, 8, 32, 100, "rows"}}) {
    const std::vector<std::uint8_t> pixels(c.bytes, 0x40);
    const auto text = encode_screenshot(pixels, c.width, c.height, c.pitch);
    ASSERT_FALSE(text) << c.width << "x" << c.height;
    // The prefix must stand at position 0, while the reason after it is only searched for a
    // telling word.
    EXPECT_EQ(text.error().message.rfind("JPEG encode failed: ", 0), 0u) << text.error().message;
    EXPECT_NE(text.error().message.find(c.why), std::string::npos) << text.error().message;
  }
}

TEST(Screenshot, OnlyTheColourBytesMakeAPixelVisible) {
  // Both pixels are black, and their fourth bytes, 255 and 9, must not count.
  EXPECT_FALSE(has_visible_pixel(std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 0, 9}));
  for (int channel = 0; channel < 3; ++channel) {
    std::vector<std::uint8_t> pixels(8, 0);
    // The smallest non-zero value, placed in the second pixel, so a check with a threshold or one
    // that looks only at the first pixel would fail.
    pixels[4 + channel] = 1;
    EXPECT_TRUE(has_visible_pixel(pixels)) << channel;
  }
}

// A picture of that size holding `pixels` in rows of 4 x width bytes.
ScreenImage sized(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> pixels) {
  ScreenImage image;
  image.width = width;
  image.height = height;
  // The pitch follows from the width alone and the pixels are not checked against it, which lets a
  // test build pictures that are invalid on purpose, such as 0 x 768 without any bytes.
  image.row_pitch = static_cast<std::uint32_t>(width) * 4;
  image.pixels = std::move(pixels);
  return image;
}

TEST(CaptureScreenshots, TriesTheDirectCopyFirstAndTheServiceOnlyWhenItFailsOrIsBlack) {
  const ScreenImage grey = FakeScreenCapture::filled(16, 8, 90, 90, 90);
  // Rows of 72 bytes for 64 bytes of pixels, so the black picture also has padding at its row
  // ends.
  const ScreenImage black = FakeScreenCapture::filled(16, 8, 0, 0, 0, 16 * 4 + 8);
  // `service_calls` is the number of times the second way must be asked, and `direct` and
  // `service` are the scripted outcomes of the two.
  struct Case {
    Result<ScreenImage> direct, service;
    int service_calls;
    std::string error; // empty: a picture of the direct copy's or the service's size
  };
  // A failure stands in for the service where it must not be used, so a call made by mistake shows
  // in the count and cannot supply a picture.
  auto not_asked = [] { return Result<ScreenImage>(fail("not asked")); };
  // When both ways fail, the message joins both reasons, the direct copy's first. The picture
  // 70000 pixels wide is filled with 9, so it passes the check for black and fails only at
  // encoding, and the service's picture is used.
  const std::vector<Case> cases = {
      {grey, not_asked(), 0, ""},
      // A black direct copy gives way; the service's black picture is taken as it is.
      {black, black, 1, ""},
      {fail("cannot open the X display: no X display"), grey, 1, ""},
      {black, fail("the screenshot was cancelled"), 1,
       "X11: X11 capture returned blank image; portal fallback: the screenshot was cancelled"},
      {sized(0, 768, {}), fail("not a Wayland session"), 1,
       "X11: Invalid screen dimensions: 0x768; portal fallback: not a Wayland session"},
      // An encoding failure of the direct copy is its failure too.
      {sized(70000, 1, std::vector<std::uint8_t>(70000 * 4, 9)), grey, 1, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    // A new fake for each case, so that both call counts start from nothing.
    FakeScreenCapture capture;
    capture.answer_direct(c.direct);
    capture.answer_service(c.service);
    const auto text = capture_screenshots(capture);
    EXPECT_EQ(capture.direct_calls(), 1) << i;
    EXPECT_EQ(capture.service_calls(), c.service_calls) << i;
    if (!c.error.empty()) {
      ASSERT_FALSE(text) << i;
      EXPECT_EQ(text.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(text) << i << ": " << text.error().message;
    const auto jpeg = decode_screenshot(*text);
    ASSERT_TRUE(jpeg) << i;
    // In the 70000 x 1 case, this size shows that the encoded picture is the service's. Where both
    // pictures are 16 x 8, the call counts tell the two ways apart.
    EXPECT_EQ(jpeg->width, 16) << i;
    EXPECT_EQ(jpeg->height, 8) << i;
  }
}

} // namespace
} // namespace tessaly::knowledge::answers
