// Starting a recording and the record the controller keeps while it runs. A start checks the
// note to record into, waits for the shared speech model, loads voice-activity detection,
// opens the session with its workers and, for a meeting, asks the system-audio service to
// capture into it; it then saves the note's cleanup mode, opens the audio file when audio is
// kept and reads the length limit. Every start first closes the notes an earlier recorder left
// 'recording' and has their notes written.
//
// What the start and the stop need of the rest of the program comes in as RecorderServices:
// plain callbacks and shared states, so tests give scripted ones.
#pragma once

#include "src/cloud/metrics/metric.h"
#include "src/cloud/perf/samplers.h"
#include "src/common/result.h"
#include "src/common/strict_json.h"
#include "src/engine/vad.h"
#include "src/platform/global_shortcuts.h"
#include "src/platform/power.h"
#include "src/recognition/speech_model.h"
#include "src/recording/audio_store/audio_store.h"
#include "src/recording/audio_store/recording_file.h"
#include "src/recording/base/speaker_pass.h"
#include "src/recording/call/participants.h"
#include "src/recording/call/state.h"
#include "src/recording/controller/finish_slots.h"
#include "src/recording/controller/live_events.h"
#include "src/recording/controller/live_notes.h"
#include "src/recording/controller/session.h"
#include "src/recording/system_audio/system_audio.h"
#include "src/store/notes/speakers.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessaly::recording {

inline constexpr std::string_view kAlreadyRecording = "Already recording";
inline constexpr std::string_view kVoiceNotReady =
    "Voice is still being set up. Try again in a few minutes.";
inline constexpr std::string_view kNotRecording = "Not recording";
inline constexpr std::string_view kNoteDeleted = "That note was deleted.";
inline constexpr std::string_view kSummaryBeingWritten =
    "The summary is already being written. Try again once it's done.";
inline constexpr std::string_view kStillFinishing =
    "This note is still being finished. Try again in a moment.";

inline constexpr std::uint64_t kDefaultLimitMs = 7'200'000;

// Removes the note from the live-notes list when dropped.
class LiveNoteGuard {
public:
  LiveNoteGuard(std::shared_ptr<LiveNotes> live, std::int64_t note_id)
      : live_(std::move(live)), note_id_(note_id) {}
  LiveNoteGuard(const LiveNoteGuard &) = delete;
  LiveNoteGuard &operator=(const LiveNoteGuard &) = delete;
  ~LiveNoteGuard();

private:
  std::shared_ptr<LiveNotes> live_;
  std::int64_t note_id_;
};

void forget_live_note(LiveNotes &live, std::int64_t note_id);

// The peak memory of the process over one recording: a thread of its own samples the resident
// memory every 30 s and once more when stopped. It sleeps on its stop channel, so a stop wakes
// it at once; dropping the sampler stops it too.
class PeakMemorySampler {
public:
  PeakMemorySampler();
  PeakMemorySampler(const PeakMemorySampler &) = delete;
  PeakMemorySampler &operator=(const PeakMemorySampler &) = delete;
  ~PeakMemorySampler() { (void)stop(); }
  // Stops the thread (once) and gives the largest sample in bytes; none when the sampler failed.
  std::optional<std::uint64_t> stop();

private:
  Sender<cloud::perf::StopSampling> stop_;
  std::optional<std::uint64_t> peak_; // written by the thread before it ends
  std::thread thread_;
};

// Set while a meeting records (never for a quick note).
std::atomic<bool> &recording_active();

struct StoppedRecording;

struct RecorderServices {
  EmitEvent emit;
  EmitTo emit_to;
  std::shared_ptr<store::NotesStore> store;
  std::shared_ptr<LiveNotes> live_notes = std::make_shared<LiveNotes>();
  // The too-short notes waiting for a keep and the note of the live answers (the application's
  // state, which the commands reach too).
  std::shared_ptr<FinishSlots> finish_slots = std::make_shared<FinishSlots>();
  std::function<bool()> cloud_on = [] { return true; };
  std::function<std::optional<engine::Engine>()> ready_engine;
  std::function<Result<std::shared_ptr<recognition::SpeechModel>>(engine::Engine)> speech_model;
  std::function<Result<std::unique_ptr<engine::SpeechDetector>>()> load_vad;
  std::function<std::vector<std::string>()> dictionary_words;
  std::function<std::optional<std::string>()> language;
  Sender<system_audio::SystemAudioMsg> system_audio;
  // The recorded-audio folder and its "keepAudio" switch.
  std::shared_ptr<audio_store::AudioStore> audio = std::make_shared<audio_store::AudioStore>();
  // The settings value "maxRecordingMinutes", or none (missing key, unreadable store).
  std::function<std::optional<Json>()> max_recording_minutes;
  std::function<void(engine::Engine, const cloud::Metric &)> report_metric;
  // Writes the notes of a note closed because its recorder had gone.
  std::function<void(std::int64_t note_id)> finalize_recovered;
  // Tells the live cleanup that a recording started, and whether it stays local.
  std::function<void(std::int64_t note_id, bool local_only)> cleanup_started;
  SendCleanupLine cleanup_line;
  // Tells the live cleanup that a note's recording was dropped.
  std::function<void(std::int64_t note_id)> cleanup_cancel;
  // Deletes a discarded quick note with its audio.
  std::function<void(std::int64_t note_id)> delete_note;
  // The entry a stopped recording is handed to, once.
  std::function<void(StoppedRecording)> finish_note;
  std::function<void(std::string_view state)> set_voice_bar_state;
  // The voice bar as the recording indicator: whether the main window is out of sight, whether
  // dictation holds the bar (the recording leaves it alone then) and the bar's state on screen.
  std::function<bool()> main_window_hidden;
  std::function<bool()> bar_held_by_dictation;
  std::function<std::string()> voice_bar_shown;
  // The global Esc shortcut, claimed while a new quick note runs, so that Esc discards the note
  // and reaches no other application: the registrar (none: never claimed), the claimed flag
  // (shared; the controller is its only writer) and what a press does (sends `EscPressed`).
  // The press must not hold a sender of the controller's channel, or the channel never closes.
  std::shared_ptr<platform::ShortcutRegistrar> shortcuts;
  std::shared_ptr<std::atomic<bool>> esc_claimed = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> esc_pressed;
  std::function<bool()> call_in_progress = [] { return false; };
  // The call in progress and the desktop it is seen on: a meeting beside a call whose
  // application shows its participants reads them while it records. None: no participants.
  std::shared_ptr<call::CallState> call_state;
  std::shared_ptr<call::CallDesktop> call_desktop;
  // The battery, read as each recording starts (the finisher reads its end); none: no reading.
  std::function<platform::BatteryReading()> battery_now;
  // Tray: the recording entry's mode ("recording" while running, "finishing" after Stop) and
  // the elapsed note time.
  std::function<void(std::string_view mode, std::uint64_t elapsed_ms)> update_tray;
  MonoNow now = [] { return MonoClock::now(); };
  std::function<std::int64_t()> wall_now_ms;
  InsertSegment insert_segment; // empty: the store
  // Speaker separation of meetings: the speaker model files missing from `models_folder` (none:
  // they are there), and the pass of one note with the people its call showed, built at the
  // stop. No builder: meetings keep no Them audio; no check: the models count as present; an
  // empty pass: none is queued.
  std::function<std::vector<std::string>()> speaker_models_missing;
  std::function<SeparateSpeakers(std::int64_t note_id, std::vector<store::CallPerson> participants,
                                 std::vector<store::CallSpan> speaking_spans)>
      speaker_separation;
  std::filesystem::path models_folder{}; // named in the log when the speaker models are missing
  // Set once the missing speaker models have been logged: one line per process, not per meeting.
  std::shared_ptr<std::atomic<bool>> speaker_models_missing_told =
      std::make_shared<std::atomic<bool>>(false);
};

// The voice models' readiness: the chosen engine while the status is ready (1), else none.
std::optional<engine::Engine> engine_when_ready(std::uint8_t status, std::uint8_t engine);

// The length limit of "maxRecordingMinutes": a positive whole number of minutes as given,
// anything else 120 minutes.
std::uint64_t recording_limit_ms(const std::optional<Json> &value);

struct Recording {
  std::unique_ptr<RecordingSession> session;
  std::shared_ptr<audio_store::RecordingFileSlot> file =
      std::make_shared<audio_store::RecordingFileSlot>();
  std::unique_ptr<LiveNoteGuard> live_guard;
  std::int64_t note_id = 0;
  std::int64_t offset_ms = 0;
  bool quick = false;
  bool continues_note = false;
  bool prepared = false;
  bool local_only = false;
  engine::Engine engine = engine::Engine::Parakeet;
  platform::BatteryReading battery_at_start{};
  std::unique_ptr<PeakMemorySampler> memory_sampler;
  // A meeting that keeps its Them audio for a speaker pass after the stop.
  std::optional<SpeakerPassInput> speaker_pass{};
  // A meeting beside a call whose participants are read while it records.
  std::unique_ptr<call::ParticipantsWatch> participants{};

  // Automatic stop.
  std::optional<std::uint64_t> countdown_started_ms{};
  std::optional<std::uint64_t> limit_ms{};
  std::uint64_t last_activity_ms = 0;
  bool limit_reached = false;
  bool extended = false;

  // Status memory.
  std::uint64_t mic_ok_since_ms = 0;
  bool mic_reopened = false;
  bool silence_logged = false;
  std::uint64_t last_system_heard_ms = 0;
  std::optional<Json> previous{};
  // The voice-bar indicator.
  bool bar_shown = false;
  bool was_hidden = false;
  bool had_attention = false;
  std::optional<MonoClock::time_point> bar_deadline{};

  StreamFeed &mic() const { return *session->feeds[0]; }
  StreamFeed &system() const { return *session->feeds[1]; }
  RecordingClock &clock() const { return *session->clock; }
};

// Ends every 'recording' note outside the live list; the ids it closed. A note it deletes takes
// its files in `audio_dir` with it. Takes the store's lock and, inside it, the live list's.
std::vector<std::int64_t> close_notes_left_recording(store::NotesStore &store, LiveNotes &live,
                                                     const std::filesystem::path &audio_dir);

// Stores the cleanup mode ("local_only" or "cloud") and tells the live cleanup.
void set_recording_cleanup_mode(const RecorderServices &services, std::int64_t note_id,
                                bool local_only);

Result<std::unique_ptr<Recording>> start_recording(RecorderServices &services, bool quick_note,
                                                   bool local_only, engine::Engine engine,
                                                   std::optional<std::int64_t> note_id);

} // namespace tessaly::recording
