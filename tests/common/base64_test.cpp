// Base64 against the test vectors of RFC 4648, both ways, and the texts that are not Base64.
#include "src/common/base64.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::literals;

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  struct Case {
    std::string_view bytes, text;
  };
  for (const Case &c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="},
                        Case{"foobar", "Zm9vYmFy"}, Case{"\xff\xfe\x00"sv, "//4A"}}) {
    const std::string bytes(c.bytes);
    EXPECT_EQ(encode_base64(bytes), c.text);
    EXPECT_EQ(decode_base64(c.text), bytes) << c.text;
  }
}

TEST(Base64, RefusesWhatIsNotPaddedStandardBase64) {
  for (std::string_view text : {"Zg", "Zg=", "Z===", "Zm9v-A==", "Zm9v_A==", "Zg==Zm8=", "Zm=v"})
    EXPECT_FALSE(decode_base64(text)) << text;
}

} // namespace
} // namespace tessaly
