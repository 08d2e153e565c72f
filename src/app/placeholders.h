// Every application state whose subsystem has not landed yet, in its empty start, in one place
// so each is easy to replace: when a subsystem lands, its type here gives way to the real one
// and the setup step that makes it calls the real constructor. Loops that a controller will run
// (dictation, recording) are stand-ins that log each message and drop it.
//
// Steps of the setup routine that only keep their place until their subsystem lands: the running
// marker and crash report, the voice bar and its listeners, the transcript cleanup task, the call
// watcher, and the overlay, call-banner and deep-link listeners. The voice-model preparation runs
// for real; the back-end it makes ready (`prepared_engine`) has no reader until the recording
// controller lands, and the ready events it sends reach the dictation stand-in.
//
// Also standing in until their subsystems land, outside this file: the sign-in state `AuthState`,
// the dictation controller's `DictationTx`, the recording controller's `NotesTx`, the
// live-capture indicators `DictationLive` and `LiveNotes` (nothing sets them yet)
// (src/commands/neighbours.h), which the commands already use; and the later-start hook of `AppHost` (src/app/host.h), which only logs how many
// arguments a later start handed over until the sign-in takes its links. Until the recording
// controller lands, the recording microphone's blocks reach its stand-in loop and are dropped,
// nothing asks the system-audio service to capture, and nothing calls the loopback callback
// `on_loopback_audio` (src/app/capture_callbacks.h); until dictation lands, nothing opens the
// dictation microphone or asks `on_audio_devices_changed`.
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

// The stand-in loop of a controller: logs what arrives under `area` and drops it, until the
// channel closes.
std::thread run_dropping_loop(std::string area, Receiver<DictationEvent> receiver);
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

// ---- Tray ----

struct TrayState {};
struct ClickThroughState {};

} // namespace tessaly::app
