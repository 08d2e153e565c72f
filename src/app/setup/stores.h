// What setup wires of the stores: each database on an in-memory stand-in with its opener thread
// (history, knowledge, then notes with the notes an earlier run left unfinished), the thread
// that joins the openers and names the stores left in memory, and the recorded-audio store.
#pragma once

#include "src/app/settings.h"
#include "src/app/setup/context.h"
#include "src/app/states.h"
#include "src/dictation/base/events.h"
#include "src/recording/audio_store/audio_store.h"
#include "src/store/history/history.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace tessaly::app {

// Step "history store": also sends the history settings to the dictation controller.
std::shared_ptr<store::history::History>
open_history_store(const SetupContext &context, std::vector<StoreOpener> &openers,
                   const HistorySettings &settings,
                   const Sender<dictation::DictationEvent> &dictation_tx);

// Step "knowledge store": also the embedding-model holder over `models_dir`, empty.
void open_knowledge_store(const SetupContext &context, std::vector<StoreOpener> &openers,
                          const std::filesystem::path &models_dir);

// Steps "unfinished notes" and "notes store". The store is registered with the recording
// controller's sender, later.
std::shared_ptr<NotesStore> open_notes_store(const SetupContext &context,
                                             std::vector<StoreOpener> &openers);

// Steps "in-memory stores" and "store openers join": setup does not wait for the join.
void join_store_openers_later(const SetupContext &context, std::vector<StoreOpener> openers,
                              LaunchReport report);

// Step "audio store".
std::shared_ptr<recording::audio_store::AudioStore>
register_audio_store(const SetupContext &context, bool keep_audio);

} // namespace tessaly::app
