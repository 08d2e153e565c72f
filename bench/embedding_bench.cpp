// Text-embedding speed: 1,000 passages of 100 to 250 words embedded through the knowledge base's
// `model_embed` with the benchmark-size "embed-small" (a few dense layers of width 384 over
// every position; tools/make_text_embedding_model.py), beside a bare ONNX Runtime loop over the
// same token batches: tokenized before the clock, groups of 16 padded to their longest, on a
// session opened with the same options, so the ratio is what the tokenizer, the tensors and the
// reading of the vectors add to the model's own time. The tokenizing of the 1,000 passages
// alone is timed as well, for the share of that difference it takes.
#include "bench/ratio.h"
#include "src/common/files.h"
#include "src/engine/embed/text_embedder.h"
#include "src/engine/onnx/runtime.h"
#include "src/knowledge/base/model.h"

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly::knowledge {
namespace {

const std::filesystem::path kModels = TESSALY_TEXT_EMBED_BENCH_MODELS;
constexpr std::size_t kPassages = 1000;
constexpr std::size_t kGroup = 16;

// Sentences of the model's own words, now and then a word it only knows in pieces (two
// syllables glued to a word) and a number, with commas and full stops.
std::vector<std::string> passages() {
  auto vocab = read_file_bytes(kModels / "embed-small" / "vocab.txt");
  if (!vocab) throw std::runtime_error("vocab: " + vocab.error().message);
  std::vector<std::string> words;
  for (const auto &[token, id] : engine::parse_vocabulary(*vocab).ids)
    if (token.size() > 2 && token.front() != '[' && !token.starts_with("##"))
      words.push_back(token);
  std::sort(words.begin(), words.end());
  std::mt19937 random(1000);
  std::vector<std::string> out;
  for (std::size_t p = 0; p < kPassages; ++p) {
    const std::size_t count = 100 + random() % 151;
    std::string text;
    for (std::size_t w = 0, sentence = 0; w < count; ++w, ++sentence) {
      std::string word = words[random() % words.size()];
      if (random() % 10 == 0) word += words[random() % words.size()].substr(0, 4);
      if (random() % 25 == 0) word = std::to_string(random() % 2000);
      if (sentence == 0) word[0] = static_cast<char>(std::toupper(word[0]));
      text += word;
      const bool ends = sentence > 6 && random() % 8 == 0;
      text += ends ? ". " : (random() % 12 == 0 ? ", " : " ");
      if (ends) sentence = static_cast<std::size_t>(-1);
    }
    out.push_back(std::move(text));
  }
  return out;
}

const std::vector<std::string> &shared_passages() {
  static const std::vector<std::string> texts = passages();
  return texts;
}

SharedEmbedder &shared_embedder() {
  static SharedEmbedder embedder = [] {
    auto loaded = engine::load_text_embedder(kModels);
    if (!loaded) throw std::runtime_error(loaded.error());
    return SharedEmbedder(std::move(*loaded));
  }();
  return embedder;
}

void BM_ModelEmbedPassages(benchmark::State &state) {
  const auto &texts = shared_passages();
  SharedEmbedder &embedder = shared_embedder();
  for (auto _ : state) {
    auto vectors = model_embed(embedder, texts);
    if (!vectors || vectors->size() != texts.size())
      state.SkipWithError(vectors ? "short result" : vectors.error().c_str());
    benchmark::DoNotOptimize(vectors);
  }
}
BENCHMARK(BM_ModelEmbedPassages)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same groups as token batches, made once.
std::vector<engine::TokenBatch> token_batches(const engine::Vocabulary &vocab) {
  const auto &texts = shared_passages();
  std::vector<engine::TokenBatch> batches;
  for (std::size_t first = 0; first < texts.size(); first += kGroup) {
    std::vector<std::vector<std::int64_t>> tokens;
    for (std::size_t i = first; i < std::min(texts.size(), first + kGroup); ++i)
      tokens.push_back(engine::tokenize_text(vocab, texts[i]));
    batches.push_back(engine::make_token_batch(tokens));
  }
  return batches;
}

void BM_BareOnnxPassages(benchmark::State &state) {
  // Opened as the embedder opens its own: the same builder, so the same options.
  engine::set_onnx_accelerator(engine::Accelerator::Cpu);
  auto session = engine::open_onnx_session(kModels / "embed-small" / "model.onnx");
  if (!session) return state.SkipWithError(session.error().message.c_str());
  std::vector<engine::TokenBatch> batches = token_batches(shared_embedder().embedder.vocab);
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::array<const char *, 3> inputs = {"input_ids", "attention_mask", "token_type_ids"};
  const char *output = session->outputs.front().name.c_str();
  for (auto _ : state) {
    for (engine::TokenBatch &batch : batches) {
      const std::array<std::int64_t, 2> shape = {batch.texts, batch.positions};
      std::array<Ort::Value, 3> values = {
          Ort::Value::CreateTensor<std::int64_t>(memory, batch.input_ids.data(),
                                                 batch.input_ids.size(), shape.data(), 2),
          Ort::Value::CreateTensor<std::int64_t>(memory, batch.attention_mask.data(),
                                                 batch.attention_mask.size(), shape.data(), 2),
          Ort::Value::CreateTensor<std::int64_t>(memory, batch.token_type_ids.data(),
                                                 batch.token_type_ids.size(), shape.data(), 2)};
      auto outputs = engine::ort_session(*session).Run(Ort::RunOptions{nullptr}, inputs.data(),
                                                       values.data(), 3, &output, 1);
      benchmark::DoNotOptimize(outputs.front().GetTensorData<float>());
    }
  }
}
BENCHMARK(BM_BareOnnxPassages)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TokenizeOnly(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(token_batches(shared_embedder().embedder.vocab));
}
BENCHMARK(BM_TokenizeOnly)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tessaly::knowledge

int main(int argc, char **argv) {
  return tessaly::bench::run_with_ratios(argc, argv,
                                         {{"BM_ModelEmbedPassages", "BM_BareOnnxPassages"}}, 5);
}
