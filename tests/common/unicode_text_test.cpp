// Lower-cased containment, the fold the searches filter with: it says what finding the query in
// to_lower(text) says, on ASCII texts (compared in place) and on every other text. ASCII case
// alone, for the words of protocols and of the system.
#include "src/common/unicode_text.h"

#include <gtest/gtest.h>

namespace tessaly::text {
namespace {

TEST(LowerContains, AgreesWithFindingInTheLowerCasedText) {
  const char *texts[] = {"",           "Budget Review", "BUDGET",      "budge",
                         "Ωμέγα sync", "ΟΔΟΣ",          "Café — déjà", "bad \xFF byte",
                         "İstanbul",   "a[b]\"c\"",     "STRASSE ß"};
  const char *queries[] = {"",     "budget", "t r", "review", "ωμέγα", "οδος", "οδοσ",     "café",
                           "déjà", "\xFF",   "bad", "i̇",      "\"c",   "ß",    "strasse ß"};
  for (const char *text : texts) {
    for (const char *query : queries) {
      const bool expected = to_lower(text).find(query) != std::string::npos;
      EXPECT_EQ(lower_contains(text, query), expected) << '"' << text << "\" / \"" << query << '"';
    }
  }
}

// Only A-Z change: bytes of other letters, and bytes that are no UTF-8 at all, stay as they are.
TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(ascii_lower("HTTPS://Example.COM/Ä?Q=\xC9\xFF"), "https://example.com/Ä?q=\xC9\xFF");
  EXPECT_TRUE(ascii_iequals("Zoom.US", "zoom.us"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("ÉCOLE", "école")); // É is not ASCII
  EXPECT_FALSE(ascii_iequals("know", "known"));
  EXPECT_FALSE(ascii_iequals("[", "{")); // '[' + 32 is '{': only letters are folded
}

} // namespace
} // namespace tessaly::text
