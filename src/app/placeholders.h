// Every application state whose subsystem has not landed yet, in its empty start, in one place
// so each is easy to replace: when a subsystem lands, its type here gives way to the real one
// and the setup step that makes it calls the real constructor. The loop that the recording
// controller will run is a stand-in that logs each message and drops it.
//
// Steps of the setup routine that only keep their place until their subsystem lands: the running
// marker and crash report, the transcript cleanup task, the call watcher, and the call-banner
// and deep-link listeners. The voice-model preparation runs for real; the back-end it makes
// ready (`prepared_engine`) has no reader until the recording controller lands.
//
// Also standing in until their subsystems land, outside this file: the sign-in state `AuthState`,
// the recording controller's `NotesTx` and the live-capture indicator `LiveNotes` (nothing sets
// it yet) (src/commands/neighbours.h), which the commands already use; and the later-start hook
// of `AppHost` (src/app/host.h), which only logs how many arguments a later start handed over
// until the sign-in takes its links. Until the recording
// controller lands, the recording microphone's blocks reach its stand-in loop and are dropped,
// nothing asks the system-audio service to capture, and nothing calls the loopback callback
// `on_loopback_audio` (src/app/capture_callbacks.h).
// The dictation controller (src/dictation) runs for real, with its paste side: the recognised
// text is only trimmed and joined (no local tidying, snippet keys of their own, styles or cloud
// polish), the dictionary is handed to the recogniser as hints only, the corrections learner
// is not started and the polish events do nothing.
// The note finisher (src/notes_finalize/finalize.h) is real, but three of its hooks stay empty
// until their subsystems land: the cloud cleanup of uncleaned lines before the notes are
// written, the indexing of a finished note in the knowledge base, and the recording check of
// "write_notes_with_cloud". The outputs are stored without the personal dictionary's rewriting
// of their texts, which lands with the audio analysis engine.
#pragma once

#include "src/commands/neighbours.h"
#include "src/common/channel.h"
#include "src/common/result.h"
#include "src/common/strict_json.h"
#include "src/dictionary/dictionary.h"
#include "src/notes_store/sqlite.h"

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

using dictionary::Dictionary;
using dictionary::load_dictionary;

namespace dictation_event = commands::dictation_event;
using commands::DictationEvent;
using commands::DictationTx;

// The stand-in loop of the recording controller: logs what arrives under `area` and drops it,
// until the channel closes.
std::thread run_dropping_loop(std::string area, Receiver<commands::NotesMsg> receiver);

// ---- Knowledge database ----

// The knowledge database: one connection behind a mutex, like the other stores.
class Kb : public db::LockedDatabase {
public:
  using LockedDatabase::LockedDatabase;
};

// The connection settings, then version 1 ("VACUUM; PRAGMA user_version = 1;") when the file
// is older. A file that is no database is an error.
Result<db::Connection> open_knowledge_db(const std::string &path);

// The text-embedding model, loaded on first use.
struct Model {
  std::filesystem::path models_folder;
};

// ---- Recording ----

struct AudioStore {
  std::filesystem::path folder;
  std::atomic<bool> keep{false};
};

} // namespace tessaly::app
