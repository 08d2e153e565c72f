// Every stand-in for work that has not landed, one per line: what stands in (where), and what
// replaces it.
// - No call watcher, call-banner or deep-link listener set up: call detection, deep links.
// - Indexing meetings not yet in the knowledge base (after_show.cpp): an empty step.
// - `PendingUpdate` (here): empty; "download_update" and "install_downloaded_update" fill it.
// - The voice setup's `ready_engine` (setup/voice_models.cpp): unread; recording asks the status.
// - `ImportsOnlyKnowledgeBase` (here) over an empty `search::Kb`: the knowledge subsystem.
// - Deleting a note's knowledge passages (delete_note): goes through that stand-in, none exist.
// - `Model`, the text-embedding model's folder (here): the knowledge subsystem's model.
// - Knowledge text (src/dictation/controller/knowledge_text.h): no caller until knowledge.
// - Recording without call participants: call detection.
// - Recording without `CallEnded` from a call watcher: call detection.
// - Dictated text only trimmed and joined (dictation controller): tidying, snippets, styles.
// - The dictionary handed to the recogniser as hints only: the dictionary's rewriting.
// - The corrections learner not started (dictation controller): the corrections subsystem.
// - Polish events that do nothing (dictation controller), so no polish-changes card shows,
//   and its Undo and Retry reach nothing: the cloud polish.
// - The note finisher's knowledge hook, left empty (finalize.h): indexing by the knowledge base.
#pragma once

#include "src/common/result.h"
#include "src/db/sqlite.h"
#include "src/store/search/knowledge.h"
#include "src/store/search/knowledge_db.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::app {

// The downloaded update waiting to be installed.
struct PendingUpdate {
  std::mutex lock;
  std::optional<std::filesystem::path> downloaded;
};

// The knowledge base as the stores and commands see it until its subsystem lands: only the
// imported-document test is real, over `Kb` (a database without a documents table holds none).
// Nothing is indexed yet, so there are no passages to remove and a search finds none.
class ImportsOnlyKnowledgeBase final : public search::KnowledgeBase {
public:
  explicit ImportsOnlyKnowledgeBase(std::shared_ptr<search::Kb> kb) : kb_(std::move(kb)) {}
  Result<std::vector<search::PassageHit>> search_passages(const search::PassageQuery &) override;
  Status delete_note_passages(std::int64_t) override { return {}; }
  Result<bool> is_imported_document(std::int64_t doc_id) override;

private:
  std::shared_ptr<search::Kb> kb_;
};

// The connection settings, then version 1 ("VACUUM; PRAGMA user_version = 1;") when the file
// is older. A file that is no database is an error.
Result<db::Connection> open_knowledge_db(const std::string &path);

// The text-embedding model, loaded on first use.
struct Model {
  std::filesystem::path models_folder;
};

} // namespace tessaly::app
