// The stored vectors read in one pass per table, each blob's whole floats appended to the block.
#include "src/knowledge/base/vectors.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace tessaly::knowledge {
namespace {

// Each table's columns: the passage, its vector, its document, the document's note and, for a
// question, its text.
struct RowsQuery {
  std::string_view sql;
  int chunk_id, vector, doc_id, note_id;
  std::optional<int> text;
};

constexpr RowsQuery kPassageRows{
    .sql = "SELECT c.id, c.vector, c.doc_id, d.note_id FROM chunks c JOIN documents d ON d.id = "
           "c.doc_id WHERE d.status = 'ready' AND c.vector IS NOT NULL ORDER BY c.doc_id, c.id",
    .chunk_id = 0,
    .vector = 1,
    .doc_id = 2,
    .note_id = 3,
    .text = std::nullopt};
constexpr RowsQuery kQuestionRows{
    .sql = "SELECT q.chunk_id, q.text, q.vector, q.doc_id, d.note_id FROM questions q "
           "JOIN documents d ON d.id = q.doc_id WHERE d.status = 'ready' AND q.vector IS NOT NULL "
           "ORDER BY q.doc_id, q.chunk_id, q.rowid",
    .chunk_id = 0,
    .vector = 2,
    .doc_id = 3,
    .note_id = 4,
    .text = 1};

void append_floats(VectorRows &rows, std::string_view bytes) {
  const std::size_t count = bytes.size() / sizeof(float);
  const std::size_t at = rows.values.size();
  rows.values.resize(at + count);
  if (count) std::memcpy(rows.values.data() + at, bytes.data(), count * sizeof(float));
  rows.starts.push_back(rows.values.size());
}

Result<VectorRows> load_rows(db::Connection &db, const RowsQuery &query) {
  VectorRows rows;
  TRY(statement, db.query(query.sql));
  TRY_VOID(statement.for_each([&](const db::Statement &row) -> Status {
    TRY(chunk_id, row.get<std::int64_t>(query.chunk_id));
    TRY(vector, row.get<db::Blob>(query.vector));
    TRY(doc_id, row.get<std::int64_t>(query.doc_id));
    TRY(note_id, row.get<std::optional<std::int64_t>>(query.note_id));
    if (query.text) {
      TRY(text, row.get<std::string>(*query.text));
      rows.texts.push_back(std::move(text));
    }
    rows.chunk_ids.push_back(chunk_id);
    rows.doc_ids.push_back(doc_id);
    rows.note_ids.push_back(note_id);
    append_floats(rows, vector.bytes);
    return {};
  }));
  return rows;
}

// Connections are numbered as this cache first meets them, the number kept with the connection
// itself, so a connection swapped into `Kb` (start-up's real file for its stand-in) is told from
// the one it replaced even at the same address.
constexpr const char *kConnectionNumber = "tessaly.knowledge.vectors";
std::atomic<std::uint64_t> numbered_connections{0};

std::optional<std::uint64_t> connection_number(sqlite3 *handle) {
  if (auto *number =
          static_cast<std::uint64_t *>(sqlite3_get_clientdata(handle, kConnectionNumber)))
    return *number;
  auto *number = new std::uint64_t(++numbered_connections);
  // On failure SQLite has already freed it through the destructor.
  if (sqlite3_set_clientdata(handle, kConnectionNumber, number,
                             [](void *p) { delete static_cast<std::uint64_t *>(p); }) != SQLITE_OK)
    return std::nullopt;
  return *number;
}

// Nothing when the connection cannot be told apart: such a read is used once and not kept.
Result<std::optional<VectorsStamp>> stamp_of(db::Connection &db) {
  TRY(data_version, db.query_value<std::int64_t>("PRAGMA data_version"));
  const auto number = connection_number(db.handle());
  // What an open transaction shows may yet be rolled back, which no stamp would tell.
  if (!number || db.in_transaction()) return std::optional<VectorsStamp>{};
  return std::optional<VectorsStamp>{
      VectorsStamp{*number, sqlite3_total_changes64(db.handle()), data_version}};
}

} // namespace

Result<StoredVectors> load_stored_vectors(db::Connection &db) {
  TRY(passages, load_rows(db, kPassageRows));
  TRY(questions, load_rows(db, kQuestionRows));
  return StoredVectors{std::move(passages), std::move(questions)};
}

float dot_product(std::span<const float> a, std::span<const float> b) {
  constexpr std::size_t kSums = 8;
  const std::size_t common = std::min(a.size(), b.size());
  const float *x = a.data();
  const float *y = b.data();
  std::array<float, kSums> sums;
  sums.fill(-0.0f);
  std::size_t i = 0;
  for (; i + kSums <= common; i += kSums)
    for (std::size_t lane = 0; lane < kSums; ++lane)
      sums[lane] += x[i + lane] * y[i + lane];
  float sum = -0.0f;
  for (float lane : sums)
    sum += lane;
  for (; i < common; ++i)
    sum += x[i] * y[i];
  return sum;
}

Result<std::shared_ptr<const StoredVectors>> VectorCache::current(db::Connection &db) {
  TRY(stamp, stamp_of(db));
  if (vectors_ && stamp && stamp_ == stamp) return vectors_;
  TRY(loaded, load_stored_vectors(db));
  auto vectors = std::make_shared<const StoredVectors>(std::move(loaded));
  if (!stamp) return vectors;
  stamp_ = stamp;
  vectors_ = vectors;
  return vectors;
}

} // namespace tessaly::knowledge
