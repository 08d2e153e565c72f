// What the note finisher of a stopped recording is given of the application: the stores, the
// front end, the metric sink, the live cleanup's channel (which writes a kept note's notes after
// its last batch) and the writing of a kept short note's notes once its speaker pass has run. The
// recording controller's wiring adds the parts that belong to the controller (the sweep of notes
// left recording, the slot of the too-short note, the live-answers note) and calls
// `tessaly::recording::finish_note` with these services. The note finisher itself is the one state
// through which note finishing reaches the store, the cloud client, the dictionary, the voice
// language, the live recordings and the metric sink.
#pragma once

#include "src/app/app_host.h"
#include "src/app/states.h"
#include "src/cloud/api/api.h"
#include "src/cloud/metrics/metric_sink.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/finishing/cleanup/live.h"
#include "src/finishing/finalize/finalize.h"
#include "src/platform/power.h"
#include "src/recognition/stt/selection.h"
#include "src/recording/audio_store/audio_store.h"
#include "src/recording/controller/finish_note.h"
#include "src/recording/controller/live_notes.h"

#include <cstdint>
#include <memory>

namespace tessaly::app {

struct NoteFinishingSetup {
  std::shared_ptr<store::NotesStore> notes{};
  std::shared_ptr<recording::audio_store::AudioStore> audio{};
  std::shared_ptr<finishing::Finisher> finisher{};
  std::shared_ptr<cloud::MetricSink> sink{};
  finishing::cleanup::CleanupTx cleanup{};
};

recording::FinishServices note_finish_services(AppHost &host, NoteFinishingSetup setup);

// The live cleanup's loop on a thread the host owns, for the life of the process: its notes are
// written through `finisher` once the speaker pass queued before them has run.
finishing::cleanup::CleanupTx start_live_cleanup(AppHost &host,
                                                 std::shared_ptr<finishing::Finisher> finisher);

// The machine's battery through the power state, which the setup registers after the recording
// controller starts; no reading before that, nor once the application is going.
std::function<platform::BatteryReading()> battery_reader(AppHost &host);

// On the runtime: waits until the background jobs queued before it (the note's speaker pass)
// have run, then writes the note's notes, cleaning its lines first, and then refreshes the
// to-do focus. A failure is logged as "notes: no final notes for kept note {}: {}".
void spawn_kept_note_finalize(std::shared_ptr<finishing::Finisher> finisher, std::int64_t note_id);

std::shared_ptr<finishing::Finisher>
note_finisher(AppHost &host, std::shared_ptr<NotesStore> notes,
              std::shared_ptr<cloud::api::Api> api, std::shared_ptr<engine::Dictionary> dictionary,
              std::shared_ptr<recognition::stt::Selection> selection,
              std::shared_ptr<recording::LiveNotes> live, std::shared_ptr<cloud::MetricSink> sink);

} // namespace tessaly::app
