// The recording controller: one long-lived thread that owns the application's one live
// recording. Everything that starts, changes or ends a recording reaches it as a NotesMsg:
// the recording commands, the microphone capture, the call watcher, the Esc shortcut, the quit
// flow and the Cloud switch. It serves the messages in arrival order, runs the status tick
// every 100 ms while a recording runs (the "notes_status" event and the automatic stop),
// writes the microphone side of the recording file and hands every stopped recording to the
// note finisher.
//
// A handler that throws is caught: the message is lost (a waiting command sees its reply
// closed), the recording stays as the handler left it and the next message is served.
#pragma once

#include "src/recording/controller/messages.h"
#include "src/recording/controller/recording.h"
#include "src/recording/controller/stop.h"

#include <chrono>
#include <memory>
#include <thread>

namespace tessaly::recording {

inline constexpr std::chrono::milliseconds kTick{100};

class NotesController {
public:
  explicit NotesController(RecorderServices services);
  // Serves one message.
  void handle(NotesMsg message);
  // The status tick of the running recording; may stop it.
  void tick();
  const Recording *recording() const { return recording_.get(); }
  // Claims Esc while a new quick note runs and releases it otherwise; the loop calls it before
  // each wait, so a claim follows the message or tick that changed the recording.
  void update_escape_claim();
  // Waits for the note finishers started so far.
  void join_finishers() { finishers_.join_all(); }

private:
  void on(notes_msg::Start &message);
  void on(notes_msg::MicAudio &message);
  void on(notes_msg::Pause &message);
  void on(notes_msg::Resume &message);
  void on(notes_msg::ToggleMicMute &message);
  void on(notes_msg::MicReopened &message);
  void on(notes_msg::Bookmark &message);
  void on(notes_msg::KeepRecording &message);
  void on(notes_msg::CallEnded &message);
  void on(notes_msg::Stop &message);
  void on(notes_msg::ToggleQuickNote &message);
  void on(notes_msg::EscPressed &message);
  void on(notes_msg::CloudChanged &message);
  std::uint64_t active() const;
  std::optional<engine::Engine> ready() const;
  void set_bar(std::string_view state) const;
  std::int64_t stop_current();

  RecorderServices services_;
  std::unique_ptr<Recording> recording_;
  NoteFinishers finishers_; // last: joined before the rest goes
};

// The loop: serves messages until every sender is gone, with a tick every 100 ms while a
// recording runs.
void run_notes_controller(Receiver<NotesMsg> receiver, RecorderServices services);
std::thread start_notes_controller(Receiver<NotesMsg> receiver, RecorderServices services);

} // namespace tessaly::recording
