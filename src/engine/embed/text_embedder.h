// Texts into unit-length vectors with the "embed-small" model: a WordPiece tokenizer of our own
// over the model's "vocab.txt", and one run of its ONNX session per list of texts, whose first
// output at the first position is each text's vector. The dot product of two vectors is then
// their cosine similarity. Tokenizing is pure; `embed_text` runs one session call and may be
// called from any thread (the knowledge base lets one run at a time).
#pragma once

#include "src/common/result.h"
#include "src/engine/onnx/session.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaly::engine {

inline constexpr std::string_view kTextEmbeddingModel = "embed-small";

// Used when the vocabulary does not hold the token itself.
inline constexpr std::int64_t kDefaultClsId = 101;
inline constexpr std::int64_t kDefaultSepId = 102;
inline constexpr std::int64_t kDefaultUnkId = 100;
// Ids per text, "[CLS]" and "[SEP]" included.
inline constexpr std::size_t kMaxTextTokens = 512;

// Token text (exact bytes) to its line number in "vocab.txt"; a repeated token keeps its last.
struct Vocabulary {
  std::unordered_map<std::string, std::uint64_t> ids;
  // The longest token in bytes: longer candidates cannot match, so a very long word is not
  // searched candidate by candidate from its full length down.
  std::size_t longest = 0;
};

// Lines split at "\n" with a "\r" before it removed; nothing else is trimmed.
Vocabulary parse_vocabulary(std::string_view file_text);

struct TextEmbedder {
  OnnxSession session;
  Vocabulary vocab;
};

// Reads "embed-small/vocab.txt" ("vocab: {}" on failure) and opens "embed-small/model.onnx"
// on the CPU (the runtime's message on failure) under `models_dir`.
Result<TextEmbedder, std::string> load_text_embedder(const std::filesystem::path &models_dir);

// "[CLS]", the text's WordPiece ids (lower-cased and stripped of accents, split at white space,
// then into runs of letters and digits, single ideographs and single other characters), cut to
// 511, then "[SEP]".
std::vector<std::int64_t> tokenize_text(const Vocabulary &vocab, std::string_view text);

// The model's three inputs for a list of token lists, each [texts, longest]: ids padded with
// 0, the mask 1 over each text's own positions, token types all 0.
struct TokenBatch {
  std::int64_t texts = 0;
  std::int64_t positions = 0;
  std::vector<std::int64_t> input_ids;
  std::vector<std::int64_t> attention_mask;
  std::vector<std::int64_t> token_type_ids;
};
TokenBatch make_token_batch(std::span<const std::vector<std::int64_t>> tokens);

// Runs the session once on a batch: one unit-length vector per text (zeros stay zeros).
Result<std::vector<std::vector<float>>, std::string> run_token_batch(const TextEmbedder &embedder,
                                                                     TokenBatch &batch);

// One vector per text, in order; an empty list runs nothing.
Result<std::vector<std::vector<float>>, std::string> embed_text(const TextEmbedder &embedder,
                                                                std::span<const std::string> texts);

} // namespace tessaly::engine
