// The note finisher and its services, bound to the application's states.
#include "src/app/setup/finishing.h"

#include "src/app/shared_routines.h"
#include "src/app/tray_menu.h"
#include "src/common/background_jobs.h"
#include "src/common/log.h"
#include "src/common/thread_pool.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/finishing/finalize/cleanup_pass.h"
#include "src/finishing/finalize/title.h"
#include "src/finishing/finalize/todo_focus.h"
#include "src/finishing/finalize/unfinished.h"
#include "src/knowledge/index/indexing.h"
#include "src/recording/controller/live_notes.h"

#include <map>
#include <mutex>
#include <optional>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop::notes"};

// The finishing of kept notes whose last batches are still out.
struct DueNotes {
  // Guards the map, which is filled when a note falls due and emptied when its notes are written.
  // Keys are note ids.
  std::mutex lock;
  std::map<std::int64_t, finishing::FinishingTicket> tickets;
};

} // namespace

// The ticket is taken before the job is queued, so the note counts as being finished even while
// the pool is still busy with other work.
void spawn_kept_note_finalize(std::shared_ptr<finishing::Finisher> finisher, std::int64_t note_id) {
  const auto ticket = finishing::begin_background_finishing(finisher->store, note_id);
  runtime_pool().spawn([finisher = std::move(finisher), note_id, ticket] {
    // Note finishing should see the speakers the pass has named.
    wait_for_background_jobs().wait();
    // A failed run is logged and leaves the focus to-dos as they were, since no new notes were
    // written. The ticket is closed below in both cases.
    if (auto done =
            finishing::run_finalize(*finisher, note_id, finishing::FinalizeMode::CleanupFirst);
        !done)
      logger.info("notes: no final notes for kept note {}: {}", note_id, done.error().message);
    else
      finishing::refresh_focus_after_notes(*finisher);
    finishing::finished(ticket);
  });
}

// The reader holds a link and not the host itself, so it can be called after the host is gone. It
// then returns a default reading, as it does when no power status is registered.
std::function<platform::BatteryReading()> battery_reader(AppHost &host) {
  return [link = host.link()] {
    return link->with_host_or(platform::BatteryReading{}, [](AppHost &live) {
      const auto power = live.states().try_state<platform::PowerStatus>();
      return power ? power->on_external_power() : platform::BatteryReading{};
    });
  };
}

recording::FinishServices note_finish_services(AppHost &host, NoteFinishingSetup setup) {
  recording::FinishServices services;
  services.battery_now = battery_reader(host);
  services.store = setup.notes;
  services.audio = setup.audio;
  // An empty TrayRecording puts the tray back to its idle state; once the host is gone the call
  // does nothing.
  services.tray_idle = [link = host.link()] {
    link->with_host([](AppHost &live) { update_tray_recording(live, TrayRecording{}); });
  };
  services.emit = [&host](std::string_view event, const Json &payload) {
    (void)host.emit(event, payload);
  };
  services.report_metric = [sink = setup.sink](engine::Engine engine, const cloud::Metric &metric) {
    // Metrics are optional: without a sink the metric is dropped.
    if (sink) (*sink)(engine::engine_name(engine), metric);
  };
  services.report_note_recorded = [notes = setup.notes, sink = setup.sink](
                                      engine::Engine engine, const recording::RecordedRun &run) {
    // Leaves before the note store is read, because the transcript's length is needed only for the
    // metric.
    if (!sink) return;
    note_transcript_length(*notes, *sink, engine::engine_name(engine),
                           RecordedNote{.note_id = run.note_id,
                                        .since_ms = run.offset_ms,
                                        .quick_note = run.quick,
                                        .duration_ms = run.duration_ms,
                                        .live_answers = run.live_answers});
  };
  services.end_cleanup = [cleanup = setup.cleanup](recording::CleanupEnd end,
                                                   std::int64_t note_id) {
    // Every end other than Finish cancels the cleanup of that note.
    if (end == recording::CleanupEnd::Finish)
      cleanup.send(finishing::cleanup::cleanup_msg::Finish{.note_id = note_id});
    else
      cleanup.send(finishing::cleanup::cleanup_msg::Cancel{.note_id = note_id});
  };
  services.finalize_recovered = [finisher = setup.finisher](std::int64_t note_id) {
    finishing::spawn_note_finalize_task(finisher, note_id);
  };
  // Unlike a recovered note, a kept note goes through the function above, which waits for the
  // background jobs first so that named speakers reach the notes.
  services.finish_kept_note = [finisher = setup.finisher](std::int64_t note_id) {
    spawn_kept_note_finalize(finisher, note_id);
  };
  return services;
}

// Returns the sender through which a recording ends or cancels its cleanup. The thread behind it
// belongs to the host, and its services keep the finisher alive.
finishing::cleanup::CleanupTx start_live_cleanup(AppHost &host,
                                                 std::shared_ptr<finishing::Finisher> finisher) {
  finishing::cleanup::LiveCleanupServices services;
  services.store = finisher->store;
  services.call_context = [api = finisher->api] { return finishing::cloud_call_context(*api); };
  services.dictionary_words = finisher->dictionary_words;
  services.emit = [&host](std::string_view event, const Json &payload) {
    (void)host.emit(event, payload);
  };
  // A note's finishing is counted from its Stop, so that a process ending during the last
  // batches hands the note to the next start.
  auto due = std::make_shared<DueNotes>();
  // Opens the ticket as soon as the note falls due and files it under the note's id, where
  // write_notes picks it up later.
  services.notes_due = [due, store = finisher->store](std::int64_t note_id) {
    std::lock_guard lock(due->lock);
    due->tickets[note_id] = finishing::begin_background_finishing(store, note_id);
  };
  // Taking the ticket out of the map makes sure it is closed once. The lock is released before the
  // long wait and the writing, so other notes can fall due meanwhile. A note that was never
  // announced as due gets its ticket here.
  services.write_notes = [finisher, due](std::int64_t note_id) {
    std::optional<finishing::FinishingTicket> ticket;
    {
      std::lock_guard lock(due->lock);
      if (auto node = due->tickets.extract(note_id)) ticket = node.mapped();
    }
    if (!ticket) ticket = finishing::begin_background_finishing(finisher->store, note_id);
    // The notes should see the speakers the note's pass has named.
    wait_for_background_jobs().wait();
    // Only the outputs are made, as the live cleanup has already worked on the lines; the
    // kept-note path asks for cleanup first. The ticket is closed before the result is returned,
    // whether the run succeeded or not.
    auto done = finishing::run_finalize(*finisher, note_id, finishing::FinalizeMode::OutputsOnly);
    finishing::finished(*ticket);
    return done;
  };
  // Today's focus to-dos follow the notes just written.
  services.after_notes_written = [finisher](std::int64_t) {
    finishing::refresh_focus_after_notes(*finisher);
  };
  services.heard_note_ended = [finisher](std::int64_t note_id) {
    if (finisher->index_note) finisher->index_note(note_id);
  };
  auto started = finishing::cleanup::start_live_cleanup(std::move(services));
  host.own(std::move(started.thread));
  return started.tx;
}

// Builds the one finisher that the recording services and the live cleanup share. The dictionary,
// the selection and the live notes are used without a null check, so they must be given.
std::shared_ptr<finishing::Finisher>
note_finisher(AppHost &host, std::shared_ptr<NotesStore> notes,
              std::shared_ptr<cloud::api::Api> api, std::shared_ptr<engine::Dictionary> dictionary,
              std::shared_ptr<recognition::stt::Selection> selection,
              std::shared_ptr<recording::LiveNotes> live, std::shared_ptr<cloud::MetricSink> sink) {
  auto finisher = std::make_shared<finishing::Finisher>();
  // The store has to be set before clean_lines is built below, which copies this pointer.
  finisher->store = std::move(notes);
  finisher->api = std::move(api);
  // The finisher runs on the pools, which may outlive the handle at the end of the process.
  finisher->emit = [link = host.link()](std::string_view event, std::int64_t note_id) {
    link->with_host([&](AppHost &h) { (void)h.emit(event, Json(note_id)); });
  };
  finisher->announce = [link = host.link()](std::string_view event) {
    link->with_host([&](AppHost &h) { (void)h.emit(event, nullptr); });
  };
  // The words are read at each call, so dictionary changes made during the session reach the next
  // note.
  finisher->dictionary_words = [dictionary = std::move(dictionary)] {
    return engine::dictionary_words(*dictionary);
  };
  finisher->metrics = std::move(sink);
  finisher->index_note = [link = host.link()](std::int64_t note_id) {
    link->with_host([&](AppHost &h) { knowledge::spawn_note_indexing(h.states(), note_id); });
  };
  // Captures the store and not the finisher: a finisher holding a shared pointer to itself in its
  // own callback would never be freed.
  finisher->clean_lines = [store = finisher->store](const finishing::CloudCall &call,
                                                    std::int64_t note_id,
                                                    const std::vector<std::string> &entries) {
    return finishing::clean_note_lines(*store, call, note_id, entries);
  };
  finisher->is_recording = [live = std::move(live)](std::int64_t note_id) {
    return recording::is_live_note(*live, note_id);
  };
  // Worked out at each call from the voice language file's path and the system language, not fixed
  // when the finisher is built.
  finisher->language = [selection = std::move(selection)] {
    return finishing::note_language(selection->voice_language_path, selection->system_language);
  };
  return finisher;
}

} // namespace tessaly::app
