// The text embedder: WordPiece over a small vocabulary written here, the model's input batch,
// and the designed "embed-small" model (tools/make_text_embedding_model.py), whose vectors are
// the directions of the sums of the words' designed rows.
#include "src/engine/embed/text_embedder.h"

#include "src/common/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaly::engine {
namespace {

using Ids = std::vector<std::int64_t>;

const std::filesystem::path kModels = TESSALY_TEXT_EMBED_MODELS;

// Ids by line: the specials sit away from their usual 100-102 so that their lookup shows. The
// vocabulary is uncased as the real one is: no accents, and ideographs one by one.
const char *const kVocab = "[PAD]\nhello\nworld\n,\n!\nplay\n##ing\ndon\n'\nt\ne\n-\nmail\n"
                           "naive\n[UNK]\n[CLS]\n[SEP]\n\xe4\xbd\xa0\n\xe5\xa5\xbd\n"
                           "\xe4\xb8\x96\n\xe7\x95\x8c\ncafe\n\xc3\xb8l\n";

TEST(TextTokenizer, SplitsLowerCasesAndMatchesPieces) {
  const Vocabulary vocab = parse_vocabulary(kVocab);
  struct Case {
    std::string text;
    Ids ids;
  };
  const std::vector<Case> cases = {
      {"Hello, World!", {15, 1, 3, 2, 4, 16}},
      {"don't", {15, 7, 8, 9, 16}},
      {"e-mail", {15, 10, 11, 12, 16}},
      {"NA\xc3\x8fVE", {15, 13, 16}},                 // upper-case diaeresis, stripped
      {"na\xc3\xafve caf\xc3\xa9", {15, 13, 21, 16}}, // precomposed accents
      {"cafe\xcc\x81", {15, 21, 16}},                 // a combining acute accent
      {"\xc3\x98L", {15, 22, 16}},                    // no accent to strip in an o with stroke
      {"playing", {15, 5, 6, 16}},                    // a prefix and its continuation
      {"playz hello", {15, 14, 1, 16}},               // "##z" missing: the whole piece is [UNK]
      {"zzzzzzzzzzzz", {15, 14, 16}},                 // no prefix at all
      // Ideographs are pieces of their own, beside Latin letters too; a missing one is [UNK].
      {"\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c", {15, 17, 18, 19, 20, 16}},
      {"hello\xe4\xb8\x96\xe7\x95\x8c!", {15, 1, 19, 20, 4, 16}},
      {"\xe4\xbd\xa0\xe4\xbc\x9a\xe5\xa5\xbd", {15, 17, 14, 18, 16}},
      {"hello\xc2\xa0\t world\n", {15, 1, 2, 16}}, // Unicode white space, runs of it
      {"", {15, 16}},
      {" \t\n ", {15, 16}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tokenize_text(vocab, c.text), c.ids) << c.text;
}

TEST(TextTokenizer, VocabularyLines) {
  const Vocabulary crlf = parse_vocabulary("a\r\nb\r\n\r\nc\na\nlast");
  EXPECT_EQ(crlf.ids.at("b"), 1U);
  EXPECT_EQ(crlf.ids.at(""), 2U);  // an empty line is the empty token
  EXPECT_EQ(crlf.ids.at("a"), 4U); // a repeated token keeps its last line
  EXPECT_EQ(crlf.ids.at("last"), 5U);
  EXPECT_EQ(crlf.ids.size(), 5U);
  // Without the special tokens their usual ids stand in.
  EXPECT_EQ(tokenize_text(parse_vocabulary("hello\n"), "hello qq"), (Ids{101, 0, 100, 102}));
}

TEST(TextTokenizer, CutsTo512Ids) {
  const Vocabulary vocab = parse_vocabulary(kVocab);
  std::string words;
  for (int i = 0; i < 600; ++i)
    words += "hello ";
  Ids ids = tokenize_text(vocab, words);
  ASSERT_EQ(ids.size(), 512U);
  EXPECT_EQ(ids.front(), 15);
  EXPECT_EQ(ids[510], 1);
  EXPECT_EQ(ids.back(), 16);

  // A piece taken below the limit but ending past it is cut with the list.
  words.clear();
  for (int i = 0; i < 509; ++i)
    words += "hello ";
  ids = tokenize_text(vocab, words + "playing playing");
  ASSERT_EQ(ids.size(), 512U);
  EXPECT_EQ(ids[509], 1);
  EXPECT_EQ(ids[510], 5); // "play" kept, "##ing" cut
  EXPECT_EQ(ids.back(), 16);

  // A piece far longer than any token (a pasted hash, say) is one [UNK], found quickly.
  EXPECT_EQ(tokenize_text(vocab, std::string(300000, 'q')), (Ids{15, 14, 16}));
}

TEST(TextTokenizer, BatchPadsToTheLongestText) {
  const std::vector<Ids> tokens = {{101, 7, 102}, {101, 1, 2, 3, 102}};
  const TokenBatch batch = make_token_batch(tokens);
  EXPECT_EQ(batch.texts, 2);
  EXPECT_EQ(batch.positions, 5);
  EXPECT_EQ(batch.input_ids, (Ids{101, 7, 102, 0, 0, 101, 1, 2, 3, 102}));
  EXPECT_EQ(batch.attention_mask, (Ids{1, 1, 1, 0, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(batch.token_type_ids, Ids(10, 0));
}

const TextEmbedder &designed_embedder() {
  static const TextEmbedder embedder = [] {
    auto loaded = load_text_embedder(kModels);
    if (!loaded) throw std::runtime_error(loaded.error());
    return std::move(*loaded);
  }();
  return embedder;
}

std::vector<float> axes(std::initializer_list<std::pair<int, float>> parts) {
  std::vector<float> v(8, 0.0f);
  for (auto [axis, value] : parts)
    v[static_cast<std::size_t>(axis)] = value;
  return v;
}

TEST(TextEmbedder, DesignedModelGivesUnitVectorsInOrder) {
  const float half = std::sqrt(0.5f);
  const std::vector<std::string> texts = {
      "Budget",   "We talked about the hiring interview, and the new candidate.",
      "salary",   "the budget and the launch",
      "the",      "zzqx unknownish",
      "Budgets.",
  };
  const std::vector<std::vector<float>> expected = {
      axes({{0, 1.0f}}),
      axes({{1, 1.0f}}),
      axes({{0, 0.6f}, {1, 0.8f}}),
      axes({{0, half}, {2, half}}),
      axes({}),
      axes({}),
      axes({{0, 1.0f}}),
  };
  auto vectors = embed_text(designed_embedder(), texts);
  ASSERT_TRUE(vectors) << vectors.error();
  ASSERT_EQ(vectors->size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ((*vectors)[i].size(), 8U) << texts[i];
    for (std::size_t d = 0; d < 8; ++d)
      EXPECT_NEAR((*vectors)[i][d], expected[i][d], 1e-6) << texts[i] << " axis " << d;
  }
  // Alone, a text gives what it gave among longer ones (the padding adds nothing).
  auto alone = embed_text(designed_embedder(), std::vector<std::string>{texts[2]});
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(alone->front(), (*vectors)[2]);

  auto none = embed_text(designed_embedder(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(TextEmbedder, LoadErrorsAreTexts) {
  testing::TempDir dir;
  auto missing = load_text_embedder(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "vocab: No such file or directory");

  std::filesystem::create_directories(dir / "embed-small");
  ASSERT_TRUE(replace_file(dir / "embed-small" / "vocab.txt", kVocab));
  auto no_model = load_text_embedder(dir.path());
  ASSERT_FALSE(no_model);
  EXPECT_FALSE(no_model.error().empty());
  EXPECT_FALSE(no_model.error().starts_with("vocab")) << no_model.error();

  ASSERT_TRUE(replace_file(dir / "embed-small" / "model.onnx", "not a model"));
  auto bad_model = load_text_embedder(dir.path());
  ASSERT_FALSE(bad_model);
  EXPECT_FALSE(bad_model.error().empty());
}

} // namespace
} // namespace tessaly::engine
