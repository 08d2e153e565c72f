// The start of a recording: the note, the model, the detectors, the session and, for a
// meeting, the system audio; then the cleanup mode, the audio file and the length limit.
#include "src/recording/controller/recording.h"

#include "src/common/log.h"
#include "src/recording/call/readers.h"
#include "src/store/notes/delete.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace tessaly::recording {
namespace {

constexpr Logger logger{"brevant_desktop::notes"};

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The local-only decision for a given note, or the start's refusal.
Result<bool> local_only_for_note(const RecorderServices &services, std::int64_t note_id,
                                 bool local_only, bool cloud) {
  // Declared outside the block so that the store's lock is released before the note is judged.
  Result<std::optional<store::FullNote>> loaded;
  {
    auto locked = services.store->lock();
    loaded = store::load_note(locked.db(), note_id);
  }
  if (!loaded) return tl::unexpected(loaded.error());
  // There are two layers: an error means the load failed, while an empty optional means that no
  // such note exists.
  if (!*loaded) return fail(std::string(kNoteDeleted));
  const auto &note = **loaded;
  if (note.cleanup_blocked == "converting") return fail(std::string(kSummaryBeingWritten));
  const auto &status = note.summary.status;
  if (status == "recording" || status == "processing") return fail(std::string(kStillFinishing));
  // A prepared note follows the same rule as a new one: local when asked for or when Cloud is off.
  if (status == "prepared") return local_only || !cloud;
  // For an earlier note, Cloud being off forces local. Otherwise its saved mode wins over the
  // request: a note saved as "cloud" stays so even if local_only is true, and the request counts
  // only when no mode was saved.
  if (!cloud) return true;
  if (!note.cleanup_mode) return local_only;
  return *note.cleanup_mode == "local_only";
}

Result<bool> quick_flag_for_note(const RecorderServices &services, std::int64_t note_id) {
  Result<std::optional<store::FullNote>> loaded;
  {
    auto locked = services.store->lock();
    loaded = store::load_note(locked.db(), note_id);
  }
  if (!loaded) return tl::unexpected(loaded.error());
  if (!*loaded) return fail("Query returned no rows");
  const auto &summary = (*loaded)->summary;
  // An earlier memo goes on as a quick note, but a prepared memo is recorded as a meeting.
  return summary.type == "memo" && summary.status != "prepared";
}

system_audio::LoopbackSink loopback_sink(std::shared_ptr<StreamFeed> feed,
                                         std::shared_ptr<audio_store::RecordingFileSlot> file) {
  // The sink shares ownership of the feed and the file slot, so both live as long as the capture
  // holds it.
  return [feed = std::move(feed), file = std::move(file)](system_audio::LoopbackBlock bytes) {
    const auto samples = system_audio::decode_loopback_block(bytes);
    // No capture instant is passed, so the block counts as captured now. A refused block is kept
    // out of the file too, and an accepted one brings the silence that must precede it; this keeps
    // the file and the feed on one time line.
    const auto taken = push_stream_audio(*feed, samples);
    if (taken.accepted)
      audio_store::mix_block_into_slot(*file, audio_store::MixStream::System, taken.silence,
                                       samples);
  };
}

// A new note has no audio yet: files named for its id were left by a note that is gone (older
// builds handed a removed note's id out again and left its files), and would otherwise become
// parts of this one.
void remove_audio_left_under(const RecorderServices &services, std::int64_t note_id) {
  if (auto cleared = store::remove_note_audio(services.audio->folder, note_id); !cleared)
    logger.warn("audio: could not remove files left under note {}: {}", note_id, cleared.error());
}

// The system audio kept for the speaker pass, when this meeting can have one: the file goes into
// the system feed before any block can arrive. A failure costs only the pass.
std::optional<SpeakerPassInput> keep_them_audio(const RecorderServices &services,
                                                StreamFeed &system, std::int64_t note_id,
                                                std::int64_t started_at_ms) {
  if (!services.speaker_separation) return std::nullopt;
  // Without a callback nothing counts as missing, and opening the file goes ahead.
  const std::vector<std::string> missing = services.speaker_models_missing
                                               ? services.speaker_models_missing()
                                               : std::vector<std::string>{};
  if (!missing.empty()) {
    // The exchange returns the old value, so the message is logged once however many meetings
    // start without the models.
    if (!services.speaker_models_missing_told->exchange(true)) {
      std::string files;
      for (const auto &file : missing)
        files += (files.empty() ? "" : " and ") + file;
      logger.info("notes: meetings are recorded without speaker separation: the speaker models "
                  "are missing; {} should be in {}",
                  files, services.models_folder.string());
    }
    return std::nullopt;
  }
  SpeakerPassInput input;
  input.path = audio_store::them_audio_path(services.audio->folder, note_id, started_at_ms);
  auto opened = audio_store::open_them_audio_file(input.path);
  if (!opened) {
    logger.warn("notes: no speaker separation for this recording: {}", opened.error());
    return std::nullopt;
  }
  input.slot = std::make_shared<audio_store::ThemAudioSlot>();
  input.slot->file = std::move(*opened);
  // The feed and the returned input share one slot: queue_stream_block writes to the same file
  // that the speaker pass is given.
  system.them_audio = input.slot;
  return input;
}

// The participants watcher of a meeting beside a call whose application has a reader and a
// process with a window; none otherwise (the recording runs the same without it).
std::unique_ptr<call::ParticipantsWatch> watch_the_call(const RecorderServices &services,
                                                        const RecordingSession &session) {
  if (!services.call_state || !services.call_desktop) return nullptr;
  const std::optional<std::string> app = services.call_state->current_app();
  if (!app) return nullptr;
  call::CallReader reader = call::reader_for(*app);
  if (!reader) return nullptr;
  const auto pid = call::call_app_window_process(*services.call_desktop, *app);
  if (!pid) return nullptr;

  const auto &transcriber = session.transcriber;
  // These pointers address members of the transcriber but share ownership of the whole object, so
  // the watcher can use the lock and the word list even after the session has let go of the
  // transcriber.
  call::WordList words{.lock = std::shared_ptr<std::mutex>(transcriber, &transcriber->options_lock),
                       .words = std::shared_ptr<std::vector<std::string>>(
                           transcriber, &transcriber->options.vocabulary)};
  std::size_t at_start = 0;
  {
    // The watcher is handed this same list and lock, so the size too is read under the lock.
    std::lock_guard lock(transcriber->options_lock);
    at_start = transcriber->options.vocabulary.size();
  }
  // A negative offset would wrap to a huge value in the unsigned cast.
  const auto offset = static_cast<std::uint64_t>(std::max<std::int64_t>(0, session.offset_ms));
  return call::watch_call_participants({
      .app = *app,
      .reader = std::move(reader),
      .pid = *pid,
      .windows = services.call_desktop->windows,
      .ui_tree = services.call_desktop->ui_tree,
      .recording_ms = [clock = session.clock, offset]() -> std::optional<std::uint64_t> {
        // The pause test and the reading share one hold of the lock, so no pause can slip in
        // between. The result is note time: an offset of 60,000 with 5,000 ms active gives 65,000,
        // and a paused recording gives none.
        std::lock_guard lock(clock->lock);
        if (clock->paused_at) return std::nullopt;
        return offset + active_ms_locked(*clock);
      },
      .words = std::move(words),
      .words_at_start = at_start,
      .people = session.people,
      .no_one_seen = session.no_one_seen,
      .check_access = false,
  });
}

} // namespace

// Overwrites the found id with the last one and shortens the list, so the order is not kept:
// forgetting 4 in 4, 7, 9 leaves 9, 7. An id that is not listed changes nothing.
void forget_live_note(LiveNotes &live, std::int64_t note_id) {
  std::lock_guard lock(live.lock);
  auto found = std::find(live.ids.begin(), live.ids.end(), note_id);
  if (found == live.ids.end()) return;
  *found = live.ids.back();
  live.ids.pop_back();
}

LiveNoteGuard::~LiveNoteGuard() {
  // The guard takes the id out when it is destroyed, so a recording that is given up or finished
  // leaves the list without a separate call.
  if (live_) forget_live_note(*live_, note_id_);
}

PeakMemorySampler::PeakMemorySampler() {
  auto [stop, stopped] = make_channel<cloud::perf::StopSampling>();
  stop_ = std::move(stop);
  // The thread writes through `this`, so the sampler must stay at its address until the thread has
  // been joined.
  thread_ = std::thread([this, stopped = std::move(stopped)]() mutable {
    // An exception leaving a thread's function would end the whole process; here it costs only the
    // measurement.
    try {
      peak_ = cloud::perf::sample_peak_memory(std::move(stopped));
    } catch (const std::exception &failure) {
      logger.warn("notes: the memory sampler failed: {}", failure.what());
    }
  });
}

std::optional<std::uint64_t> PeakMemorySampler::stop() {
  // A second call finds the thread already joined and returns the same peak.
  if (!thread_.joinable()) return peak_;
  (void)stop_.send(cloud::perf::StopSampling{});
  // The thread writes peak_ without a lock, so it may be read only after this join.
  thread_.join();
  return peak_;
}

std::atomic<bool> &recording_active() {
  // One flag for the process, made on first use; C++ guarantees that this initialisation is
  // thread-safe.
  static std::atomic<bool> active{false};
  return active;
}

std::optional<engine::Engine> engine_when_ready(std::uint8_t status, std::uint8_t engine) {
  // Unloadable (3): the files are in place; each start loads again and reports why it fails.
  if ((status != 1 && status != 3) || engine > 2) return std::nullopt;
  return static_cast<engine::Engine>(engine);
}

std::uint64_t recording_limit_ms(const std::optional<Json> &value) {
  if (!value || !value->is_number_integer()) return kDefaultLimitMs;
  const auto minutes = value->get<std::int64_t>();
  // The upper bound also keeps the product small: 90 minutes become 5,400,000 ms, and the largest
  // accepted value 60,000,000,000. A missing, non-integer, zero, negative or larger setting gives
  // the default.
  if (minutes <= 0 || minutes > 1'000'000) return kDefaultLimitMs;
  return static_cast<std::uint64_t>(minutes) * 60'000;
}

std::vector<std::int64_t> close_notes_left_recording(store::NotesStore &store, LiveNotes &live,
                                                     const std::filesystem::path &audio_dir) {
  // The store is locked before the live list; code that needs both must keep this order, or two
  // threads could block each other.
  auto locked = store.lock();
  std::vector<std::int64_t> spared;
  {
    std::lock_guard live_lock(live.lock);
    // These notes are being recorded right now and must not be closed as abandoned. Copying the
    // ids frees the list's lock before the database work.
    spared = live.ids;
  }
  auto closed = store::close_open_recordings(locked.db(), spared, audio_dir);
  if (!closed) {
    logger.warn("notes: could not close notes left recording: {}", closed.error().message);
    // A failure is only logged; the empty list lets the start go on as if nothing had been left
    // open.
    return {};
  }
  return *closed;
}

void set_recording_cleanup_mode(const RecorderServices &services, std::int64_t note_id,
                                bool local_only) {
  {
    // The lock ends with this block, before the callback runs. A failed save does not hold the
    // callback back.
    auto locked = services.store->lock();
    if (auto saved = store::update_note_cleanup_mode(locked.db(), note_id,
                                                     local_only ? "local_only" : "cloud");
        !saved)
      logger.warn("notes: could not save the cleanup mode: {}", saved.error().message);
  }
  if (services.cleanup_started) services.cleanup_started(note_id, local_only);
}

Result<std::unique_ptr<Recording>> start_recording(RecorderServices &services, bool quick_note,
                                                   bool local_only, engine::Engine engine,
                                                   std::optional<std::int64_t> note_id) {
  // Runs before this recording has an id in the live list, so only notes already listed there are
  // spared.
  for (const auto id :
       close_notes_left_recording(*services.store, *services.live_notes, services.audio->folder)) {
    logger.info("notes: closed note {}, left recording by a recorder that is gone", id);
    if (services.finalize_recovered) services.finalize_recovered(id);
  }

  // Read once, so the whole decision rests on one value even if the switch changes meanwhile.
  const bool cloud = services.cloud_on();
  if (note_id) {
    // A refusal returns here, before the model and the detectors are loaded and before any session
    // exists.
    TRY(decided, local_only_for_note(services, *note_id, local_only, cloud));
    local_only = decided;
  } else {
    local_only = local_only || !cloud;
  }

  // Made ahead of the session because the on_recording callback below stores the guard in it.
  auto recording = std::make_unique<Recording>();
  const auto waited = std::chrono::steady_clock::now();
  TRY(model, services.speech_model(engine));
  logger.info("notes: engine ready in {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - waited)
                                                  .count());

  std::array<std::unique_ptr<engine::SpeechDetector>, 2> detectors;
  for (auto &detector : detectors) {
    TRY(loaded, services.load_vad());
    detector = std::move(loaded);
  }

  const std::int64_t started_at = services.wall_now_ms ? services.wall_now_ms() : unix_ms_now();
  recognition::TranscribeOptions options;
  if (services.dictionary_words) options.vocabulary = services.dictionary_words();
  if (services.language) options.language = services.language();

  bool quick = quick_note;
  // For a given note its own type and status decide, and the caller's quick_note is overridden.
  if (note_id) {
    TRY(flag, quick_flag_for_note(services, *note_id));
    quick = flag;
  }

  auto report = [report = services.report_metric, engine](std::string_view stage) {
    if (!report) return;
    // Every stage other than "notes_transcribe" is reported as a failed segment save, so a new
    // stage needs its own case here.
    const auto kind = stage == "notes_transcribe" ? cloud::MetricStage::NotesTranscribe
                                                  : cloud::MetricStage::NotesSegmentSave;
    report(engine, cloud::metric::AppError{.kind = kind, .status = {}, .attempt = {}});
  };
  auto live = services.live_notes;
  auto session = start_transcription_worker({
      .model = std::move(model),
      .detectors = std::move(detectors),
      .store = services.store,
      .started_at = started_at,
      .sink = make_live_sink(services.emit, services.cleanup_line),
      .options = std::move(options),
      .quick_note = quick,
      .note_id = note_id,
      .now = services.now,
      .insert = services.insert_segment,
      .report = std::move(report),
      .on_recording =
          [&recording, live](std::int64_t id) {
            {
              // The inner block frees the list's lock before the guard is made. The guard's
              // destructor takes that same lock, and a std::mutex cannot be locked twice by one
              // thread.
              std::lock_guard lock(live->lock);
              live->ids.push_back(id);
            }
            // The callback refers to the local `recording`, so it may run only while this function
            // does.
            recording->live_guard = std::make_unique<LiveNoteGuard>(live, id);
          },
  });
  // If the id was already listed, returning destroys `recording` and its guard, which takes the id
  // out again.
  if (!session) return tl::unexpected(session.error());

  recording->session = std::move(*session);
  // Refers to the session where it now lives, inside the recording; taken before the move it would
  // have named an emptied pointer.
  const auto &opened = *recording->session;
  recording->note_id = opened.note_id;
  recording->offset_ms = opened.offset_ms;
  recording->quick = quick;
  recording->continues_note = opened.resumed;
  recording->prepared = opened.prepared;
  recording->local_only = local_only;
  recording->engine = opened.engine;

  // Before this recording's own files are made.
  if (!note_id) remove_audio_left_under(services, recording->note_id);
  // A quick note skips all of this: no system capture, speaker pass or participants watcher, and
  // its feeds get no canceller from here.
  if (!quick) {
    recording->speaker_pass =
        keep_them_audio(services, *opened.feeds[1], opened.note_id, opened.started_at_ms);
    recording->participants = watch_the_call(services, opened);
    // One canceller for the recording: the system audio is its reference, the microphone what
    // it cleans. Attached before the capture starts, so the loopback thread finds it in place.
    auto echo = engine::new_echo_canceller(recording->session->clock->now);
    // Feed 0 is the microphone and feed 1 the system audio, the same numbers that lines and
    // stream_name use.
    auto &mic = *opened.feeds[0];
    auto &system = *opened.feeds[1];
    mic.echo_role = EchoRole::Capture;
    // Both feeds must hold the same canceller, or the microphone would be cleaned against a
    // reference that never receives the system audio. The first takes a copy of the pointer, the
    // second the pointer itself.
    mic.echo = echo;
    system.echo_role = EchoRole::Render;
    system.echo = std::move(echo);
    (void)services.system_audio.send(
        system_audio::msg::StartCapture{loopback_sink(opened.feeds[1], recording->file)});
    // Only a meeting raises the flag here; starting a quick note leaves it as it was.
    recording_active().store(true);
  }
  set_recording_cleanup_mode(services, recording->note_id, local_only);
  (void)audio_store::start_recording_audio(*recording->file, *services.audio, recording->note_id);
  // Without a callback, recording_limit_ms gets no value and the default limit applies.
  recording->limit_ms = recording_limit_ms(
      services.max_recording_minutes ? services.max_recording_minutes() : std::nullopt);
  // No error return follows the session's start, so the sampler's thread is not started for a
  // recording that was refused.
  recording->memory_sampler = std::make_unique<PeakMemorySampler>();
  if (services.battery_now) recording->battery_at_start = services.battery_now();
  return recording;
}

} // namespace tessaly::recording
