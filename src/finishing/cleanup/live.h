// The live transcript cleanup: one long-lived loop fed by its channel that collects the saved
// lines of the recording running now, sends about 90 seconds of new speech at a time to the
// cloud with the last minute of clean lines as context, stores each tidied line that passes
// the acceptance checks (with the personal dictionary applied) and announces it as
// "segment_cleaned". At the recording's end it flushes what is left, each line being taken at
// most twice, and then has the note's notes written and the hook after them run, on a task of
// their own. A recording kept local only is never sent.
//
// The store is locked for one line's update at a time and never across a request. A line the
// user corrected by hand while its batch was out keeps the correction: a clean text is stored
// only over the clean text the loop itself knows for that line (none, for a line not yet
// cleaned).
#pragma once

#include "src/common/channel.h"
#include "src/common/result.h"
#include "src/common/strict_json.h"
#include "src/finishing/cleanup/batches.h"
#include "src/finishing/finalize/exchange.h"
#include "src/store/notes/notes_store.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace tessaly::finishing::cleanup {

namespace cleanup_msg {
// A recording of this note begins (or, with `local_only`, goes on without the cloud).
struct Start {
  std::int64_t note_id = 0;
  bool local_only = false;
};
// One saved transcript line, as heard.
struct Line {
  std::string text{};
  std::string stream{};
  std::int64_t id = 0;
  std::int64_t note_id = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};
// The recording of this note stopped and the note is kept: flush, then write the notes.
struct Finish {
  std::int64_t note_id = 0;
};
// The recording of this note was discarded or put back: drop its lines.
struct Cancel {
  std::int64_t note_id = 0;
};
} // namespace cleanup_msg

using CleanupMsg =
    std::variant<cleanup_msg::Start, cleanup_msg::Line, cleanup_msg::Finish, cleanup_msg::Cancel>;

// The sending end: cheap to copy; a message sent after the loop has ended is dropped.
struct CleanupTx {
  Sender<CleanupMsg> sender{};
  void send(CleanupMsg message) const { (void)sender.send(std::move(message)); }
};

// The loop's own state; nobody else touches it.
struct LiveCleanup {
  std::vector<CleanupLine> lines{};
  std::int64_t note_id = 0; // 0: no recording
  bool local_only = false;
  bool finishing = false;
  bool notify_drained = false; // set by Finish of a cloud recording, cleared once it starts
};

// Finish and Cancel of a note other than the one collected now (its end came after the next
// recording's start) leave the state alone; `run_live_cleanup` writes such a note's notes.
void apply_cleanup_message(LiveCleanup &state, CleanupMsg message);

struct LiveCleanupServices {
  std::shared_ptr<store::NotesStore> store{};
  // The client and a fresh token for the batches due now; an error is "not signed in".
  std::function<Result<finishing::CloudCall>()> call_context{};
  std::function<std::vector<std::string>()> dictionary_words{};
  std::function<void(std::string_view event, const Json &payload)> emit{};
  // Told as a kept cloud recording's end arrives, before its last batches go out: its notes
  // are due from then on (a process that ends meanwhile leaves them to the next start).
  std::function<void(std::int64_t note_id)> notes_due{};
  // Writes the note's notes once its last batch is back; runs on the runtime.
  std::function<Status(std::int64_t note_id)> write_notes{};
  // Runs after the notes were written (the to-do focus pass, which logs its own failure);
  // empty: nothing.
  std::function<void(std::int64_t note_id)> after_notes_written{};
  // Told as a recording kept as heard ends: no notes are written for it, yet its words are to
  // be found (the indexing for search). Empty: nothing.
  std::function<void(std::int64_t note_id)> heard_note_ended{};
};

// After the message just applied: sends every batch that is due, and starts the writing of the
// notes once a finishing cloud recording has nothing left to send.
void send_due_batches(LiveCleanup &state, const LiveCleanupServices &services);

// The loop body; returns once every sender is gone.
void run_live_cleanup(const LiveCleanupServices &services, Receiver<CleanupMsg> receiver);

// The channel and the loop's thread, for the caller to own; the thread ends with the senders.
struct StartedCleanup {
  CleanupTx tx;
  std::thread thread;
};
StartedCleanup start_live_cleanup(LiveCleanupServices services);

} // namespace tessaly::finishing::cleanup
