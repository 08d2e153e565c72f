// The commands' view of states owned by subsystems that have not landed yet: the sign-in state,
// the dictation controller's and the recording controller's senders, the microphone listing, the
// live-capture indicators of dictation and recording. Each is
// the least the commands need; the owning subsystem takes the type over (and may move it to its
// own folder) when it lands. The setup routine registers them.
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
// The dictate shortcut went down or came up; its sender records the key-down time, sets the
// press-pending flag and gives the controller thread its normal priority back first.
struct ShortcutDown {};
struct ShortcutUp {};
struct BarDictate {}; // the voice bar's dictate button
// The pointer entered (true) or left (false) the voice bar's pill in a state that takes clicks.
struct BarHover {
  bool entered = false;
};
struct BarCancel {}; // the voice bar's cancel button
// One block of the dictation microphone: mono 16-bit samples at the device's own rate.
struct MicAudio {
  std::vector<std::int16_t> samples;
};
// The back-end whose voice models became ready, or 255 when the ready one is no longer ready.
struct VoiceReady {
  std::uint8_t engine = 255;
};
struct AuthChanged {}; // the saved sign-in has been loaded
struct WarmUp {};      // the computer woke from sleep
struct Escape {};      // the claimed Esc key went down
struct PasteLast {};
struct Paste {
  std::string text;
};
struct PolishLast {};
struct PolishSelection {};
struct ChangesUndo {};
struct ChangesRetry {};
struct SetPolish {
  bool cloud_polish = false, auto_polish = false, cloud_polish_selection = true;
};
struct SetLanguage {
  std::string language; // a Whisper code, "auto" already resolved
};
struct SetSnippets {
  Json snippets; // [{"trigger": .., "text": ..}, ..]
};
struct SetStyles {
  Json styles;
};
struct SetCues {
  bool sounds = false, mute_media = false;
};
struct SetDictionary {
  std::vector<std::string> words;
};
struct SetHistory {
  std::vector<std::string> excluded_apps;
  bool on = true;
};
} // namespace dictation_event

// In the order the controller switches on.
using DictationEvent = std::variant<
    dictation_event::ShortcutDown, dictation_event::ShortcutUp, dictation_event::BarDictate,
    dictation_event::BarHover, dictation_event::BarCancel, dictation_event::MicAudio,
    dictation_event::VoiceReady, dictation_event::AuthChanged, dictation_event::WarmUp,
    dictation_event::Escape, dictation_event::PasteLast, dictation_event::Paste,
    dictation_event::PolishLast, dictation_event::PolishSelection, dictation_event::ChangesUndo,
    dictation_event::ChangesRetry, dictation_event::SetPolish, dictation_event::SetLanguage,
    dictation_event::SetSnippets, dictation_event::SetStyles, dictation_event::SetCues,
    dictation_event::SetDictionary, dictation_event::SetHistory>;

// The sender into the dictation controller; a send fails only when the controller has gone,
// and the event is then dropped.
struct DictationTx {
  Sender<DictationEvent> sender;
};

// ---- Recording controller ----

namespace notes_msg {
struct Pause {};
struct Resume {};
struct ToggleMicMute {};
struct MicReopened {};
struct KeepRecording {};
// Stops the recording; the controller answers on `done` once it has stopped (or drops it).
struct Stop {
  Sender<bool> done;
};
struct Bookmark {}; // the controller takes the bookmark's time itself
// A block of the recording microphone: mono 16-bit samples at 24 kHz, 1200 or more.
struct MicAudio {
  std::vector<std::int16_t> samples;
};
} // namespace notes_msg

using NotesMsg = std::variant<notes_msg::Pause, notes_msg::Resume, notes_msg::ToggleMicMute,
                              notes_msg::MicReopened, notes_msg::KeepRecording, notes_msg::Bookmark,
                              notes_msg::MicAudio, notes_msg::Stop>;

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

} // namespace tessaly::commands
