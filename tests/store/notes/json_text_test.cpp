// The string writer of the large answers against the general writer, byte for byte: every
// control character, the characters that need a backslash, text beyond ASCII, and text that
// is not UTF-8 at all (which the general writer repairs).
#include "src/common/unicode_text.h"
#include "src/store/notes/json_text.h"
#include "src/store/notes/outputs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessaly::store {
namespace {

TEST(JsonText, StringsReadAsTheGeneralWriterWritesThem) {
  std::vector<std::string> texts = {"",
                                    "plain",
                                    R"(say "hi" \ / there)",
                                    "\x7f DEL stays",
                                    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                                    "\xef\xbf\xbf and \xf4\x8f\xbf\xbf",
                                    "\x80 lone continuation",
                                    "\xc0\x80 overlong nul",
                                    "\xe0\x80\x80 overlong",
                                    "\xed\xa0\x80 surrogate",
                                    "\xf4\x90\x80\x80 past U+10FFFF",
                                    "\xf5\x80\x80\x80",
                                    "cut short \xe2\x82",
                                    "\xe2\x82 cut in the middle"};
  for (int c = 0; c < 0x20; ++c)
    texts.push_back(std::string("<") + static_cast<char>(c) + ">");
  for (const std::string &text : texts) {
    std::string written = "x";
    append_json_string(written, text);
    EXPECT_EQ(written, "x" + compact_json(OrderedJson(text))) << text;
  }
}

TEST(JsonText, Utf8Validity) {
  using text::is_valid_utf8;
  EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xed\x9f\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"));
  for (const char *bad : {"\x80", "\xc1\xbf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf0\x8f\xbf\xbf",
                          "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xe2\x82", "\xe2\x28\xa1"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

} // namespace
} // namespace tessaly::store
