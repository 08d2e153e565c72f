// The dictionary file over a real temporary folder: what storing keeps and writes byte for byte,
// that a store replaces the file rather than rewriting it in place, and that adds made at the
// same time all survive.
#include "src/dictation/dictionary/dictionary.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::dictation::dictionary {
namespace {

// Binary mode keeps CR and LF as they are on disk, so comparisons are byte for byte. A file that
// cannot be opened also reads as an empty string.
std::string read_all(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One list given to the store: `kept` is expected both as the returned entries and as the list in
// memory afterwards, `bytes` as the whole file.
struct StoreCase {
  const char *name;
  std::vector<std::string> given;
  std::vector<std::string> kept;
  std::string bytes;
};

TEST(Dictionary, StoringNormalisesAndWritesExactlyTheKeptLines) {
  // In the first case the trimmed "OpenAI" makes the next one an exact duplicate, while "openai"
  // differs in case and stays. Entries with nothing on one side of the arrow go, and "a\nb"
  // becomes two entries. Newlines stand between entries, with none after the last.
  const std::vector<StoreCase> cases = {
      {"the editor's mixed list",
       {"  OpenAI ", "OpenAI", "openai", "jon -> John", " -> Jim", "ann ->", "->", "a\nb", ""},
       {"OpenAI", "openai", "jon -> John", "a", "b"},
       "OpenAI\nopenai\njon -> John\na\nb"},
      {"a second arrow belongs to the written form",
       {"x -> y -> z"},
       {"x -> y -> z"},
       "x -> y -> z"},
      {"an empty list is a file of zero bytes", {}, {}, ""},
      {"CR LF inside a text", {"one\r\ntwo\r\n"}, {"one", "two"}, "one\ntwo"},
      {"only punctuation heard", {"?! -> what", "-", "--> dash"}, {}, ""},
      {"letters of any script",
       {"Ærøskøbing", " straße -> Straße"},
       {"Ærøskøbing", "straße -> Straße"},
       "Ærøskøbing\nstraße -> Straße"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so loading starts with no file there and no words carry over
    // from the case before.
    tessaly::testing::TempDir dir;
    auto dictionary = load_dictionary(dir / "dictionary");
    const Stored stored = store_dictionary(*dictionary, c.given);
    EXPECT_TRUE(stored.saved);
    EXPECT_EQ(stored.entries, c.kept);
    EXPECT_EQ(dictionary_words(*dictionary), c.kept);
    EXPECT_EQ(read_all(dir / "dictionary"), c.bytes);
    // The name the new list is written under before the rename; a finished store leaves nothing
    // there.
    EXPECT_FALSE(std::filesystem::exists(dir / "dictionary.tmp"));
  }
}

TEST(Dictionary, ALoadedBlankLineGoesAtTheNextStore) {
  tessaly::testing::TempDir dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the load reads the file.
  std::ofstream(dir / "dictionary", std::ios::binary) << "OpenAI\r\n\r\njon -> John\r\n";
  auto dictionary = load_dictionary(dir / "dictionary");
  // Loading drops the CRs but keeps the blank line as an empty entry; only a store normalises the
  // list.
  EXPECT_EQ(dictionary_words(*dictionary), (std::vector<std::string>{"OpenAI", "", "jon -> John"}));
  const std::string added = "Tessaly";
  // An add stores the whole list again, not just the new word, so the blank entry goes and the
  // file's CR LF endings become LF.
  EXPECT_EQ(add_to_dictionary(*dictionary, std::span(&added, 1)).entries,
            (std::vector<std::string>{"OpenAI", "jon -> John", "Tessaly"}));
  EXPECT_EQ(read_all(dir / "dictionary"), "OpenAI\njon -> John\nTessaly");
}

// A reader that opened the file before a store still reads the whole old list: the new list
// arrives under another name and is renamed over it, never truncated and written in place.
TEST(Dictionary, AStoreReplacesTheFileWhole) {
  tessaly::testing::TempDir dir;
  auto dictionary = load_dictionary(dir / "dictionary");
  const std::vector<std::string> first = {"OpenAI", "jon -> John"};
  ASSERT_TRUE(store_dictionary(*dictionary, first).saved);
  // Opened between the two stores and not read until after the second, so it still refers to the
  // file that the rename displaces.
  std::ifstream reader(dir / "dictionary", std::ios::binary);
  ASSERT_TRUE(reader);
  const std::vector<std::string> second = {"Tessaly"};
  ASSERT_TRUE(store_dictionary(*dictionary, second).saved);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "OpenAI\njon -> John");
  EXPECT_EQ(read_all(dir / "dictionary"), "Tessaly");
}

TEST(Dictionary, AFailedSaveIsReportedAndTheListIsInUseAllTheSame) {
  tessaly::testing::TempDir dir;
  // The parent folder does not exist, so the file cannot be written, yet loading still gives a
  // usable dictionary.
  auto dictionary = load_dictionary(dir / "no-such-folder" / "dictionary");
  const std::vector<std::string> words = {"OpenAI"};
  const Stored stored = store_dictionary(*dictionary, words);
  EXPECT_FALSE(stored.saved);
  EXPECT_EQ(dictionary_words(*dictionary), words);
  const std::string added = "Tessaly";
  EXPECT_FALSE(add_to_dictionary(*dictionary, std::span(&added, 1)).saved);
}

TEST(Dictionary, AddsAtTheSameTimeLoseNoWord) {
  tessaly::testing::TempDir dir;
  auto dictionary = load_dictionary(dir / "dictionary");
  constexpr int kThreads = 6;
  constexpr int kEach = 20;
  {
    // The jthreads join when this vector leaves the block, so every add has finished before the
    // list is read below.
    std::vector<std::jthread> adders;
    for (int t = 0; t < kThreads; ++t)
      adders.emplace_back([&dictionary, t] {
        for (int i = 0; i < kEach; ++i) {
          // Each thread and round gives a different word, such as "word3x7", so dropping
          // duplicates removes none and 6 * 20 = 120 must remain.
          const std::string word = "word" + std::to_string(t) + "x" + std::to_string(i);
          (void)add_to_dictionary(*dictionary, std::span(&word, 1));
        }
      });
  }
  auto kept = dictionary_words(*dictionary);
  EXPECT_EQ(kept.size(), static_cast<std::size_t>(kThreads * kEach));
  // The file must match the list in memory, order included, so an older list saved after a newer
  // one would fail here.
  EXPECT_EQ(read_all(dir / "dictionary"), dictionary_file_content(kept));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_NE(
          std::find(kept.begin(), kept.end(), "word" + std::to_string(t) + "x" + std::to_string(i)),
          kept.end());
}

} // namespace
} // namespace tessaly::dictation::dictionary
