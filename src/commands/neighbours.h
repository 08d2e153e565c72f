// The commands' view of states owned by other subsystems: the sign-in state, the dictation
// controller's and the recording controller's senders with their messages, the microphone
// listing, the live-capture indicators of dictation and recording, and the voice-shortcut
// bindings. Each is the least the commands need; the owning subsystem may take the type over
// (and move it to its own folder) when it lands. The setup routine registers them. The
// recording controller (src/recording/controller) is the one reader of NotesMsg.
#pragma once

#include "src/engine/text/dictionary_rules.h"
#include "src/recording/audio_store/audio_store.h"
#include "src/common/channel.h"
#include "src/common/result.h"
#include "src/common/strict_json.h"
#include "src/db/sqlite.h"
#include "src/recognition/voice_model/sync.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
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
// A block of the recording microphone: mono 16-bit samples at 24 kHz, 1200 or more, and the
// monotonic instant its last sample was captured.
struct MicAudio {
  std::vector<std::int16_t> samples;
  std::chrono::steady_clock::time_point captured_at;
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

// Sends Stop and waits at most `bound` for the controller to answer it. False when the loop
// has ended or the answer did not come in time.
// A controller that drops the reply has answered too.
inline bool stop_recording_and_wait(const NotesTx &tx, std::chrono::milliseconds bound) {
  auto [reply, answer] = make_channel<Result<std::int64_t>>();
  if (!tx.sender.send(notes_msg::Stop{std::move(reply)})) return false;
  return answer.recv_for(bound).has_value() || answer.closed();
}

// ---- Local data ----

// The personal dictionary lives with its text rules in the engine. The corrections the user
// declined to learn lie beside its file in "dictionary-declined".
using engine::Dictionary;

// The knowledge database: one connection behind a mutex, like the other stores.
class Kb : public db::LockedDatabase {
public:
  using LockedDatabase::LockedDatabase;
};

// The recorded-audio folder and whether recordings keep their audio ("keepAudio").
using audio_store::AudioStore;

// ---- Cloud work that several parts start ----

// Starts the background sweep that withdraws on the cloud the shares queued in "share_revokes";
// returns at once.
struct ShareRevokeSweep {
  std::function<void()> spawn;
};

// Sends the dictated-word count not yet reported; the dictation side gives it. It may take as
// long as the cloud does: callers bound their wait.
struct WordCountReport {
  std::function<void()> report;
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

// Whether the note is among them (takes the list's lock).
inline bool is_live_note(LiveNotes &live, std::int64_t note_id) {
  std::lock_guard lock(live.lock);
  return std::find(live.ids.begin(), live.ids.end(), note_id) != live.ids.end();
}

} // namespace tessaly::commands
