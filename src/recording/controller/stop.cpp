// Handing a stopped recording to its finisher thread.
#include "src/recording/controller/stop.h"

#include "src/cloud/perf/perf.h"
#include "src/common/log.h"
#include "src/recording/controller/finish_slots.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/speakers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <list>
#include <system_error>
#include <utility>

namespace tessaly::recording {
namespace {

constexpr Logger logger{"brevant_desktop::notes"};

// Percentile by nearest rank over an ascending list; an empty list gives 0. The rank is rounded up
// and counts from 1: 10 values with q = 90 give (900 + 99) / 100 = 9, so sorted[8]. The check for
// rank 0 keeps the subtraction from wrapping when q is 0.
std::uint64_t nearest_rank(const std::vector<std::uint64_t> &sorted, std::uint64_t q) {
  if (sorted.empty()) return 0;
  const auto n = sorted.size();
  const std::size_t rank = (n * q + 99) / 100;
  return sorted[rank == 0 ? 0 : rank - 1];
}

// Called after the workers are joined, so they add nothing more to the numbers. The statistics
// stay locked throughout, during the metric callback as well.
void report_streams(const Recording &recording, const RecorderServices &services) {
  auto &stats = *recording.session->stats;
  std::lock_guard lock(stats.lock);
  for (std::uint8_t stream = 0; stream < 2; ++stream) {
    const auto &s = stats.streams[stream];
    const auto name = stream_name(stream);
    if (s.audio_ms > 0) {
      if (services.report_metric)
        services.report_metric(
            recording.engine,
            cloud::metric::NotesStream{
                .stream = stream == 0 ? cloud::MetricStream::Mic : cloud::MetricStream::System,
                .audio_ms = s.audio_ms,
                .rtf = static_cast<double>(s.asr_ms) / static_cast<double>(s.audio_ms),
                .lag_avg_ms = s.lag_sum_ms / std::max<std::uint64_t>(s.lines, 1),
                .lag_max_ms = s.lag_max_ms,
                .guard_dropped = s.guard_dropped});
      cloud::perf::log_perf(
          "notes_stream",
          {{"them", std::uint64_t{stream}},
           {"audio_ms", s.audio_ms},
           {"engine_ms", s.asr_ms},
           {"rtf_milli",
            static_cast<std::uint64_t>(static_cast<double>(s.asr_ms) /
                                       static_cast<double>(std::max<std::uint64_t>(s.audio_ms, 1)) *
                                       1000.0)}});
      auto lags = s.lags_ms;
      std::sort(lags.begin(), lags.end());
      logger.info("notes: {} line lag p50 {} ms p90 {} ms ({})", name, nearest_rank(lags, 50),
                  nearest_rank(lags, 90), lags.size());
    }
    // A stream without audio gets no summary line, except the microphone of a quick note, which is
    // logged even then.
    if (s.audio_ms == 0 && !(recording.quick && stream == 0)) continue;
    std::string suffix;
    if (!s.levels_db.empty()) {
      // Plain < is not a valid sort order when a NaN is among the values; strong_order ranks those
      // too. The median is the lower middle one: four levels give index (4 - 1) / 2 = 1.
      auto levels = s.levels_db;
      std::sort(levels.begin(), levels.end(),
                [](float a, float b) { return std::strong_order(a, b) < 0; });
      suffix = fmt::format(", kept p50 {:.0f} dBFS", levels[(levels.size() - 1) / 2]);
    }
    if (recording.quick)
      logger.info("memo: lines kept {}, speech-dropped {}, level-dropped {}, guard-dropped {}, "
                  "re-decoded {}{}",
                  s.lines, s.no_speech_windows, s.level_dropped, s.guard_dropped, s.split_windows,
                  suffix);
    else
      logger.info("notes: {} lines kept {}, guard-dropped {}, level-dropped {}, re-decoded {}{}",
                  name, s.lines, s.guard_dropped, s.level_dropped, s.split_windows, suffix);
  }
}

// Whether the pass has lines to work on. A note that cannot be read gets its pass all the same;
// one that is gone does not.
bool speaker_pass_wanted(const Recording &recording) {
  Result<std::optional<store::FullNote>> loaded;
  {
    auto locked = recording.session->store->lock();
    loaded = store::load_note(locked.db(), recording.note_id);
  }
  if (!loaded) {
    logger.warn("notes: could not read the note for its speaker pass: {}", loaded.error().message);
    return true;
  }
  return *loaded && has_system_line_since(**loaded, recording.offset_ms);
}

// The Them audio is complete once it is out of the system feed; the pass owns it from here, or
// it is deleted when there is nothing for the pass to do.
void hand_over_speaker_pass(Recording &recording, call::WatchedCall call,
                            const RecorderServices &services, cloud::perf::StepTimer &timer) {
  if (!recording.speaker_pass) return;
  SpeakerPassInput input = std::move(*std::exchange(recording.speaker_pass, std::nullopt));
  // The slot is closed before the file's path goes to the pass or the file is removed below.
  audio_store::close_them_audio(*input.slot);
  SeparateSpeakers separate;
  // `call` is moved from only when the pass is wanted. An empty `separate` then stands for each
  // way of having no pass: no service, no system line of this run, or a service that returned
  // nothing.
  if (services.speaker_separation && speaker_pass_wanted(recording))
    separate = services.speaker_separation(recording.note_id, std::move(call.participants),
                                           std::move(call.spans));
  if (!separate) {
    std::error_code ignored;
    std::filesystem::remove(input.path, ignored);
    return;
  }
  timer.record_step("speaker_check");
  SpeakerPassJob job;
  job.note_id = recording.note_id;
  job.offset_ms = recording.offset_ms;
  job.them_audio_path = std::move(input.path);
  job.separate = std::move(separate);
  job.queued_at = PassClock::now();
  // The job may outlive the recording, so the callback keeps the line queue alive through its own
  // shared pointer. on_event is both tested and called under the queue's lock.
  job.note_updated = [live = recording.session->queue](std::int64_t note_id) {
    std::lock_guard lock(live->lock);
    if (live->on_event) live->on_event(live_event::NoteUpdated{note_id});
  };
  queue_speaker_pass(std::move(job));
}

// Body of the finisher thread, which owns the recording through `stopped`. A failure in the
// streams is logged and travels on in stopped.streams, so finish_note gets the note in either
// case.
void run_finisher(StoppedRecording stopped, const RecorderServices &services) {
  auto &recording = *stopped.recording;
  stopped.streams =
      finish_recording_streams(recording, stopped.stop_time_ms, stopped.duration_ms, services);
  if (!stopped.streams)
    logger.warn("notes: could not finish the recording of note {}: {}", recording.note_id,
                stopped.streams.error().message);
  if (services.finish_note) services.finish_note(std::move(stopped));
}

} // namespace

// The order matters: the participants' watcher ends first and yields names and spans, then the
// workers are joined, so that lines and counters are complete before they are reported, stored and
// searched for system lines. A failing store call returns its error at once.
Result<std::int64_t> finish_recording_streams(Recording &recording, std::int64_t stop_time_ms,
                                              std::uint64_t duration_ms,
                                              const RecorderServices &services) {
  cloud::perf::StepTimer timer("notes_stop");
  call::WatchedCall call;
  if (recording.participants) call = std::exchange(recording.participants, nullptr)->finish();
  timer.record_step("names_poller");
  join_session_workers(*recording.session);
  timer.record_step("workers_joined");
  report_streams(recording, services);

  std::uint32_t guard_total = 0;
  {
    auto &stats = *recording.session->stats;
    std::lock_guard lock(stats.lock);
    guard_total = stats.streams[0].guard_dropped + stats.streams[1].guard_dropped;
  }
  {
    auto locked = recording.session->store->lock();
    TRY_VOID(store::add_note_guard_dropped(locked.db(), recording.note_id, guard_total));
    // The length covers the earlier runs too: a note resumed at 60'000 ms and recorded for 30'000
    // more ends with 90'000.
    const std::int64_t length = recording.offset_ms + static_cast<std::int64_t>(duration_ms);
    TRY_VOID(store::mark_note_ended(locked.db(), recording.note_id, stop_time_ms, length));
  }
  timer.record_step("finish_note");
  if (!call.participants.empty()) {
    auto locked = recording.session->store->lock();
    TRY_VOID(store::record_call_participants(locked.db(), recording.note_id, call.participants,
                                             call.spans));
  }
  // The store has to be unlocked by now, because speaker_pass_wanted locks it again; the blocks
  // above release it.
  hand_over_speaker_pass(recording, std::move(call), services, timer);
  return recording.note_id;
}

// The bound is inclusive: with an offset of 60'000, a system line starting at 60'000 belongs to
// this run and one at 59'999 to an earlier one.
bool has_system_line_since(const store::FullNote &note, std::int64_t offset_ms) {
  return std::any_of(note.segments.begin(), note.segments.end(), [&](const auto &line) {
    return line.stream == "system" && line.start_ms >= offset_ms;
  });
}

// Moves the memory sampler and the live guard out of the recording into two callbacks, so it is
// meant to be called once per stopped recording. A stream error is reduced to its message.
StoppedNote stopped_note(StoppedRecording &stopped) {
  auto &recording = *stopped.recording;
  StoppedNote note;
  note.note_id = recording.note_id;
  if (stopped.streams)
    note.streams = *stopped.streams;
  else
    note.streams = tl::unexpected(stopped.streams.error().message);
  note.duration_ms = stopped.duration_ms;
  note.offset_ms = recording.offset_ms;
  note.quick = recording.quick;
  note.continues_note = recording.continues_note;
  note.prepared = recording.prepared;
  note.engine = recording.engine;
  note.battery_at_start = recording.battery_at_start;
  note.stop_memory_sampler =
      [sampler = std::move(recording.memory_sampler)]() mutable -> std::optional<std::uint64_t> {
    if (!sampler) return std::nullopt;
    return sampler->stop();
  };
  // The guard lives inside the callback: it is let go when the callback runs, or when the callback
  // is destroyed without having run.
  note.forget_live_note = [guard = std::move(recording.live_guard)]() mutable { guard.reset(); };
  return note;
}

// The callbacks capture the handles they need instead of referring back to `recorder`. Without
// finish_slots the sweep is still set, and the other three callbacks keep what they had.
void add_recorder_parts(FinishServices &finish, const RecorderServices &recorder) {
  finish.close_notes_left_recording = [store = recorder.store, live = recorder.live_notes,
                                       audio = recorder.audio] {
    return close_notes_left_recording(*store, *live, audio->folder);
  };
  if (!recorder.finish_slots) return;
  finish.place_short_note = [slots = recorder.finish_slots](std::int64_t note_id,
                                                            Sender<KeepSignal> keep) {
    slots->place_short_note(note_id, std::move(keep));
  };
  finish.clear_short_note = [slots = recorder.finish_slots](std::int64_t note_id) {
    slots->clear_short_note(note_id);
  };
  finish.take_live_answers = [slots = recorder.finish_slots](std::int64_t note_id) {
    return slots->take_live_answers(note_id);
  };
}

// Does the urgent steps on the calling thread and leaves the slow ones to a finisher. The active
// time is read once, at the start, and serves both the file and the note, so their lengths agree.
// The results of ending the file and of sending StopCapture are discarded, so neither can hold up
// the stop.
std::int64_t spawn_finish_note(std::unique_ptr<Recording> recording, RecorderServices &services,
                               NoteFinishers &finishers) {
  // The file is as long as the note: the last blocks still on their way, and a stream that
  // stopped delivering, end in silence instead of a shorter file.
  const std::uint64_t duration_ms = active_ms(recording->clock());
  (void)audio_store::finish_recording_slot(*recording->file, duration_ms * kSamplesPerMs);
  if (!recording->quick) {
    (void)services.system_audio.send(system_audio::msg::StopCapture{});
    if (services.update_tray) services.update_tray("finishing", 0);
  }
  recording_active().store(false);
  if (recording->bar_shown && services.set_voice_bar_state) services.set_voice_bar_state("hidden");

  StoppedRecording stopped;
  stopped.duration_ms = duration_ms;
  stopped.stop_time_ms = services.wall_now_ms
                             ? services.wall_now_ms()
                             : std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  // Taken before the move below, after which `recording` is null.
  const std::int64_t note_id = recording->note_id;
  cloud::perf::record_recording_stop(note_id);
  stopped.recording = std::move(recording);

  // `services` is captured by copy because the thread can outlive this call.
  finishers.start([stopped = std::move(stopped), services]() mutable {
    run_finisher(std::move(stopped), services);
  });
  return note_id;
}

// Joins the finishers that are already done before adding a new one, so ended threads do not pile
// up from one recording to the next.
void NoteFinishers::start(UniqueFunction<void()> body) {
  std::lock_guard lock(lock_);
  prune_locked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body = std::move(body), done]() mutable {
    // An exception that leaves a thread's function terminates the process. After a caught one the
    // flag is still set, so the thread can be pruned like the others.
    try {
      body();
    } catch (const std::exception &failure) {
      logger.error("notes: the note finisher failed: {}", failure.what());
    }
    done->store(true);
  });
  running_.push_back({std::move(thread), std::move(done)});
}

// The caller must hold lock_. A set flag means the body has returned, so the join is short;
// finishers still at work are passed over.
void NoteFinishers::prune_locked() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (!it->done->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = running_.erase(it);
  }
}

// Takes out one thread at a time and joins it with the lock released, so start() is not blocked
// during the wait. A finisher added meanwhile is picked up by a later round; the loop ends when it
// finds the list empty.
void NoteFinishers::join_all() {
  for (;;) {
    Running next;
    {
      std::lock_guard lock(lock_);
      if (running_.empty()) return;
      next = std::move(running_.front());
      running_.pop_front();
    }
    if (next.thread.joinable()) next.thread.join();
  }
}

} // namespace tessaly::recording
