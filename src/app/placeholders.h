// Every application state whose subsystem has not landed yet, in its empty start, in one place
// so each is easy to replace: when a subsystem lands, its type here gives way to the real one
// and the setup step that makes it calls the real constructor. Loops that a controller will run
// (dictation, recording) are stand-ins that log each message and drop it.
//
// Steps of the setup routine that only keep their place until their subsystem lands: the theme, the
// taskbar entry, the running marker and crash report, the muted-output restore, the panic hook, the
// voice bar and its listeners, the voice-model preparation task, the transcript cleanup task, the
// call watcher, and the overlay, call-banner and deep-link listeners.
//
// Also standing in until their subsystems land, outside this file: the recording controller's
// `NotesTx` and the voice-shortcut state `VoiceShortcutKeys` (src/commands/neighbours.h), which
// the command arms already use, and the later-start hook of `AppHost` (src/app/host.h), which
// only logs how many arguments a later start handed over until the sign-in takes its links.
#pragma once

#include "src/commands/neighbours.h"
#include "src/common/channel.h"
#include "src/common/result.h"
#include "src/common/strict_json.h"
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

// The personal dictionary: one entry per line of its file, in file order.
struct Dictionary {
  std::filesystem::path file;
  std::mutex lock;
  std::vector<std::string> entries;
};
std::shared_ptr<Dictionary> load_dictionary(std::filesystem::path file);

namespace dictation_event {
struct SetDictionary {
  std::vector<std::string> words;
};
struct SetSnippets {
  Json snippets;
};
struct SetPolish {
  bool cloud_polish, auto_polish, cloud_polish_selection;
};
struct SetStyles {
  Json styles;
};
struct SetCues {
  bool sounds, mute_media;
};
struct SystemResumed {}; // the computer woke from sleep
struct SetHistory {
  std::vector<std::string> excluded_apps;
  bool on;
};
} // namespace dictation_event

using DictationEvent =
    std::variant<dictation_event::SetDictionary, dictation_event::SetSnippets,
                 dictation_event::SetPolish, dictation_event::SetStyles, dictation_event::SetCues,
                 dictation_event::SetHistory, dictation_event::SystemResumed>;

struct DictationTx {
  Sender<DictationEvent> sender;
};

// The stand-in loop of a controller: logs what arrives under `area` and drops it, until the
// channel closes.
std::thread run_dropping_loop(std::string area, Receiver<DictationEvent> receiver);
std::thread run_dropping_loop(std::string area, Receiver<commands::NotesMsg> receiver);

struct AnswerShortcutKeys {
  std::mutex lock;
  std::vector<std::string> shortcuts; // none registered at start
};

// Process-wide values the settings fill at start for the microphone choice.
struct MicPreferences {
  std::atomic<bool> headset_mic{false};
  std::atomic<bool> builtin_mic{false};
  std::mutex lock;
  std::optional<std::string> pick;
};
MicPreferences &mic_preferences();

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
