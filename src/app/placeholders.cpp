// The knowledge base's stand-in and the knowledge store's opening.
#include "src/app/placeholders.h"

#include "src/store/notes/schema.h"

namespace tessaly::app {
Result<std::vector<search::PassageHit>>
ImportsOnlyKnowledgeBase::search_passages(const search::PassageQuery &) {
  return std::vector<search::PassageHit>{};
}

Result<bool> ImportsOnlyKnowledgeBase::is_imported_document(std::int64_t doc_id) {
  auto locked = kb_->lock();
  auto has_documents = locked.db().query_value<bool>(
      "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'documents')");
  if (!has_documents || !*has_documents) return has_documents;
  return locked.db().query_value<bool>(
      "SELECT EXISTS (SELECT 1 FROM documents WHERE id = ?1 AND note_id IS NULL)", doc_id);
}

Result<db::Connection> open_knowledge_db(const std::string &path) {
  auto connection = db::Connection::open(path, db::OpenMode::ReadWriteCreate);
  if (!connection) return connection;
  notes_store::apply_connection_pragmas(*connection);
  TRY(version, notes_store::read_user_version(*connection));
  if (version < 1) {
    TRY_VOID(connection->exec("VACUUM; PRAGMA user_version = 1;"));
  }
  return connection;
}

} // namespace tessaly::app
