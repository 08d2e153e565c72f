// Every stand-in for work that has not landed, one per line: what stands in (where), and what
// replaces it.
// - No call watcher, call-banner or deep-link listener set up: call detection, deep links.
// - `PendingUpdate` (here): empty; "download_update" and "install_downloaded_update" fill it.
// - The voice setup's `ready_engine` (setup/voice_models.cpp): unread; recording asks the status.
// - `ImportsOnlyKnowledgeBase` (here): no passage search; the knowledge subsystem's search.
// - Knowledge text (src/knowledge/base/text.h): the passage rows, the query words and the keyword
//   bonus have no caller until the search.
// - Recording without call participants: call detection.
// - Recording without `CallEnded` from a call watcher: call detection.
// - Dictated text only trimmed and joined (dictation controller): tidying, snippets, styles.
// - The dictionary handed to the recogniser as hints only: the dictionary's rewriting.
// - The corrections learner not started (dictation controller): the corrections subsystem.
// - Polish events that do nothing (dictation controller), so no polish-changes card shows,
//   and its Undo and Retry reach nothing: the cloud polish.
#pragma once

#include "src/common/result.h"
#include "src/db/sqlite.h"
#include "src/knowledge/base/database.h"
#include "src/store/search/knowledge.h"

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

// The knowledge base as the stores and commands see it until its search lands: the
// imported-document test and the removal of a meeting's passages are real; a search finds none.
class ImportsOnlyKnowledgeBase final : public search::KnowledgeBase {
public:
  explicit ImportsOnlyKnowledgeBase(std::shared_ptr<knowledge::Kb> kb) : kb_(std::move(kb)) {}
  Result<std::vector<search::PassageHit>> search_passages(const search::PassageQuery &) override;
  Status delete_note_passages(std::int64_t note_id) override;
  Result<bool> is_imported_document(std::int64_t doc_id) override;

private:
  std::shared_ptr<knowledge::Kb> kb_;
};

} // namespace tessaly::app
