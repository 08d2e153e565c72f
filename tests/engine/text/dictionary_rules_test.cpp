// The personal dictionary's rewriting on the texts users produce: longest match first, whole
// words only, punctuation around a match kept, entries that cannot match ignored.
#include "src/engine/text/dictionary_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::engine {
namespace {

// Runs whole lines through apply_dictionary, then checks the helpers that turn entries into pairs
// of a lookup key and a written form. Keys ignore case, spaces and hyphens, so "Kwill-Box" and
// "KWILLBOX" both match "kwill box". A comma between words stops a longer match, so "new, york"
// only has its first word rewritten. When two entries share a key, the first wins.
TEST(ApplyDictionary, RewritesWholeWordRunsLongestFirst) {
  struct Case {
    std::vector<std::string> entries;
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {{"kwill box -> Quillbox"}, "I use kwill box daily", "I use Quillbox daily"},
      {{"kwill box -> Quillbox"}, "Kwill-Box and KWILLBOX", "Quillbox and Quillbox"},
      {{"kwill box -> Quillbox"}, "(kwill box).", "(Quillbox)."},
      {{"GitHub"}, "github, Git Hub and git-hub", "GitHub, GitHub and GitHub"},
      {{"GitHub"}, "githubs stay", "githubs stay"},
      {{"new -> New", "new york -> New York"}, "new york city", "New York city"},
      {{"new -> New", "new york -> New York"}, "new, york", "New, york"},
      {{"R&D"}, "r&d plan", "r&d plan"},
      {{"r and d -> R&D"}, "the r and d plan", "the R&D plan"},
      {{"-> something", "something ->"}, "something here", "something here"},
      {{"jon -> John", "jon -> Jonathan"}, "ask jon", "ask John"},
      {{"don -> Don"}, "don't go", "Don't go"},
      {{"Straße"}, "STRASSE or straße", "STRASSE or Straße"},
      {{"kwill box -> Quillbox"}, "", ""},
      {{"kwill box -> Quillbox"}, "?!...", "?!..."},
      {{}, "kwill box", "kwill box"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(apply_dictionary(c.in, c.entries), c.out) << c.in;
}

TEST(DictionaryEntries, KeysWrittenFormsAndWordPhrases) {
  EXPECT_EQ(dictionary_key("New-York's 2nd Ävenue!"), "newyorks2ndävenue");
  EXPECT_EQ(dictionary_key("a p i"), dictionary_key("API"));
  EXPECT_EQ(entry_written_form("  cube control ->  kubectl  "), "kubectl");
  // Only the first arrow separates the two sides; later ones belong to the written form.
  EXPECT_EQ(entry_written_form("a -> b -> c"), "b -> c");
  EXPECT_EQ(entry_written_form("  GitHub "), "GitHub");

  // The empty phrase passes, so this check alone does not rule out an empty side.
  EXPECT_TRUE(is_word_phrase(""));
  EXPECT_TRUE(is_word_phrase("O\u2019Brien-Smith's 2 Äpfel"));
  EXPECT_FALSE(is_word_phrase("R&D"));
  EXPECT_FALSE(is_word_phrase("C.E.O"));

  // "R&D" is dropped because its own text would be the key and is no word phrase, and "x ->"
  // because nothing is to be written. As a written form "R&D" is fine.
  const std::vector<std::string> entries = {"R&D", "x ->", "r and d -> R&D", "GitHub"};
  const auto pairs = dictionary_pairs(entries);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].key, "randd");
  EXPECT_EQ(pairs[0].written, "R&D");
  EXPECT_EQ(pairs[1].key, "github");
}

} // namespace
} // namespace tessaly::engine
