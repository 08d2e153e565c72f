// The designed model's vectors from its rows table ("rows.tsv" beside the model folder).
#include "tests/knowledge/designed_vectors.h"

#include "src/common/files.h"
#include "src/engine/cluster/similarity.h"
#include "src/engine/embed/text_embedder.h"

#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace tessaly::testing {
namespace {

constexpr std::size_t kDims = 8;

struct Table {
  engine::Vocabulary vocab;
  std::vector<std::vector<float>> rows; // by token id
};

const Table &table() {
  // The static is filled on the first call and shared by later ones, so both files are read once
  // per process. If the lambda throws, the static stays uninitialised and the next call tries
  // again.
  static const Table loaded = [] {
    const std::filesystem::path dir = designed_models_dir();
    auto vocab = read_file_bytes(dir / "embed-small" / "vocab.txt");
    auto rows = read_file_bytes(dir / "rows.tsv");
    if (!vocab || !rows) throw std::runtime_error("the designed text-embedding model is missing");
    Table t{.vocab = engine::parse_vocabulary(*vocab), .rows = {}};
    std::istringstream lines(*rows);
    std::string line;
    while (std::getline(lines, line)) {
      // The numbers follow the last tab. A line with no tab is read from its start, because npos +
      // 1 wraps to 0.
      std::istringstream values(line.substr(line.rfind('\t') + 1));
      // The row's index is its line number from 0 and must equal the token id, so even a blank
      // line takes up a row. Values missing from a short line stay zero.
      std::vector<float> &row = t.rows.emplace_back(kDims);
      for (float &v : row)
        values >> v;
    }
    return t;
  }();
  return loaded;
}

} // namespace

std::filesystem::path designed_models_dir() {
  return TESSALY_TEXT_EMBED_MODELS;
}

std::vector<float> designed_text_vector(std::string_view text) {
  const Table &t = table();
  std::vector<float> sum(kDims, 0.0f);
  for (std::int64_t id : engine::tokenize_text(t.vocab, text)) {
    // A token without a row adds nothing to the sum.
    if (id < 0 || static_cast<std::size_t>(id) >= t.rows.size()) continue;
    for (std::size_t d = 0; d < kDims; ++d)
      sum[d] += t.rows[static_cast<std::size_t>(id)][d];
  }
  engine::scale_to_unit_length(sum);
  return sum;
}

std::vector<float> designed_axis(std::size_t axis) {
  std::vector<float> v(kDims, 0.0f);
  // at() throws std::out_of_range for an axis of 8 or more.
  v.at(axis) = 1.0f;
  return v;
}

} // namespace tessaly::testing
