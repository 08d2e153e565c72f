// The user's local data: "delete_all" erases the dictation history, the knowledge base, every
// meeting with what hangs on it, the recorded audio and the declined corrections, then starts
// the sweep that withdraws the meetings' shared links; "set_keep_audio" switches the keeping of
// recorded audio for the recordings that start afterwards. A recording under way is stopped and
// saved first (on the blocking pool, so the event loop does not wait for it); one that does not
// stop leaves everything as it was. Each store's lock is taken only for its own step, in the
// order history, knowledge, notes, never two at once.
#pragma once

#include "src/commands/call.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/knowledge/base/database.h"
#include "src/recording/audio_store/audio_store.h"
#include "src/store/history/history.h"
#include "src/store/notes/notes_store.h"
#include "src/store/notes/share_revoke_sweep.h"

#include <chrono>

namespace tessaly::commands {

inline constexpr std::string_view kStopRecordingFirst = "Stop the recording first";

struct LocalData {
  store::NotesStore &notes;
  recording::audio_store::AudioStore &audio;
  store::history::History &history;
  knowledge::Kb &knowledge;
  engine::Dictionary &dictionary;
  store::ShareRevokeSweep *sweep = nullptr; // none: no sweep is started
};

// The wipe itself, once no recording runs: success, or the text of the first failure (every
// step after a failed dictionary deletion still runs; a failed history or knowledge step ends
// the wipe there).
Status wipe_local_data(LocalData data);

// How long "delete_all" waits for a recording to stop: the controller's answer to Stop, then
// the recording leaving the list of live ones. A state of this type, when registered, sets
// another bound (tests).
inline constexpr std::chrono::seconds kStopBound{30};
struct RecordingStopBound {
  std::chrono::milliseconds bound{kStopBound};
};

// Whether a note is being recorded now.
bool recording_now(const StateRegistry &states);
// Stops and saves a recording under way, waiting within the stop bound for the controller's
// answer and for the recording to leave the live list; true when none is recorded any more.
bool stop_recording_first(const StateRegistry &states);

void delete_all(CommandCall call);
void set_keep_audio(CommandCall call);

} // namespace tessaly::commands
