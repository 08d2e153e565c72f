// The commands' view of states owned by other subsystems: the sign-in state, the dictation
// controller's and the recording controller's senders with their messages, the microphone
// listing, the live-capture indicators of dictation and recording, and the voice-shortcut
// bindings. Each is the least the commands need; the owning subsystem may take the type over
// (and move it to its own folder) when it lands. The setup routine registers them. The
// recording controller (src/notes) is the one reader of NotesMsg.
#pragma once

#include "src/common/channel.h"
#include "src/common/result.h"
#include "src/common/strict_json.h"
#include "src/voice_model/sync.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly::commands {

// ---- Voice-model setup ----

// The voice-model setup's wake-up, which the command "retry_voice_setup" gives.
struct VoiceSetupWake {
  std::shared_ptr<voice_model::WakeSignal> signal = std::make_shared<voice_model::WakeSignal>();
};

// ---- Dictation controller ----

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
struct SetHistory {
  std::vector<std::string> excluded_apps;
  bool on;
};
struct SetLanguage {
  std::string language; // a Whisper code, "auto" already resolved
};
// The back-end whose voice models became ready, or 255 when the ready one is no longer ready.
struct VoiceReady {
  std::uint8_t engine;
};
struct SystemResumed {}; // the computer woke from sleep
} // namespace dictation_event

using DictationEvent =
    std::variant<dictation_event::SetDictionary, dictation_event::SetSnippets,
                 dictation_event::SetPolish, dictation_event::SetStyles, dictation_event::SetCues,
                 dictation_event::SetHistory, dictation_event::SetLanguage,
                 dictation_event::VoiceReady, dictation_event::SystemResumed>;

// The sender into the dictation controller; a send fails only when the controller has gone,
// and the event is then dropped.
struct DictationTx {
  Sender<DictationEvent> sender;
};

// ---- Recording controller ----

// A one-shot reply: the receiver learns of a dropped slot as a closed channel.
template <class T> using ReplySlot = Sender<Result<T>>;

// What "toggle_quick_note" hands back: {"started": id}, {"stopped": id} or "ignored".
struct QuickNoteOutcome {
  enum class Kind : std::uint8_t { Started, Stopped, Ignored };
  Kind kind = Kind::Ignored;
  std::int64_t note_id = 0;
};

namespace notes_msg {
// Starts a meeting recording: a new note, or the given prepared or earlier note.
struct Start {
  std::optional<std::int64_t> note_id;
  ReplySlot<std::int64_t> reply;
  bool local_only = false;
};
// A block of the recording microphone: mono 16-bit samples at 24 kHz, 1200 or more.
struct MicAudio {
  std::vector<std::int16_t> samples;
};
struct Pause {};
struct Resume {};
struct ToggleMicMute {};
struct MicReopened {};
struct Bookmark {}; // the controller takes the bookmark's time itself
struct KeepRecording {};
struct CallEnded {};
// Stops the recording and hands it to the finisher; the reply is the note id.
struct Stop {
  ReplySlot<std::int64_t> reply;
};
struct ToggleQuickNote {
  ReplySlot<QuickNoteOutcome> reply;
  bool other_live = false;
  bool local_only = false;
};
struct EscPressed {};
struct CloudChanged {}; // the Cloud switch went off
} // namespace notes_msg

using NotesMsg =
    std::variant<notes_msg::Start, notes_msg::MicAudio, notes_msg::Pause, notes_msg::Resume,
                 notes_msg::ToggleMicMute, notes_msg::MicReopened, notes_msg::Bookmark,
                 notes_msg::KeepRecording, notes_msg::CallEnded, notes_msg::Stop,
                 notes_msg::ToggleQuickNote, notes_msg::EscPressed, notes_msg::CloudChanged>;

// The sender into the recording controller's loop. A send never blocks; it fails only when
// the loop has ended, and the message is then dropped.
struct NotesTx {
  Sender<NotesMsg> sender;
};

// ---- Microphones ----

enum class MicTransport { BuiltIn = 0, Bluetooth = 1, Other = 2 };

struct MicDevice {
  std::string name;
  bool is_default = false;
  int transport = static_cast<int>(MicTransport::Other); // the system's kind number
};

// The input devices now present, in the system's order, the application's own system-audio
// device left out. Until the recording side registers it, no device is known.
struct MicDirectory {
  std::function<std::vector<MicDevice>()> enumerate;
};

// ---- Live captures ----

// Kept set by the dictation controller while a session is under way.
struct DictationLive {
  std::atomic<bool> live{false};
};

// The ids of the notes being recorded: the recording start adds one, the finisher removes it.
struct LiveNotes {
  std::mutex lock;
  std::vector<std::int64_t> ids;
};

// ---- Voice shortcuts ----

enum class ShortcutState { Pressed, Released };
using ShortcutAction = std::function<void(ShortcutState)>;

// The system's global-shortcut registration (the shell's plugin).
class ShortcutRegistrar {
public:
  virtual ~ShortcutRegistrar() = default;
  virtual Status register_shortcut(std::string_view shortcut, ShortcutAction action) = 0;
  virtual Status unregister_shortcut(std::string_view shortcut) = 0;
};

enum class VoiceBinding { Dictate = 0, PasteLast = 1, Polish = 2, PolishSelection = 3 };

// The four voice bindings under one lock; every user takes `lock` before touching them.
struct VoiceShortcutKeys {
  std::mutex lock;
  std::array<std::string, 4> shortcuts; // indexed by VoiceBinding
  std::shared_ptr<ShortcutRegistrar> registrar;
  // Builds a binding's action, the same one the setup routine gave it. Called with `lock`
  // held, so it must not take it.
  std::function<ShortcutAction(VoiceBinding)> action_for;
};

} // namespace tessaly::commands
