// The stored vectors in memory: every embedded passage of a ready document, and every embedded
// question of one, each row's floats one after the other in a single block with the row's
// passage, document and note beside it. A search scores these instead of reading every vector
// through SQLite. `Kb` keeps the one copy and loads it again after any write to the file.
#pragma once

#include "src/common/result.h"
#include "src/db/sqlite.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::knowledge {

// Rows of stored vectors, each of its own length (its blob's whole floats), in the order of
// their document and then their passage.
struct VectorRows {
  std::vector<float> values;
  std::vector<std::size_t> starts{0}; // row r is values[starts[r], starts[r + 1])
  std::vector<std::int64_t> chunk_ids;
  std::vector<std::int64_t> doc_ids;
  std::vector<std::optional<std::int64_t>> note_ids;
  std::vector<std::string> texts; // the questions' own texts; empty for passages

  std::size_t size() const { return chunk_ids.size(); }
  std::span<const float> row(std::size_t r) const {
    return {values.data() + starts[r], starts[r + 1] - starts[r]};
  }
};

struct StoredVectors {
  VectorRows passages;
  VectorRows questions;
};

Result<StoredVectors> load_stored_vectors(db::Connection &db);

// The dot product over the common length of the two, in single precision; the vectors are unit
// length, so this is their cosine similarity. Summed in several running sums so the compiler
// turns the loop into vector instructions.
float dot_product(std::span<const float> a, std::span<const float> b);

// What a loaded copy was read from: the connection and how far its writes (and other
// connections' commits) had gone. Any write since gives another stamp.
struct VectorsStamp {
  std::uint64_t connection = 0;
  std::int64_t changes = 0;
  std::int64_t data_version = 0;
  bool operator==(const VectorsStamp &) const = default;
};

// The one copy of the stored vectors, kept in step with the file: read at the first search,
// and again at the first search after an import, a deletion, a re-embedding, a model change or
// any other write. Only used under `Kb`'s lock, which every search and every write holds, so a
// copy is never replaced while a search reads it; a search holds its copy by a shared pointer
// all the same.
class VectorCache {
public:
  Result<std::shared_ptr<const StoredVectors>> current(db::Connection &db);

private:
  std::optional<VectorsStamp> stamp_;
  std::shared_ptr<const StoredVectors> vectors_;
};

} // namespace tessaly::knowledge
