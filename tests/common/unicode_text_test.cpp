// Lower-cased containment, the fold the searches filter with: it says what finding the query in
// to_lower(text) says, on ASCII texts (compared in place) and on every other text.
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

} // namespace
} // namespace tessaly::text
