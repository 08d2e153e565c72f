// "knowledge.db": the one connection behind its lock (`Kb`), the file's schema brought up to
// its current version at every open, the document statuses, and the small store operations the
// commands, the import and the meeting indexing share. Every operation runs on a connection
// whose lock the caller holds for the whole call.
//
// The file: documents (imported files and finished meetings), chunks (their passages, with a
// vector once embedded), chunks_fts (each passage's text, rowid = chunks.id), questions (what an
// imported passage answers) and meta ('embed_model': the model the stored vectors came from).
#pragma once

#include "src/common/result.h"
#include "src/db/sqlite.h"
#include "src/knowledge/base/vectors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::knowledge {

class Kb : public db::LockedDatabase {
public:
  using LockedDatabase::LockedDatabase;

  // The stored vectors in memory; used only while this base's lock is held.
  VectorCache &vectors() { return vectors_; }

private:
  VectorCache vectors_;
};

enum class DocumentStatus { Indexing = 0, Ready = 1, Failed = 2, Archived = 3 };

// 'indexing', 'ready', 'failed', 'archived'.
std::string_view status_text(DocumentStatus status);
// A stored text other than 'ready', 'failed' or 'archived' reads as indexing.
DocumentStatus status_from_text(std::string_view text);

struct DocumentRow {
  std::int64_t id = 0;
  std::string name;
  DocumentStatus status = DocumentStatus::Indexing;
  std::optional<std::string> error;
  std::int64_t added_at = 0;
  std::int64_t passages = 0;
  bool operator==(const DocumentRow &) const = default;
};

inline constexpr std::string_view kInterruptedImport =
    "Indexing was interrupted. Add the file again.";
inline constexpr int kSchemaVersion = 3;

// Opens or creates the file (or ":memory:") and brings it to the current version: the note
// and start columns, then the questions of the imported passages already stored, then the
// full-text index's secure delete with a rebuild and a vacuum (a failure of that last step is
// logged and tried again at the next open). Every open marks imports a previous run left
// unfinished as failed.
Result<db::Connection> open_knowledge_db(const std::string &path);

// True only for an existing imported document (not a meeting's, not an unknown id).
Result<bool> is_imported_document(db::Connection &db, std::int64_t id);
// Moves the document from `from` to `to`; one in another status stays as it is, without error.
Status set_document_status(db::Connection &db, std::int64_t id, DocumentStatus from,
                           DocumentStatus to);
// A meeting's document with its passages, in one transaction.
Status delete_note_passages(db::Connection &db, std::int64_t note_id);
// Any document with its passages, their full text and its questions, in one transaction; an
// unknown id removes nothing.
Status delete_document(db::Connection &db, std::int64_t id);
// The imported documents, newest first, equal times highest id first.
Result<std::vector<DocumentRow>> list_documents(db::Connection &db);
// One passage of a document: its row in chunks and its text in chunks_fts under the same id,
// which is returned.
struct NewPassage {
  std::int64_t doc_id = 0;
  std::optional<std::string> section;
  std::optional<std::uint32_t> page;
  std::optional<std::int64_t> start_ms;
  std::optional<db::Blob> vector;
  std::string_view text;
};
Result<std::int64_t> insert_passage(db::Connection &db, const NewPassage &passage);
// The document's status 'failed' with why.
Status mark_document_failed(db::Connection &db, std::int64_t id, std::string_view reason);
// Every passage, question and document, as the wipe of all local data asks.
Status clear_knowledge(db::Connection &db);

// A vector as stored: its floats' raw little-endian bytes, no header or length.
db::Blob vector_blob(const std::vector<float> &vector);

} // namespace tessaly::knowledge
