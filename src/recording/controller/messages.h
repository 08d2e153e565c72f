// The recording controller's messages and the sender into its loop. The commands, the
// recording microphone, the tray and the quit flow send them.
#pragma once

#include "src/common/channel.h"
#include "src/common/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tessaly::recording {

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
// A block of the recording microphone: mono 16-bit samples at 24 kHz, 1200 or more, the
// monotonic instant its last sample was captured, and whether it is the first of a stream just
// (re)opened.
struct MicAudio {
  std::vector<std::int16_t> samples;
  std::chrono::steady_clock::time_point captured_at;
  bool starts_stream = false;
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

} // namespace tessaly::recording
