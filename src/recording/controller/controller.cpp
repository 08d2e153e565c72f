// The recording controller's handlers and its loop.
#include "src/recording/controller/controller.h"

#include "src/cloud/metrics/metric_sink.h"
#include "src/common/log.h"
#include "src/recording/controller/status.h"
#include "src/store/notes/answers.h"

#include <cmath>
#include <cstdlib>

namespace tessaly::recording {
namespace {

// Applies each message to the one recording held in recording_, on a single controller thread.
// run_notes_controller feeds messages to handle and, while a recording exists, calls tick between
// them. Start and ToggleQuickNote put a recording in place; stop_current gives it to a finisher,
// and EscPressed discards it. Because handlers and tick run one after another, recording_ needs no
// lock, but the recording's clock, levels and file carry their own. Handlers check recording_
// before using it, since a message can arrive after the recording has ended.
constexpr Logger logger{"brevant_desktop::notes"};
namespace msg = notes_msg;

// The result of send is dropped on purpose: whether the answer was received does not change what
// the handler did.
template <class T> void reply(const ReplySlot<T> &slot, Result<T> value) {
  (void)slot.send(std::move(value));
}

// Gives the loudest sample as a fraction of full scale: a peak of 16384 gives about 0.5, an empty
// block 0. Widening to int first keeps abs defined for -32768, which comes out slightly above 1.
float block_peak(std::span<const std::int16_t> samples) {
  int peak = 0;
  for (const auto s : samples)
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  return static_cast<float>(peak) / 32767.0f;
}

} // namespace

NotesController::NotesController(RecorderServices services) : services_(std::move(services)) {}

// An empty callback counts as no engine, so callers treat it like a voice model that is not ready.
std::optional<engine::Engine> NotesController::ready() const {
  if (!services_.ready_engine) return std::nullopt;
  return services_.ready_engine();
}

// Dereferences recording_, so callers check it first. Pause, which already holds the clock's lock,
// uses active_ms_locked instead.
std::uint64_t NotesController::active() const {
  return active_ms(recording_->clock());
}

void NotesController::set_bar(std::string_view state) const {
  if (services_.set_voice_bar_state) services_.set_voice_bar_state(state);
}

// Gives the recording away by move, so callers read what they still need, such as quick, before
// calling this. The returned note id is what they answer or emit.
std::int64_t NotesController::stop_current() {
  return spawn_finish_note(std::move(recording_), services_, finishers_);
}

void NotesController::handle(NotesMsg message) {
  try {
    // The message's type selects the on overload, so a new message type without a handler fails to
    // compile.
    std::visit([this](auto &m) { on(m); }, message);
  } catch (...) {
    // The message is lost; a waiting command sees its reply closed.
    logger.error("notes: handling a message panicked, going on");
    cloud::report_metric(cloud::metric::AppError{
        .kind = cloud::MetricStage::WorkerPanic, .status = {}, .attempt = {}});
  }
}

void NotesController::on(msg::Start &m) {
  const std::optional<engine::Engine> engine = ready();
  // A plain start during a meeting succeeds with the running note's id, so repeating it does no
  // harm. A start that names a note, or one during a quick note, gets the already-recording error.
  if (recording_ && !m.note_id && !recording_->quick) {
    reply<std::int64_t>(m.reply, recording_->note_id);
    return;
  }
  // This error stands only when a recording is running; otherwise one of the branches below
  // replaces it.
  Result<std::unique_ptr<Recording>> started = fail(std::string(kAlreadyRecording));
  if (!recording_) {
    if (!engine) {
      started = fail(std::string(kVoiceNotReady));
    } else {
      started = start_recording(services_, false, m.local_only, *engine, m.note_id);
      // Only a failed start_recording is measured. A missing engine or a running recording is just
      // logged and answered.
      if (!started && services_.report_metric)
        services_.report_metric(
            *engine, cloud::metric::AppError{
                         .kind = cloud::MetricStage::NotesStart, .status = {}, .attempt = {}});
    }
  }
  if (!started) {
    logger.warn("notes: could not start recording: {}", started.error().message);
    reply<std::int64_t>(m.reply, tl::unexpected(started.error()));
    return;
  }
  recording_ = std::move(*started);
  reply<std::int64_t>(m.reply, recording_->note_id);
}

void NotesController::on(msg::MicAudio &m) {
  if (!recording_) return;
  if (recording_->quick) {
    // The pause state is copied under the lock so that the level event is sent without holding it.
    bool paused = false;
    {
      std::lock_guard lock(recording_->clock().lock);
      paused = recording_->clock().paused_at.has_value();
    }
    if (!paused) emit_voice_level(services_.emit_to, block_peak(m.samples));
  }
  // The silence worked out here goes to the file together with the samples, so a gap in the
  // microphone stream also appears in the recording. A refused block leaves the file untouched.
  const auto taken =
      push_stream_audio(recording_->mic(), m.samples, m.captured_at, m.starts_stream);
  if (taken.accepted)
    audio_store::mix_block_into_slot(*recording_->file, audio_store::MixStream::Mic, taken.silence,
                                     stored_block(taken, m.samples));
}

void NotesController::on(msg::Pause &) {
  if (!recording_) return;
  auto &clock = recording_->clock();
  // Held over both the pause and the padding, so no other holder of this lock finds a paused clock
  // with streams still unpadded.
  std::lock_guard lock(clock.lock);
  if (!pause_clock_locked(clock)) return;
  // Converts active time to a sample position: 1,500 ms gives 1,500 * kSamplesPerMs. Both streams
  // are padded to this same target, so they stand level at the pause.
  const std::uint64_t target = active_ms_locked(clock) * kSamplesPerMs;
  for (auto *feed : {&recording_->mic(), &recording_->system()}) {
    // Adds to silence that may already be pending instead of replacing it; the empty block queued
    // next carries no samples of its own.
    feed->pending_silence.fetch_add(pad_stream_to(*feed, target));
    queue_stream_block(*feed, {});
  }
}

void NotesController::on(msg::Resume &) {
  if (!recording_) return;
  std::lock_guard lock(recording_->clock().lock);
  resume_clock_locked(recording_->clock());
}

void NotesController::on(msg::ToggleMicMute &) {
  if (!recording_ || recording_->quick) return;
  auto &mic = recording_->mic();
  std::lock_guard lock(recording_->clock().lock);
  const bool muted = !mic.muted.load();
  mic.muted.store(muted);
  if (!muted) return;
  {
    // Taken inside the clock's lock. Other code that needs both must keep this order, or the two
    // can deadlock.
    std::lock_guard level_lock(mic.level.lock);
    // Drops the readings from before the mute, so they do not linger as the level of a muted
    // microphone.
    mic.level.pending.reset();
    mic.level.last = 0.0f;
  }
  queue_stream_block(mic, {});
}

void NotesController::on(msg::MicReopened &) {
  if (!recording_) return;
  recording_->mic_ok_since_ms = active();
  recording_->mic_reopened = true;
}

void NotesController::on(msg::Bookmark &) {
  if (!recording_) return;
  // Active time counts from the start of this run, so the run's offset is added: 60,000 ms offset
  // plus 5,000 ms active puts the bookmark at 65,000 ms.
  const std::int64_t at_ms = recording_->offset_ms + static_cast<std::int64_t>(active());
  auto locked = services_.store->lock();
  if (auto saved = store::insert_bookmark(locked.db(), recording_->note_id, at_ms, std::nullopt);
      !saved)
    logger.warn("notes: could not save a bookmark: {}", saved.error().message);
}

void NotesController::on(msg::KeepRecording &) {
  if (recording_) keep_recording(*recording_, active());
}

void NotesController::on(msg::CallEnded &) {
  // Only the first call end sets the countdown's start; repeated ones do not restart it.
  if (recording_ && !recording_->countdown_started_ms) recording_->countdown_started_ms = active();
}

void NotesController::on(msg::Stop &m) {
  if (!recording_) {
    reply<std::int64_t>(m.reply, fail(std::string(kNotRecording)));
    return;
  }
  reply<std::int64_t>(m.reply, stop_current());
}

void NotesController::on(msg::ToggleQuickNote &m) {
  const std::optional<engine::Engine> engine = ready();
  // Tested before the engine, so a running quick note can be stopped even when no engine is ready.
  if (recording_ && recording_->quick && !recording_->continues_note) {
    const auto id = stop_current();
    set_bar("hidden");
    reply<QuickNoteOutcome>(m.reply, QuickNoteOutcome{QuickNoteOutcome::Kind::Stopped, id});
    return;
  }
  // This refusal and the next are answered with a default outcome, not an error; the voice bar
  // state tells the user why nothing started.
  if (recording_ || m.other_live) {
    set_bar("already-recording");
    reply<QuickNoteOutcome>(m.reply, QuickNoteOutcome{});
    return;
  }
  if (!engine) {
    set_bar("getting-ready");
    reply<QuickNoteOutcome>(m.reply, QuickNoteOutcome{});
    return;
  }
  auto started = start_recording(services_, true, m.local_only, *engine, std::nullopt);
  if (!started) {
    logger.warn("notes: quick note failed: {}", started.error().message);
    set_bar("hidden");
    reply<QuickNoteOutcome>(m.reply, tl::unexpected(started.error()));
    return;
  }
  recording_ = std::move(*started);
  set_bar("memo");
  reply<QuickNoteOutcome>(m.reply,
                          QuickNoteOutcome{QuickNoteOutcome::Kind::Started, recording_->note_id});
}

void NotesController::on(msg::EscPressed &) {
  // The same condition as in update_escape_claim; the two must change together.
  if (!recording_ || !recording_->quick || recording_->continues_note) return;
  // Ownership moves to a local, so the controller is already idle if a later step throws.
  auto recording = std::move(recording_);
  {
    // Released before the join below, because a worker waiting for this lock could otherwise never
    // end.
    std::lock_guard lock(recording->file->lock);
    recording->file->file.reset(); // not finished: the file goes with the note
  }
  recording_active().store(false);
  // The workers end before the note is deleted, so none is still working on it at that point.
  join_session_workers(*recording->session);
  if (services_.delete_note) services_.delete_note(recording->note_id);
  if (services_.cleanup_cancel) services_.cleanup_cancel(recording->note_id);
  set_bar("hidden");
  if (services_.emit) services_.emit("quick-note-discarded", nullptr);
}

void NotesController::on(msg::CloudChanged &) {
  if (recording_) set_recording_cleanup_mode(services_, recording_->note_id, true);
}

void NotesController::update_escape_claim() {
  const bool wanted = recording_ && recording_->quick && !recording_->continues_note;
  // exchange stores the new wish and returns the old one. Equal values mean nothing changed, so
  // Esc is not registered or released again on each pass of the loop.
  if (services_.esc_claimed->exchange(wanted) == wanted || !services_.shortcuts) return;
  if (!wanted) {
    services_.shortcuts->unregister_shortcut("Escape");
    return;
  }
  // The callback keeps its own copy of esc_pressed and no pointer to the controller. It acts on
  // the key going down, not on its release.
  auto claimed = services_.shortcuts->register_shortcut(
      "Escape", [pressed = services_.esc_pressed](bool down) {
        if (down && pressed) pressed();
      });
  if (!claimed) logger.warn("notes: Esc claim={} failed: {}", wanted, claimed.error().message);
}

void NotesController::tick() {
  if (!recording_) return;
  if (!status_tick(*recording_, services_).stop) return;
  // Read now, because stop_current empties recording_.
  const bool quick = recording_->quick;
  if (quick) set_bar("hidden");
  const auto id = stop_current();
  if (services_.emit) services_.emit("notes-stopped", Json(id));
}

void run_notes_controller(Receiver<NotesMsg> receiver, RecorderServices services) {
  // Copied before services is moved into the controller; the loop needs it for its deadlines.
  const auto now = services.now;
  NotesController controller(std::move(services));
  auto next_tick = now() + kTick;
  for (;;) {
    controller.update_escape_claim();
    // The tick only has a recording to watch: without one the loop sleeps until a message.
    if (!controller.recording()) {
      auto message = receiver.recv();
      if (!message) break;
      // Restarts the schedule after the idle sleep; the old deadline may be long past and would
      // make a tick due at once.
      next_tick = now() + kTick;
      controller.handle(std::move(*message));
      continue;
    }
    const auto wait = next_tick - now();
    auto message =
        receiver.recv_for(wait > MonoClock::duration::zero() ? wait : MonoClock::duration::zero());
    // No message on an open channel is only a timeout, and the loop goes on to the tick.
    if (!message && receiver.closed()) break;
    const auto at = now();
    if (at >= next_tick) {
      next_tick += kTick;
      // Missed ticks are skipped, not run in a burst. With a deadline of 1,000 ms, waking at 1,030
      // sets the next to 1,100; waking at 1,250 sets it to 1,350.
      if (next_tick <= at) next_tick = at + kTick;
      // A due tick runs before the received message, so steady microphone audio cannot hold it
      // back. It may stop the recording, and the message then finds none.
      controller.tick();
    }
    if (message) controller.handle(std::move(*message));
  }
}

std::thread start_notes_controller(Receiver<NotesMsg> receiver, RecorderServices services) {
  // The caller must join or detach the thread; destroying it while joinable ends the program.
  return std::thread(run_notes_controller, std::move(receiver), std::move(services));
}

} // namespace tessaly::recording
