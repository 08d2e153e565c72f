// Every application state whose subsystem has not landed yet, in its empty start, in one place
// so each is easy to replace: when a subsystem lands, its type here gives way to the real one
// and the setup step that makes it calls the real constructor.
//
// Steps of the setup routine that only keep their place until their subsystem lands: the
// transcript cleanup task, the call watcher, and the call-banner and deep-link listeners. Steps
// of the after-show work likewise: the indexing of meetings not yet in the knowledge base (the
// voice bar is built a second after start by the dictation's own start). The voice-model
// preparation runs for real; the back-end it makes ready (`prepared_engine`) has no reader yet
// (the recording controller asks the voice status and the chosen back-end).
//
// The knowledge base's own view (`KbStandIn`) answers only whether a document was imported;
// the knowledge database `Kb` (src/commands/neighbours.h) is opened but holds nothing yet. The
// text operations it will use (src/dictation/controller/knowledge_text.h: passages, passage rows, the short
// date, the keyword bonus) are built and tested but have no caller until it lands.
//
// The recording controller (src/recording/controller) is real, but until their subsystems land it runs
// without: the Them audio for the speaker pass, echo cancellation between the two streams, the
// call participants watcher and the call watcher's `CallEnded`, the live transcript cleanup
// (stored lines go nowhere further and "recording started" is not sent), the voice bar's
// states (the controller's calls to it reach nothing) and the claim of the Esc shortcut, the
// peak-memory sampler, and the personal dictionary's rewriting of live lines.
// The dictation controller (src/dictation) runs for real, with its paste side: the recognised
// text is only trimmed and joined (no local tidying, snippet keys of their own, styles or cloud
// polish), the dictionary is handed to the recogniser as hints only, the corrections learner
// is not started and the polish events do nothing. The polish-changes card's listener is real
// (src/dictation/polish_changes/polish_changes.h), but until the cloud polish lands no card is ever shown, and
// the Undo and Retry it sends reach the controller as polish events that do nothing.
// The note finisher (src/finishing/finalize/finalize.h) is real, but one of its hooks stays empty
// until the knowledge base lands: the indexing of a finished or renamed note.
// The services of a stopped note's finisher (src/app/note_finishing.h) keep two stand-ins:
// until the live cleanup lands, a kept note's notes are written at once instead of after the
// cleanup's last batch; and no battery reading is taken at a recording's two ends, so no
// battery drain is measured.
// The speaker pass queue (src/recording/controller/speaker_pass.h) runs each pass through the job's
// `separate`; until speaker separation lands, nothing binds it and no recording keeps the
// other side's audio for it.
// Deleting a note ("delete_note") removes its knowledge passages through the knowledge base's
// stand-in, which has indexed none yet.
#pragma once

#include "src/engine/text/dictionary_rules.h"
#include "src/commands/neighbours.h"
#include "src/common/channel.h"
#include "src/common/result.h"
#include "src/common/strict_json.h"
#include "src/dictation/dictionary/dictionary.h"
#include "src/db/sqlite.h"
#include "src/store/search/knowledge.h"

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tessaly::app {

// ---- Updates ----

struct PendingUpdate {
  std::mutex lock;
  std::optional<std::filesystem::path> downloaded;
};

// ---- Dictation ----

// The personal dictionary's state lives with its text rules in the engine.
using engine::Dictionary;
using engine::load_dictionary;

namespace dictation_event = commands::dictation_event;
using commands::DictationEvent;
using commands::DictationTx;

// ---- Knowledge database ----

using commands::Kb;

// The knowledge base as the stores and commands see it until its subsystem lands: only the
// imported-document test is real, over `Kb` (a database without a documents table holds none).
// Nothing is indexed yet, so there are no passages to remove and a search finds none.
class KbStandIn final : public search::KnowledgeBase {
public:
  explicit KbStandIn(std::shared_ptr<Kb> kb) : kb_(std::move(kb)) {}
  Result<std::vector<search::PassageHit>> search_passages(const search::PassageQuery &) override;
  Status delete_note_passages(std::int64_t) override { return {}; }
  Result<bool> is_imported_document(std::int64_t doc_id) override;

private:
  std::shared_ptr<Kb> kb_;
};

// The connection settings, then version 1 ("VACUUM; PRAGMA user_version = 1;") when the file
// is older. A file that is no database is an error.
Result<db::Connection> open_knowledge_db(const std::string &path);

// The text-embedding model, loaded on first use.
struct Model {
  std::filesystem::path models_folder;
};

} // namespace tessaly::app
