// The opening runs each version's step once and in order; a file a later release wrote (above
// the current version) gets no step at all, only the release of interrupted imports.
#include "src/knowledge/base/database.h"

#include "src/common/log.h"
#include "src/knowledge/base/questions.h"
#include "src/store/notes/schema.h"

#include <bit>
#include <cstring>

namespace tessaly::knowledge {
namespace {

// Opens the knowledge database, brings its schema up to date and holds the statements that add,
// change and remove documents. A passage lives in two places that must stay in step: its row in
// `chunks` and its text in `chunks_fts` under the same rowid; `questions` refers to passages by
// their chunk id. An empty `documents.note_id` marks an imported document, a set one the passages
// of a note. open_knowledge_db has to come first, since the other functions use tables and columns
// that its steps add.
constexpr Logger logger{"knowledge"};

// The tables as they stood at version 0, run at each opening. CREATE IF NOT EXISTS leaves an
// existing table as it is, so a new column needs a version step and not a change here; a new file
// passes through the steps as well. The partial index `chunks_todo` holds just the passages whose
// vector is still NULL.
constexpr std::string_view kBaseSchema = R"sql(
CREATE TABLE IF NOT EXISTS documents (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  status TEXT NOT NULL,
  error TEXT,
  added_at INTEGER NOT NULL,
  passages INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS chunks (
  id INTEGER PRIMARY KEY,
  doc_id INTEGER NOT NULL,
  section TEXT,
  page INTEGER,
  vector BLOB
);
CREATE INDEX IF NOT EXISTS chunks_doc ON chunks(doc_id);
CREATE INDEX IF NOT EXISTS chunks_todo ON chunks(id) WHERE vector IS NULL;
CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(text, tokenize = 'porter unicode61');
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql";

// 256 x 1024 x 1024 bytes: at most the first 256 MiB of the file are mapped.
constexpr std::string_view kMemoryMap = "PRAGMA mmap_size = 268435456";

// With secure-delete on, FTS5 removes deleted entries from its index instead of only marking them.
// The rebuild writes the index anew from the stored text, and VACUUM rewrites the file without its
// free pages. VACUUM cannot run inside a transaction, so these statements have none around them;
// the version is raised last, so that a failure before it leaves the step to be run again.
constexpr std::string_view kSecureDeleteSweep =
    "INSERT INTO chunks_fts(chunks_fts, rank) VALUES('secure-delete', 1);"
    "INSERT INTO chunks_fts(chunks_fts) VALUES('rebuild');"
    "VACUUM;"
    "PRAGMA user_version = 3;";

Result<bool> has_column(db::Connection &db, std::string_view table, std::string_view column) {
  return db.query_value<bool>("SELECT EXISTS (SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2)",
                              table, column);
}

// A column is added only where it is missing: a file at version 0 may already hold it (written
// by a build that added it before it kept versions).
Status add_column(db::Connection &db, std::string_view table, std::string_view column,
                  std::string_view definition) {
  TRY(present, has_column(db, table, column));
  if (present) return {};
  // Names and definitions cannot be bound as parameters, so they are pasted into the SQL; pass
  // only fixed text from the code, as the callers here do.
  return db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {};", table, column, definition));
}

// The version number is part of the transaction, so the file gets the columns, the index and
// version 1 together or none of them. The index must follow the column it covers.
Status add_note_and_start_columns(db::Connection &db) {
  TRY(transaction, db::Transaction::begin(db));
  TRY_VOID(add_column(db, "documents", "note_id", "INTEGER"));
  TRY_VOID(add_column(db, "chunks", "start_ms", "INTEGER"));
  TRY_VOID(db.exec("CREATE INDEX IF NOT EXISTS documents_note ON documents(note_id);"
                   "PRAGMA user_version = 1;"));
  return transaction.commit();
}

struct StoredPassage {
  std::int64_t id = 0;
  std::int64_t doc_id = 0;
  std::optional<std::string> section;
  std::string text;
};

// The questions of every imported passage already stored; their vectors come later.
Status add_passage_questions(db::Connection &db) {
  TRY(transaction, db::Transaction::begin(db));
  TRY_VOID(db.exec("CREATE TABLE IF NOT EXISTS questions (chunk_id INTEGER NOT NULL, doc_id "
                   "INTEGER NOT NULL, text TEXT NOT NULL, vector BLOB);"
                   "CREATE INDEX IF NOT EXISTS questions_doc ON questions(doc_id);"));
  // The rows are read completely before the first question is written, so no insert runs while the
  // query is open. The filter on note_id needs the column from the version 1 step, which therefore
  // has to run first.
  TRY(passages, db.collect<StoredPassage>(
                    "SELECT c.id, c.doc_id, c.section, f.text FROM chunks c JOIN chunks_fts f ON "
                    "f.rowid = c.id JOIN documents d ON d.id = c.doc_id WHERE d.note_id IS NULL",
                    [](const db::Statement &row) -> Result<StoredPassage> {
                      TRY(id, row.get<std::int64_t>(0));
                      TRY(doc_id, row.get<std::int64_t>(1));
                      TRY(section, row.get<std::optional<std::string>>(2));
                      TRY(text, row.get<std::string>(3));
                      return StoredPassage{id, doc_id, std::move(section), std::move(text)};
                    }));
  for (const StoredPassage &passage : passages)
    TRY_VOID(
        extract_passage_questions(db, passage.id, passage.doc_id, passage.section, passage.text));
  TRY_VOID(db.exec("PRAGMA user_version = 2;"));
  return transaction.commit();
}

// Each statement is given the same id as ?1, and the commit comes only after all of them have
// succeeded.
Status run_in_transaction(db::Connection &db, std::initializer_list<std::string_view> statements,
                          std::int64_t id) {
  TRY(transaction, db::Transaction::begin(db));
  for (std::string_view sql : statements)
    TRY_VOID(db.execute(sql, id));
  return transaction.commit();
}

} // namespace

std::string_view status_text(DocumentStatus status) {
  switch (status) {
  case DocumentStatus::Ready: return "ready";
  case DocumentStatus::Failed: return "failed";
  case DocumentStatus::Archived: return "archived";
  case DocumentStatus::Indexing: break;
  }
  // Indexing leaves the switch by its break and shares this line with values outside the enum.
  return "indexing";
}

DocumentStatus status_from_text(std::string_view text) {
  if (text == "ready") return DocumentStatus::Ready;
  if (text == "failed") return DocumentStatus::Failed;
  if (text == "archived") return DocumentStatus::Archived;
  return DocumentStatus::Indexing;
}

Result<db::Connection> open_knowledge_db(const std::string &path) {
  TRY(db, db::Connection::open(path, db::OpenMode::ReadWriteCreate));
  store::apply_connection_pragmas(db);
  // Mapped rather than copied into SQLite's own cache: a search's full-text pages and passage
  // rows are read from the system's cache, not from the disk again.
  if (auto mapped = db.exec(kMemoryMap); !mapped)
    logger.warn("knowledge: file not memory-mapped: {}", mapped.error().message);
  TRY_VOID(db.exec(kBaseSchema));
  // Read once; the tests below compare this first value although the steps raise the stored one. A
  // file at 0 gets all three steps, one at 1 the questions and the sweep, and one at 2 the sweep
  // alone.
  TRY(version, store::read_user_version(db));
  if (version <= 0) TRY_VOID(add_note_and_start_columns(db));
  if (version <= 1) TRY_VOID(add_passage_questions(db));
  if (version < kSchemaVersion) {
    // Unlike the two steps before it, a failed sweep does not keep the database from opening.
    if (auto swept = db.exec(kSecureDeleteSweep); !swept)
      logger.warn("knowledge: secure-delete sweep failed, retries next launch: {}",
                  swept.error().message);
  }
  // Any row still marked as indexing is taken for an import that was cut off. Opening the file
  // again while an import is running would mark that import failed too.
  TRY_VOID(db.execute("UPDATE documents SET status = ?1, error = ?2 WHERE status = ?3",
                      status_text(DocumentStatus::Failed), kInterruptedImport,
                      status_text(DocumentStatus::Indexing)));
  return db;
}

Result<bool> is_imported_document(db::Connection &db, std::int64_t id) {
  // False both for an id that does not exist and for a document that belongs to a note.
  return db.query_value<bool>(
      "SELECT EXISTS (SELECT 1 FROM documents WHERE id = ?1 AND note_id IS NULL)", id);
}

Status set_document_status(db::Connection &db, std::int64_t id, DocumentStatus from,
                           DocumentStatus to) {
  // The row changes only if it still has the status `from`. When it does not, or the id is
  // unknown, nothing is written and the result is still success.
  TRY_VOID(db.execute("UPDATE documents SET status = ?3 WHERE id = ?1 AND status = ?2", id,
                      status_text(from), status_text(to)));
  return {};
}

// The order matters: the full-text rows are found through `chunks`, and the chunks through
// `documents`, so each table is emptied before the one that leads to it. The schema declares no
// foreign keys, so nothing is removed by cascade.
Status delete_note_passages(db::Connection &db, std::int64_t note_id) {
  return run_in_transaction(
      db,
      {"DELETE FROM chunks_fts WHERE rowid IN (SELECT c.id FROM chunks c JOIN documents d ON "
       "d.id = c.doc_id WHERE d.note_id = ?1)",
       "DELETE FROM chunks WHERE doc_id IN (SELECT id FROM documents WHERE note_id = ?1)",
       "DELETE FROM documents WHERE note_id = ?1"},
      note_id);
}

// Here too the full-text rows go before the chunks that give their rowids. The statements go by id
// alone and do not check note_id.
Status delete_document(db::Connection &db, std::int64_t id) {
  return run_in_transaction(
      db,
      {"DELETE FROM chunks_fts WHERE rowid IN (SELECT id FROM chunks WHERE doc_id = ?1)",
       "DELETE FROM chunks WHERE doc_id = ?1", "DELETE FROM questions WHERE doc_id = ?1",
       "DELETE FROM documents WHERE id = ?1"},
      id);
}

// Newest first; documents added at the same time are ordered by the higher id.
Result<std::vector<DocumentRow>> list_documents(db::Connection &db) {
  return db.collect<DocumentRow>(
      "SELECT id, name, status, error, added_at, passages FROM documents WHERE note_id IS NULL "
      "ORDER BY added_at DESC, id DESC",
      [](const db::Statement &row) -> Result<DocumentRow> {
        TRY(id, row.get<std::int64_t>(0));
        TRY(name, row.get<std::string>(1));
        TRY(status, row.get<std::string>(2));
        TRY(error, row.get<std::optional<std::string>>(3));
        TRY(added_at, row.get<std::int64_t>(4));
        TRY(passages, row.get<std::int64_t>(5));
        return DocumentRow{id,       std::move(name), status_from_text(status), std::move(error),
                           added_at, passages};
      });
}

Result<std::int64_t> insert_passage(db::Connection &db, const NewPassage &passage) {
  std::optional<std::int64_t> page;
  if (passage.page) page = *passage.page;
  TRY_VOID(db.execute(
      "INSERT INTO chunks (doc_id, section, page, start_ms, vector) VALUES (?1, ?2, ?3, ?4, ?5)",
      passage.doc_id, passage.section, page, passage.start_ms, passage.vector));
  // Must be read before the next insert, which sets a last rowid of its own. The full-text row
  // takes this id, and the joins and deletes rely on that. No transaction is begun here, so a
  // caller that needs both rows or neither has to hold one.
  const std::int64_t chunk = db.last_insert_rowid();
  TRY_VOID(db.execute("INSERT INTO chunks_fts (rowid, text) VALUES (?1, ?2)", chunk, passage.text));
  return chunk;
}

// Overwrites whatever status the document had, unlike set_document_status.
Status mark_document_failed(db::Connection &db, std::int64_t id, std::string_view reason) {
  TRY_VOID(db.execute("UPDATE documents SET status = ?2, error = ?3 WHERE id = ?1", id,
                      status_text(DocumentStatus::Failed), reason));
  return {};
}

// The `meta` table keeps its entries.
Status clear_knowledge(db::Connection &db) {
  return db.exec("DELETE FROM chunks_fts; DELETE FROM chunks; DELETE FROM questions; DELETE FROM "
                 "documents;");
}

db::Blob vector_blob(const std::vector<float> &vector) {
  static_assert(std::endian::native == std::endian::little, "vectors are stored little-endian");
  // The raw bytes of the floats one after another, so 3 values give 12 bytes; the length of the
  // blob is the only record of how many there are.
  db::Blob blob{std::string(vector.size() * sizeof(float), '\0')};
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!vector.empty()) std::memcpy(blob.bytes.data(), vector.data(), blob.bytes.size());
  return blob;
}

} // namespace tessaly::knowledge
