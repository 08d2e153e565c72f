// Every application state whose subsystem has not landed yet, in its empty start, in one place
// so each is easy to replace: when a subsystem lands, its type here gives way to the real one
// and the setup step that makes it calls the real constructor. The loop that the dictation
// controller will run is a stand-in that logs each message and drops it.
//
// Steps of the setup routine that only keep their place until their subsystem lands: the running
// marker and crash report, the voice bar and its listeners, the transcript cleanup task, the call
// watcher, and the overlay, call-banner and deep-link listeners. The voice-model preparation runs
// for real; the back-end it makes ready (`prepared_engine`) has no reader yet (the recording
// controller asks the voice status and the chosen back-end), and the ready events it sends
// reach the dictation stand-in.
//
// Also standing in until their subsystems land, outside this file: the sign-in state `AuthState`,
// the dictation controller's `DictationTx`, the live-capture indicator `DictationLive` (nothing
// sets it yet) and the voice-shortcut state `VoiceShortcutKeys` (src/commands/neighbours.h),
// which the commands already use; and the later-start hook of `AppHost` (src/app/host.h), which
// only logs how many arguments a later start handed over until the sign-in takes its links.
// Until dictation lands, nothing opens the dictation microphone or asks
// `on_audio_devices_changed`; the recording hands system audio to its own loopback sink, so
// nothing calls `on_loopback_audio` (src/app/capture_callbacks.h).
//
// The recording controller (src/notes) is real, but until their subsystems land it runs
// without: the Them audio for the speaker pass, echo cancellation between the two streams, the
// call participants watcher and the call watcher's `CallEnded`, the live transcript cleanup
// (stored lines go nowhere further and "recording started" is not sent), the voice bar's
// states (the controller's calls to it reach nothing) and the claim of the Esc shortcut, the
// tray's recording entry, the peak-memory sampler, and the personal dictionary's rewriting of
// live lines.
// The note finisher (src/notes_finalize/finalize.h) is real, but three of its hooks stay empty
// until their subsystems land: the cloud cleanup of uncleaned lines before the notes are
// written, the indexing of a finished note in the knowledge base, and the recording check of
// "write_notes_with_cloud". The outputs are stored without the personal dictionary's rewriting
// of their texts, which lands with the audio analysis engine.
// The services of a stopped note's finisher (src/app/note_finishing.h) keep three stand-ins:
// until the live cleanup lands, a kept note's notes are written at once instead of after the
// cleanup's last batch; until the system information reads the battery, no battery drain is
// measured; and until the tray has its recording entry, nothing puts it back to idle.
// Deleting a note ("delete_note") removes its knowledge passages only once the knowledge
// subsystem registers its `search::KnowledgeBase` state; until then there are none to remove.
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

namespace dictation_event = commands::dictation_event;
using commands::DictationEvent;
using commands::DictationTx;

// The stand-in loop of a controller: logs what arrives under `area` and drops it, until the
// channel closes.
std::thread run_dropping_loop(std::string area, Receiver<DictationEvent> receiver);

struct AnswerShortcutKeys {
  std::mutex lock;
  std::vector<std::string> shortcuts; // none registered at start
};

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

// ---- Tray ----

struct TrayState {};
struct ClickThroughState {};

} // namespace tessaly::app
