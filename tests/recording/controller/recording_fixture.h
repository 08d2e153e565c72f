// A recording controller over a real notes file, with a scripted speech model and detector,
// a fake monotonic clock and captured events, for the recording tests and the benchmark.
#pragma once

#include "src/engine/vad.h"
#include "src/recognition/speech_model.h"
#include "src/recording/controller/controller.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes_store.h"
#include "src/store/notes/speakers.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::testing {

// Speech while a frame's mean absolute value is above 0.02.
class LoudFrames final : public engine::SpeechDetector {
public:
  std::size_t frame_size() const override { return 480; }
  tl::expected<bool, engine::TranscribeError> push_frame(std::span<const float> frame) override {
    double sum = 0;
    for (float s : frame)
      sum += std::fabs(s);
    return sum / static_cast<double>(frame.size()) > 0.02;
  }
  std::vector<float> take_preroll() override { return {}; }
  void reset() override {}
};

// One segment per window, from its first to its last loud sample; counts its calls.
class LoudSpanModel final : public recognition::SpeechModel {
public:
  engine::Engine engine() const override { return engine::Engine::Parakeet; }
  std::span<const std::string_view> languages() const override { return {}; }
  tl::expected<std::vector<recognition::SpeechSegment>, engine::TranscribeError>
  transcribe(std::span<const float> samples, const recognition::TranscribeOptions &) override {
    calls.fetch_add(1);
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
      if (std::fabs(samples[i]) > 0.1f) {
        first = std::min(first, i);
        last = i;
      }
    if (first >= samples.size()) return std::vector<recognition::SpeechSegment>{};
    return std::vector<recognition::SpeechSegment>{
        {.text = "spoken words " + std::to_string(calls.load()),
         .no_speech_prob = std::nullopt,
         .start = static_cast<float>(first) / 16000.0f,
         .end = static_cast<float>(last + 1) / 16000.0f}};
  }
  std::atomic<int> calls{0};
};

struct FakeMono {
  std::mutex lock;
  recording::MonoClock::time_point at = recording::MonoClock::time_point(std::chrono::hours(1));
  recording::MonoClock::time_point now() {
    std::lock_guard guard(lock);
    return at;
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard guard(lock);
    at += by;
  }
};

struct Event {
  std::string window; // empty: every window
  std::string name;
  Json payload;
};

struct RecordingFixture {
  RecordingFixture();
  // A stop's speaker pass runs on the background runner and reports to this fixture's sinks
  // when it ends: the fixture waits for it before they go.
  ~RecordingFixture();
  RecordingFixture(const RecordingFixture &) = delete;
  RecordingFixture &operator=(const RecordingFixture &) = delete;

  // A block of 1200 samples (50 ms) of a 440 Hz tone, or of silence; the clock moves with it.
  // Captured: stamped with the clock's instant at its end; given: handed to the controller.
  recording::notes_msg::MicAudio captured_block(bool loud);
  void mic_block(bool loud);
  void mic_seconds(double seconds, bool loud);
  Result<std::int64_t> start(std::optional<std::int64_t> note_id = std::nullopt);
  Result<std::int64_t> stop();
  // ToggleQuickNote, then the Esc claim as the loop updates it before its next wait; Ignored
  // when no reply came.
  recording::QuickNoteOutcome::Kind toggle_quick_note();
  std::vector<store::NoteSegment> segments(std::int64_t note_id);
  std::optional<store::FullNote> note(std::int64_t note_id);
  std::vector<Event> events_named(std::string_view name);
  // A "system" line of 1.5 s at the note's start, so that the stop builds a speaker pass.
  void add_system_line(std::int64_t note_id);
  // The call's participants the stop stored for the note (none when it could not be read).
  std::vector<std::string> participant_names(std::int64_t note_id);
  // The speaker pass of a meeting as the stop builds it, keeping the call's people it is given.
  void keep_pass_people();
  std::optional<std::vector<store::CallPerson>> pass_people; // set once a pass is built
  std::vector<store::CallSpan> pass_spans;

  TempDir dir;
  std::shared_ptr<store::NotesStore> store;
  std::shared_ptr<LoudSpanModel> model = std::make_shared<LoudSpanModel>();
  FakeMono mono;
  std::int64_t wall_ms = 1'750'000'000'000;
  std::optional<engine::Engine> ready = engine::Engine::Parakeet;
  std::mutex events_lock;
  std::vector<Event> events;
  std::vector<recording::StoppedRecording> finished; // under events_lock
  recording::RecorderServices services;
  std::unique_ptr<recording::NotesController> controller;
  double phase = 0;

  void make_controller();
};

// The recording controller on a thread of its own over a fixture's services and the real clock,
// as the program runs it beside a real sound server; `finished` gets the note the finisher is
// handed. Declared after the fixture. A test ends it with `end()` once the captures that send
// into it are closed; one that stops early leaves the thread running, which ends the test
// program rather than waiting for senders that never close.
struct ControllerThread {
  explicit ControllerThread(RecordingFixture &f);
  // Start as the page sends it: the answer comes on the receiver; `start` waits for it.
  Receiver<Result<std::int64_t>> send_start();
  Result<std::int64_t> start();
  Receiver<Result<std::int64_t>> send_stop();
  // The stopped note as the finisher got it; none after 30 s.
  std::optional<recording::StoppedRecording> finished_note();
  // Closes the inbox and waits for the thread (a second call does nothing).
  void end();

  std::promise<recording::StoppedRecording> finished;
  Sender<recording::NotesMsg> tx;
  std::thread thread;
};

} // namespace tessaly::testing
