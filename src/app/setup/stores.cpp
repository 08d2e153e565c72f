/*
 * Puts each store on an in-memory database at once, so setup can go on while the file on disk is
 * still to be opened. Each open function makes its store, appends a StoreOpener for the real file
 * to the caller's list and keeps sharing the same store object with that opener. The list must be
 * complete before it is moved into join_store_openers_later, which joins the openers on a thread
 * owned by the host. The audio store has no database and takes no part in this.
 */
#include "src/app/setup/stores.h"
#include "src/dictation/base/events.h"
#include "src/knowledge/base/database.h"
#include "src/knowledge/base/model.h"
#include "src/knowledge/index/indexing.h"
#include "src/knowledge/search/knowledge_base.h"
#include "src/recording/audio_store/audio_store.h"

#include <stdexcept>
#include <thread>

namespace tessaly::app {
namespace {

// The stand-in a store starts on; one that cannot be opened is a panic.
db::Connection in_memory_db(Result<db::Connection> opened) {
  if (!opened) throw std::runtime_error("in-memory store: " + opened.error().message);
  // Moves the connection out of the result, so the store built from it becomes its owner.
  return std::move(*opened);
}

} // namespace

std::shared_ptr<store::history::History>
open_history_store(const SetupContext &context, std::vector<StoreOpener> &openers,
                   const HistorySettings &settings,
                   const Sender<dictation::DictationEvent> &dictation_tx) {
  context.step("history store");
  auto history = std::make_shared<store::history::History>(
      in_memory_db(store::history::open_history_db(":memory:")));
  openers.push_back(
      hand_off_store("history", context.data_file("history.db"), history, open_history_into()));
  // The day limit is set through a free function, not on this store object, while the exclusions
  // and the on switch travel as an event to dictation.
  store::history::set_history_days(settings.days);
  (void)dictation_tx.send(
      dictation::dictation_event::SetHistory{settings.excluded_apps, settings.on});
  context.manage(history);
  return history;
}

void open_knowledge_store(const SetupContext &context, std::vector<StoreOpener> &openers,
                          const std::filesystem::path &models_dir) {
  context.step("knowledge store");
  auto kb = std::make_shared<knowledge::Kb>(in_memory_db(knowledge::open_knowledge_db(":memory:")));
  openers.push_back(
      hand_off_store("knowledge", context.data_file("knowledge.db"), kb, open_knowledge_into()));
  context.manage(kb);
  // Joins the meeting indexing and document import threads when the application ends, before
  // the stores go.
  context.manage(std::make_shared<knowledge::IndexingThreads>());
  auto model = std::make_shared<knowledge::Model>();
  // Only the folder is set here; no model is loaded in this step.
  model->dir = models_dir;
  context.manage(model);
  // The explicit interface pointer makes this a state of type KnowledgeBase, separate from the Kb
  // above, though both work on the same kb and model objects.
  context.manage(std::shared_ptr<store::search::KnowledgeBase>(
      std::make_shared<knowledge::LocalKnowledgeBase>(kb, model)));
}

std::shared_ptr<NotesStore> open_notes_store(const SetupContext &context,
                                             std::vector<StoreOpener> &openers) {
  context.step("unfinished notes");
  // Made before the notes opener because open_notes_into takes it; the registered state and the
  // opener share this one object.
  auto unfinished = std::make_shared<UnfinishedNotes>();
  context.manage(unfinished);

  context.step("notes store");
  auto notes = std::make_shared<NotesStore>(in_memory_db(store::open_in_memory_notes_db()));
  openers.push_back(hand_off_store("notes", context.data_file("notes.db"), notes,
                                   open_notes_into(unfinished, context.audio_folder())));
  return notes;
}

void join_store_openers_later(const SetupContext &context, std::vector<StoreOpener> openers,
                              LaunchReport report) {
  context.step("in-memory stores");
  auto in_memory = std::make_shared<InMemoryStores>();
  context.manage(in_memory);

  context.step("store openers join");
  // The lambda is mutable so that the openers and the report can be moved out of its captures;
  // in_memory is copied in, so the registered state and this thread share it.
  context.host.own(
      std::thread([openers = std::move(openers), report = std::move(report), in_memory]() mutable {
        join_store_openers(std::move(openers), std::move(report), std::move(in_memory));
      }));
}

std::shared_ptr<recording::audio_store::AudioStore>
register_audio_store(const SetupContext &context, bool keep_audio) {
  context.step("audio store");
  auto audio = std::make_shared<recording::audio_store::AudioStore>();
  audio->folder = context.audio_folder();
  audio->keep = keep_audio;
  context.manage(audio);
  return audio;
}

} // namespace tessaly::app
