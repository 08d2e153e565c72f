// The text embedder: vocabulary, WordPiece, the three input tensors and the model run.
#include "src/engine/embed/text_embedder.h"

#include "src/common/files.h"
#include "src/common/unicode_text.h"
#include "src/engine/cluster/similarity.h"
#include "src/engine/model_session.h"
#include "src/engine/onnx/runtime.h"

#include <algorithm>
#include <array>

namespace tessaly::engine {
namespace {

// A vocabulary that lacks the token still yields an id, because the caller's default stands in; a
// listed token takes the number of its line.
std::int64_t special_id(const Vocabulary &vocab, const std::string &token, std::int64_t fallback) {
  const auto found = vocab.ids.find(token);
  return found == vocab.ids.end() ? fallback : static_cast<std::int64_t>(found->second);
}

// Appends one piece's WordPiece ids, or the single `unk` when some part of it has no token.
void append_word_piece(const Vocabulary &vocab, std::span<const text::Char> piece, std::int64_t unk,
                       std::vector<std::int64_t> &ids) {
  // Marks where this piece's ids begin, so that a failure further on takes back only these and
  // leaves the ids of earlier pieces alone.
  const std::size_t first_new = ids.size();
  std::string candidate;
  std::size_t start = 0;
  while (start < piece.size()) {
    // Every part after the first is looked up with "##" before it, and those two bytes count
    // towards the length limit.
    const std::size_t prefix = start > 0 ? 2 : 0;
    // The longest end whose candidate fits in the longest token; shorter ones follow.
    std::size_t end = start;
    std::size_t bytes = prefix;
    // Grows by whole characters, so a candidate never splits a UTF-8 sequence. If even the first
    // character exceeds the limit, `end` stays at `start`, the search below is skipped and the
    // piece becomes `unk`.
    while (end < piece.size() && bytes + piece[end].bytes.size() <= vocab.longest)
      bytes += piece[end++].bytes.size();
    bool found = false;
    // Longest match first. With "play" and "##ing" in the vocabulary and a longest token of 5
    // bytes, "playing" tries "playi", then finds "play"; the rest fits as "##ing" and is found at
    // once.
    for (; end > start; --end) {
      candidate.assign(prefix ? "##" : "");
      for (std::size_t k = start; k < end; ++k)
        candidate.append(piece[k].bytes);
      const auto hit = vocab.ids.find(candidate);
      if (hit != vocab.ids.end()) {
        ids.push_back(static_cast<std::int64_t>(hit->second));
        found = true;
        break;
      }
    }
    if (!found) {
      // One part without a token spoils the whole piece: the ids already found for it are dropped
      // and a single `unk` takes their place.
      ids.resize(first_new);
      ids.push_back(unk);
      return;
    }
    start = end;
  }
}

// Built on first use and shared by all later calls; initialisation of a local static is
// thread-safe.
const Ort::MemoryInfo &cpu_memory() {
  static const Ort::MemoryInfo info =
      Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return info;
}

} // namespace

// A token's id is its zero-based line number, so blank lines inside the file must be counted too
// or every later id would shift. A token listed twice keeps the later line's id. "a\r\nb\n" gives
// a = 0 and b = 1; an empty text gives an empty vocabulary.
Vocabulary parse_vocabulary(std::string_view file_text) {
  Vocabulary vocab;
  std::uint64_t line = 0;
  std::size_t start = 0;
  while (start <= file_text.size()) {
    std::size_t end = file_text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = file_text.size();
    std::string_view token = file_text.substr(start, end - start);
    // Only a "\r" that stands before a "\n" belongs to the line ending; one at the end of an
    // unterminated last line stays in the token.
    if (!last && token.ends_with('\r')) token.remove_suffix(1);
    // Nothing after the last "\n" is no further line.
    if (last && token.empty()) break;
    vocab.ids.insert_or_assign(std::string(token), line++);
    // Counted in bytes, not characters, as append_word_piece measures its candidates.
    vocab.longest = std::max(vocab.longest, token.size());
    if (last) break;
    start = end + 1;
  }
  return vocab;
}

Result<TextEmbedder, std::string> load_text_embedder(const std::filesystem::path &models_dir) {
  const std::filesystem::path folder = models_dir / kTextEmbeddingModel;
  auto file = read_file_bytes(folder / "vocab.txt");
  if (!file) return tl::unexpected(fmt::format("vocab: {}", file.error().message));
  if (!text::is_valid_utf8(*file))
    return tl::unexpected(std::string("vocab: the file is not valid UTF-8"));
  Vocabulary vocab = parse_vocabulary(*file);

  set_onnx_accelerator(Accelerator::Cpu);
  auto session = open_model_session(models_dir, kTextEmbeddingModel);
  if (!session) return tl::unexpected(std::move(session.error()));
  return TextEmbedder{.session = std::move(*session), .vocab = std::move(vocab)};
}

// The result begins with `cls`, ends with `sep` and is cut to fit kMaxTextTokens; an input without
// words gives just those two ids.
std::vector<std::int64_t> tokenize_text(const Vocabulary &vocab, std::string_view input) {
  const std::int64_t cls = special_id(vocab, "[CLS]", kDefaultClsId);
  const std::int64_t sep = special_id(vocab, "[SEP]", kDefaultSepId);
  const std::int64_t unk = special_id(vocab, "[UNK]", kDefaultUnkId);
  // Keeps one place free for the closing `sep`; the opening `cls` counts as part of the body.
  constexpr std::size_t kBody = kMaxTextTokens - 1;

  std::vector<std::int64_t> ids{cls};
  // The vocabulary is an uncased one, made from text lower-cased and stripped of its accents:
  // "café" is looked up as "cafe", and each ideograph as a word of its own, since Chinese and
  // Japanese put no spaces between words and the vocabulary holds them one by one.
  const std::string folded = text::strip_accents(text::to_lower(input));
  // Letters and digits are gathered into runs, while any other character is a piece by itself:
  // "don't" becomes "don", "'" and "t".
  const auto joins_run = [](char32_t c) {
    return text::is_alphanumeric(c) && !text::is_cjk_ideograph(c);
  };
  for (std::string_view word : text::split_whitespace(folded)) {
    const std::vector<text::Char> chars = text::chars(word);
    for (std::size_t i = 0; i < chars.size();) {
      if (ids.size() >= kBody) break;
      std::size_t end = i + 1;
      if (joins_run(chars[i].cp))
        while (end < chars.size() && joins_run(chars[end].cp))
          ++end;
      append_word_piece(vocab, std::span(chars).subspan(i, end - i), unk, ids);
      i = end;
    }
    if (ids.size() >= kBody) break;
  }
  // The limit is checked before each piece, but one piece can add several ids and overshoot it.
  // The cut may therefore fall inside a word.
  if (ids.size() > kBody) ids.resize(kBody);
  ids.push_back(sep);
  return ids;
}

// Lays the token lists out row by row, each padded with zeros to the longest. Lists of 3 and 5 ids
// give 5 positions and 10 cells; the second row starts at cell 5 and the first row's mask is 1 1 1
// 0 0.
TokenBatch make_token_batch(std::span<const std::vector<std::int64_t>> tokens) {
  TokenBatch batch;
  batch.texts = static_cast<std::int64_t>(tokens.size());
  for (const auto &ids : tokens)
    batch.positions = std::max(batch.positions, static_cast<std::int64_t>(ids.size()));
  const std::size_t cells = static_cast<std::size_t>(batch.texts * batch.positions);
  batch.input_ids.assign(cells, 0);
  batch.attention_mask.assign(cells, 0);
  batch.token_type_ids.assign(cells, 0);
  for (std::size_t row = 0; row < tokens.size(); ++row) {
    const std::size_t at = row * static_cast<std::size_t>(batch.positions);
    std::copy(tokens[row].begin(), tokens[row].end(), batch.input_ids.begin() + at);
    // The mask, not the id, tells padding from text, since 0 may also be a token's id.
    std::fill_n(batch.attention_mask.begin() + at, tokens[row].size(), 1);
  }
  return batch;
}

Result<std::vector<std::vector<float>>, std::string> run_token_batch(const TextEmbedder &embedder,
                                                                     TokenBatch &batch) {
  const OnnxSession &session = embedder.session;
  if (session.outputs.empty()) return tl::unexpected(std::string("the model has no output"));
  static constexpr std::array<const char *, 3> kInputs = {"input_ids", "attention_mask",
                                                          "token_type_ids"};
  const char *output_name = session.outputs.front().name.c_str();
  const std::array<std::int64_t, 2> shape = {batch.texts, batch.positions};
  try {
    // These tensors borrow the batch's vectors instead of copying them, so the batch must stay
    // alive and unresized until the run ends.
    std::array<Ort::Value, 3> inputs = {
        Ort::Value::CreateTensor<std::int64_t>(cpu_memory(), batch.input_ids.data(),
                                               batch.input_ids.size(), shape.data(), shape.size()),
        Ort::Value::CreateTensor<std::int64_t>(cpu_memory(), batch.attention_mask.data(),
                                               batch.attention_mask.size(), shape.data(),
                                               shape.size()),
        Ort::Value::CreateTensor<std::int64_t>(cpu_memory(), batch.token_type_ids.data(),
                                               batch.token_type_ids.size(), shape.data(),
                                               shape.size())};
    std::vector<Ort::Value> outputs = ort_session(session).Run(
        Ort::RunOptions{nullptr}, kInputs.data(), inputs.data(), inputs.size(), &output_name, 1);
    const auto info = outputs.front().GetTensorTypeAndShapeInfo();
    // Checked before the values are read, because GetTensorData reinterprets the buffer and
    // converts nothing.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      return tl::unexpected(std::string("the model's output does not hold 32-bit floats"));
    const std::vector<std::int64_t> dims = info.GetShape();
    // At least one position is required because the vector of position 0 is read for each text.
    if (dims.size() != 3 || dims[0] != batch.texts || dims[1] < 1)
      return tl::unexpected(std::string("the model's output is not one row of positions per text"));
    const float *values = outputs.front().GetTensorData<float>();
    const auto dimensions = static_cast<std::size_t>(dims[2]);
    const std::size_t per_text = static_cast<std::size_t>(dims[1]) * dimensions;
    std::vector<std::vector<float>> vectors;
    vectors.reserve(static_cast<std::size_t>(batch.texts));
    for (std::size_t i = 0; i < static_cast<std::size_t>(batch.texts); ++i) {
      // Each text's vector is that of its first position, where tokenize_text puts `cls`; the
      // other positions are skipped. For an output of 2 x 5 x 384, the second text's vector is
      // values 1920 to 2303.
      const float *first = values + i * per_text;
      std::vector<float> &v = vectors.emplace_back(first, first + dimensions);
      scale_to_unit_length(v);
    }
    return vectors;
  } catch (const Ort::Exception &e) {
    return tl::unexpected(std::string(e.what()));
  }
}

// All texts go through the model in one batch, so the longest sets the row width for all, and
// vectors come back in the order of the texts. Without texts the model is not run.
Result<std::vector<std::vector<float>>, std::string>
embed_text(const TextEmbedder &embedder, std::span<const std::string> texts) {
  if (texts.empty()) return std::vector<std::vector<float>>{};
  std::vector<std::vector<std::int64_t>> tokens;
  tokens.reserve(texts.size());
  for (const std::string &t : texts)
    tokens.push_back(tokenize_text(embedder.vocab, t));
  TokenBatch batch = make_token_batch(tokens);
  return run_token_batch(embedder, batch);
}

} // namespace tessaly::engine
