// The note finisher's decisions after a recording stopped.
#include "src/recording/controller/finish_note.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/store/notes/delete.h"
#include "src/store/notes/delete_everywhere.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tessaly::recording {
namespace {

// Settles what becomes of a note once its recording has stopped. finish_note reports the run, then
// takes one route: fail_to_finish when the streams failed, otherwise put_back_or_finish,
// offer_short_note or finish_normally. Each route tells the live cleanup once whether to finish or
// cancel, then emits events for the interface. The store's lock is held only around database work
// and the deletion of a short note's audio, never during the wait for the user or while events go
// out.
constexpr Logger logger{"brevant_desktop::notes"};

// Bundles what the routes share and skips empty callbacks in one place. It holds references, so it
// must not outlive the finish_note call that made it.
struct Finishing {
  const StoppedNote &stopped;
  const FinishServices &services;
  std::int64_t note_id;

  void emit(std::string_view event) const {
    if (services.emit) services.emit(event, Json(note_id));
  }
  void end_cleanup(CleanupEnd end) const {
    if (services.end_cleanup) services.end_cleanup(end, note_id);
  }
  void report_recorded(bool live_answers) const {
    if (!services.report_note_recorded) return;
    services.report_note_recorded(stopped.engine, RecordedRun{.note_id = note_id,
                                                              .offset_ms = stopped.offset_ms,
                                                              .quick = stopped.quick,
                                                              .duration_ms = stopped.duration_ms,
                                                              .live_answers = live_answers});
  }
  // Takes the store's lock itself; offer_short_note already holds it when it rereads the note and
  // so calls load_note directly.
  Result<std::optional<store::FullNote>> load() const {
    auto locked = services.store->lock();
    return store::load_note(locked.db(), note_id);
  }
};

// Empty text counts as blank. The unsigned char parameter matters, since isspace is undefined for
// the negative values that non-ASCII bytes can have as plain char.
bool is_blank(const std::string &text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

// A failed load or a missing note counts as few words; typed notes never do.
bool has_few_words(const Result<std::optional<store::FullNote>> &loaded) {
  if (!loaded || !*loaded) return true;
  const auto &note = **loaded;
  if (note.thoughts && !is_blank(*note.thoughts)) return false;
  // Words are summed over all lines: nine in total is few, ten is not.
  std::size_t words = 0;
  for (const auto &line : note.segments)
    words += text::count_words(line.text);
  return words < kShortNoteWords;
}

std::optional<std::uint64_t> stop_sampler(StoppedNote &stopped) {
  if (!stopped.stop_memory_sampler) return std::nullopt;
  try {
    return stopped.stop_memory_sampler();
  } catch (...) {
    return std::nullopt; // a sampler that failed reports no peak
  }
}

void report_recording(StoppedNote &stopped, const FinishServices &services) {
  // Stopped before the check for report_metric, so the sampler ends even when nothing is reported.
  const auto peak = stop_sampler(stopped);
  const auto battery_now =
      services.battery_now ? services.battery_now() : platform::BatteryReading{};
  if (!services.report_metric) return;
  // Converts to the metric's units: 90,500 ms becomes 90.5 s and 209,715,200 bytes become 200 MB.
  // A missing peak is sent as 0.
  services.report_metric(
      stopped.engine,
      cloud::metric::NotesRecording{
          .duration_s = static_cast<double>(stopped.duration_ms) / 1000.0,
          .peak_memory_mb = static_cast<double>(peak.value_or(0)) / (1024.0 * 1024.0),
          .battery_pct_per_hour = platform::battery_drain_per_hour(
              stopped.battery_at_start, battery_now, stopped.duration_ms),
      });
}

FinishOutcome finish_normally(const Finishing &f, bool live_answers) {
  f.end_cleanup(CleanupEnd::Finish);
  f.report_recorded(live_answers);
  f.emit("note-finished");
  return FinishOutcome::Finished;
}

FinishOutcome put_back_or_finish(const Finishing &f, bool live_answers) {
  // Has three results: true when the note was put back, false when it was not, or an error. The
  // last two both finish the note normally, so what was recorded is kept.
  Result<bool> put_back = false;
  {
    auto locked = f.services.store->lock();
    put_back = store::return_note_to_prepared(locked.db(), f.note_id);
  }
  if (!put_back) {
    logger.warn("notes: could not put the prepared meeting back: {}", put_back.error().message);
    return finish_normally(f, live_answers);
  }
  if (!*put_back) return finish_normally(f, live_answers);
  // Sent only once the note is known to be put back; an earlier cancel would leave the fallback
  // above without its notes.
  f.end_cleanup(CleanupEnd::Cancel);
  f.emit("note-finished");
  return FinishOutcome::PutBack;
}

bool wait_for_keep(const FinishServices &services, Receiver<KeepSignal> &keep) {
  if (services.wait_for_keep) return services.wait_for_keep(keep);
  // A keep that arrives ends the wait early; otherwise it lasts the full time and gives false.
  return keep.recv_for(kKeepShortNoteWait).has_value();
}

// Its rows first: only once they are gone is the note discarded; its audio files follow (one
// that cannot be removed is logged, the note is gone all the same).
FinishOutcome delete_short_note(db::Connection &db, const FinishServices &services,
                                std::int64_t note_id) {
  // Works on the connection the caller has locked, so the status check and this deletion happen
  // under one hold of the lock.
  if (auto rows = store::delete_note_rows(db, note_id, true); !rows) {
    logger.warn("notes: could not delete the too-short note: {}", rows.error().message);
    return FinishOutcome::Left;
  }
  const auto folder = services.audio ? services.audio->folder : std::filesystem::path{};
  if (auto audio = store::remove_note_audio(folder, note_id); !audio)
    logger.warn("notes: could not delete the too-short note: {}", audio.error());
  return FinishOutcome::Discarded;
}

FinishOutcome offer_short_note(const Finishing &f, bool live_answers) {
  const auto &services = f.services;
  // Cancelled before the user decides, so no notes are written for a note that may be deleted. A
  // kept note gets them through finish_kept_note instead.
  f.end_cleanup(CleanupEnd::Cancel);
  auto [keep_sender, keep_receiver] = make_channel<KeepSignal>();
  // The sender is placed before the event goes out, so even an immediate answer finds somewhere to
  // go.
  if (services.place_short_note) services.place_short_note(f.note_id, std::move(keep_sender));
  f.emit("note-too-short");
  bool kept = wait_for_keep(services, keep_receiver);
  if (services.clear_short_note) services.clear_short_note(f.note_id);
  // A keep that arrived between the end of the wait and the clear was answered as accepted.
  if (!kept) kept = keep_receiver.try_recv().has_value();

  // This value stands when the reread finds no note: it is already gone, so it is announced as
  // discarded without a deletion.
  FinishOutcome outcome = FinishOutcome::Discarded;
  {
    auto locked = services.store->lock();
    // Read again because the note may have changed during the wait; the status found now decides,
    // not the one from before.
    auto loaded = store::load_note(locked.db(), f.note_id);
    if (!loaded) {
      // The note is still there as far as anyone knows: never announce it gone.
      logger.warn("notes: could not read the too-short note again: {}", loaded.error().message);
      // An unreadable note is not deleted, even when the user did not keep it.
      outcome = kept ? FinishOutcome::Kept : FinishOutcome::Left;
    } else if (*loaded) {
      const std::string &status = (*loaded)->summary.status;
      if (status == "ready" && kept) {
        outcome = FinishOutcome::Kept;
      } else if (status == "ready") {
        // The only path that deletes: the note is still ready and no keep came. It may yet give
        // Left if the rows cannot be removed.
        outcome = delete_short_note(locked.db(), services, f.note_id);
      } else if (status == "prepared") {
        outcome = FinishOutcome::FinishedQuietly;
      } else {
        // With another status the note stays even without a keep, and it is reported as recorded.
        outcome = FinishOutcome::Finished;
      }
    }
  }
  // Runs after the store's lock is released, so callbacks that use the store do not wait on this
  // thread.
  switch (outcome) {
  case FinishOutcome::Kept:
    f.report_recorded(live_answers);
    f.emit("note-finished");
    if (services.finish_kept_note) services.finish_kept_note(f.note_id);
    break;
  case FinishOutcome::Discarded: f.emit("note-discarded"); break;
  case FinishOutcome::FinishedQuietly:
  case FinishOutcome::Left: f.emit("note-finished"); break;
  // Of the outcomes set above, only Finished gets here.
  default:
    f.report_recorded(live_answers);
    f.emit("note-finished");
    break;
  }
  return outcome;
}

FinishOutcome fail_to_finish(StoppedNote &stopped, const FinishServices &services,
                             const std::string &error) {
  // Uses the id in stopped, because the failed streams result holds an error in place of one.
  if (services.end_cleanup) services.end_cleanup(CleanupEnd::Finish, stopped.note_id);
  logger.warn("notes: could not finish the note: {}", error);
  if (services.report_metric)
    services.report_metric(stopped.engine,
                           cloud::metric::AppError{.kind = cloud::MetricStage::NotesFinish,
                                                   .status = std::nullopt,
                                                   .attempt = std::nullopt});
  if (services.emit)
    services.emit(recording::kNoticeEvent, recording::notice_payload(recording::kNotFinished));
  // Must come before the sweep, which closes only notes whose recorder has gone; this one has to
  // leave the live list first.
  if (stopped.forget_live_note) stopped.forget_live_note();
  const auto closed = services.close_notes_left_recording ? services.close_notes_left_recording()
                                                          : std::vector<std::int64_t>{};
  // The sweep can return other notes besides this one, and each is finalized.
  for (std::int64_t id : closed) {
    logger.info("notes: closed note {} after a failed Stop", id);
    if (services.finalize_recovered) services.finalize_recovered(id);
  }
  if (services.tray_idle) services.tray_idle();
  return FinishOutcome::Failed;
}

} // namespace

// A failure is only logged, so the caller does not learn of it.
void delete_discarded_memo(store::NotesStore &store, const audio_store::AudioStore &audio,
                           std::int64_t note_id) {
  auto locked = store.lock();
  if (auto deleted = store::delete_note_with_audio(locked.db(), audio.folder, note_id, true);
      !deleted)
    logger.warn("notes: could not delete the discarded memo: {}", deleted.error());
}

FinishOutcome finish_note(StoppedNote stopped, const FinishServices &services) {
  // Comes before the streams check, so a run that failed to finish is still measured.
  report_recording(stopped, services);
  // fail_to_finish clears the live note and the tray itself, so this early return skips nothing
  // needed.
  if (!stopped.streams) return fail_to_finish(stopped, services, stopped.streams.error());

  const Finishing f{stopped, services, *stopped.streams};
  // Reading this also forgets it, so it is asked once here and passed on to the route taken.
  const bool live_answers = services.take_live_answers && services.take_live_answers(f.note_id);
  // Only a new meeting can be too short: never a resumed note or a quick voice note.
  const bool short_meeting = !stopped.continues_note && !stopped.quick &&
                             stopped.duration_ms < static_cast<std::uint64_t>(kShortNoteMs);
  FinishOutcome outcome;
  // Prepared comes first, so such a meeting is never offered for deletion, however short. The note
  // is loaded only for a short meeting: 19,999 ms qualifies, 20,000 does not.
  if (stopped.prepared)
    outcome = put_back_or_finish(f, live_answers);
  else if (short_meeting && has_few_words(f.load()))
    outcome = offer_short_note(f, live_answers);
  else
    outcome = finish_normally(f, live_answers);

  // Done after the route has ended, so a short note stays in the live list while the user decides.
  if (stopped.forget_live_note) stopped.forget_live_note();
  if (services.tray_idle) services.tray_idle();
  return outcome;
}

} // namespace tessaly::recording
