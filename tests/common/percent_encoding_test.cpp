/*
 * Checks percent_encode on whole strings: bytes outside the unreserved set become % and two
 * upper-case hex digits, unless the caller lists them as plain.
 */
#include "src/common/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly {
namespace {

TEST(PercentEncode, KeepsUnreservedAndEncodesEveryOtherByte) {
  struct Case {
    std::string text;
    std::string also_plain;
    std::string encoded;
  };
  // The zero byte needs the explicit length, as a plain literal would end there.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"a b&c", "", "a%20b%26c"},
      {"~-._", "", "~-._"},
      {"AZaz09", "", "AZaz09"},
      {"é", "", "%C3%A9"},
      {"a+b=c/d?e#", "", "a%2Bb%3Dc%2Fd%3Fe%23"},
      {std::string("\0\xff", 2), "", "%00%FF"},
      {"aZ09-._~ /%", "", "aZ09-._~%20%2F%25"},
      {"/home/a b/it's.txt", "/", "/home/a%20b/it%27s.txt"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(percent_encode(c.text, c.also_plain), c.encoded) << c.text;
}

} // namespace
} // namespace tessaly
