// The recording fixture: a real notes file, scripted recognition, a fake clock.
#include "tests/recording/controller/recording_fixture.h"

#include "src/common/background_jobs.h"
#include "src/store/notes/notes.h"

#include <numbers>

namespace tessaly::testing {

// Wires a NotesController to sinks and scripted services that live in the fixture, then drives it
// on the test's own thread. start, stop and toggle_quick_note pass a message to handle and look
// for the reply without blocking, while note, segments and participant_names read back what
// reached the store. The service callbacks hold `this`, and `events` and `finished` share
// events_lock. A test that replaces a service calls make_controller afterwards. ControllerThread
// instead runs the controller loop on its own thread with the fixture's services, so its replies
// are waited for.
RecordingFixture::RecordingFixture() {
  store = std::make_shared<store::NotesStore>(*store::open_in_memory_notes_db());
  (void)store::open_notes_file(*store, (dir / "notes.db").string());
  // An empty window marks a broadcast. The lock is needed because a background speaker pass can
  // report while the test reads the events.
  services.emit = [this](std::string_view name, const Json &payload) {
    std::lock_guard lock(events_lock);
    events.push_back({"", std::string(name), payload});
  };
  services.emit_to = [this](std::string_view window, std::string_view name, const Json &payload) {
    std::lock_guard lock(events_lock);
    events.push_back({std::string(window), std::string(name), payload});
  };
  services.store = store;
  services.ready_engine = [this] { return ready; };
  services.speech_model =
      [this](engine::Engine) -> Result<std::shared_ptr<recognition::SpeechModel>> { return model; };
  services.load_vad = []() -> Result<std::unique_ptr<engine::SpeechDetector>> {
    return std::make_unique<engine::SmoothedVad>(std::make_unique<LoudFrames>(),
                                                 engine::SmoothingCounts{2, 3, 0});
  };
  // Only keeps the stopped recording for the test to inspect; no further work on the note happens
  // here.
  services.finish_note = [this](recording::StoppedRecording stopped) {
    std::lock_guard lock(events_lock);
    finished.push_back(std::move(stopped));
  };
  services.now = [this] { return mono.now(); };
  services.wall_now_ms = [this] { return wall_ms; };
  services.audio->folder = dir / "audio";
  make_controller();
}

// The controller goes first, so that the wait also covers work queued during its shutdown. The
// members the callbacks write to are destroyed only after this body.
RecordingFixture::~RecordingFixture() {
  controller.reset(); // its finishers may still queue a pass
  wait_for_background_jobs().wait();
}

// The new controller is built before the assignment destroys the old one, so a recording under way
// does not carry over.
void RecordingFixture::make_controller() {
  controller = std::make_unique<recording::NotesController>(services);
}

recording::notes_msg::MicAudio RecordingFixture::captured_block(bool loud) {
  std::vector<std::int16_t> samples(1200, 0);
  if (loud)
    for (auto &s : samples) {
      // The peak is about 0.37 of full scale, which puts the mean absolute value near 0.23, well
      // above the 0.02 LoudFrames needs.
      s = static_cast<std::int16_t>(12000.0 * std::sin(phase));
      // The phase lives in the fixture, so consecutive loud blocks join without a jump.
      phase += 2.0 * std::numbers::pi * 440.0 / 24000.0;
    }
  // Advanced before the stamp is taken, since captured_at marks the end of the block.
  mono.advance(std::chrono::milliseconds(50));
  return {std::move(samples), mono.now()};
}

void RecordingFixture::mic_block(bool loud) {
  controller->handle(captured_block(loud));
}

void RecordingFixture::mic_seconds(double seconds, bool loud) {
  // Twenty blocks make a second, and the 0.5 rounds to the nearest block: 1.5 s gives 30 blocks,
  // 0.12 s gives 2.
  for (int i = 0; i < static_cast<int>(seconds * 20.0 + 0.5); ++i)
    mic_block(loud);
}

Result<std::int64_t> RecordingFixture::start(std::optional<std::int64_t> note_id) {
  auto [reply, answer] = make_channel<Result<std::int64_t>>();
  controller->handle(recording::notes_msg::Start{note_id, std::move(reply), false});
  // handle has already run on this thread, so a missing reply becomes an error instead of a hang.
  auto answered = answer.try_recv();
  if (!answered) return fail("no reply");
  return *answered;
}

Result<std::int64_t> RecordingFixture::stop() {
  auto [reply, answer] = make_channel<Result<std::int64_t>>();
  controller->handle(recording::notes_msg::Stop{std::move(reply)});
  // Joined before the reply is read, so a test can check the stored note and `finished` as soon as
  // stop returns.
  controller->join_finishers();
  auto answered = answer.try_recv();
  if (!answered) return fail("no reply");
  return *answered;
}

recording::QuickNoteOutcome::Kind RecordingFixture::toggle_quick_note() {
  auto [reply, answer] = make_channel<Result<recording::QuickNoteOutcome>>();
  controller->handle(recording::notes_msg::ToggleQuickNote{std::move(reply), false, false});
  controller->update_escape_claim();
  auto outcome = answer.try_recv();
  // A failed result counts as Ignored too, just like a missing reply.
  return outcome && *outcome ? (*outcome)->kind : recording::QuickNoteOutcome::Kind::Ignored;
}

std::optional<store::FullNote> RecordingFixture::note(std::int64_t note_id) {
  auto locked = store->lock();
  auto loaded = store::load_note(locked.db(), note_id);
  // A load error and an absent note both come back as nullopt.
  return loaded ? *loaded : std::nullopt;
}

std::vector<store::NoteSegment> RecordingFixture::segments(std::int64_t note_id) {
  auto loaded = note(note_id);
  return loaded ? loaded->segments : std::vector<store::NoteSegment>{};
}

std::vector<Event> RecordingFixture::events_named(std::string_view name) {
  std::lock_guard lock(events_lock);
  // Matches are copied in arrival order, so the caller can read them after the lock is released.
  std::vector<Event> named;
  for (const auto &event : events)
    if (event.name == name) named.push_back(event);
  return named;
}

void RecordingFixture::add_system_line(std::int64_t note_id) {
  auto locked = store->lock();
  (void)store::insert_segment(locked.db(), note_id, "system", 0, 1500, "hello", 1.0f);
}

std::vector<std::string> RecordingFixture::participant_names(std::int64_t note_id) {
  auto locked = store->lock();
  auto names = store::load_participant_names(locked.db(), note_id);
  return names ? *names : std::vector<std::string>{};
}

// Rebuilds the controller, so call it before starting the recording. The pass it installs does
// nothing and succeeds.
void RecordingFixture::keep_pass_people() {
  services.speaker_models_missing = [] { return std::vector<std::string>{}; };
  services.speaker_separation =
      [this](std::int64_t, std::vector<store::CallPerson> people,
             std::vector<store::CallSpan> spans) -> recording::SeparateSpeakers {
    // Set even when the list is empty, which tells a pass built for nobody from no pass at all.
    pass_people = std::move(people);
    pass_spans = std::move(spans);
    return
        [](const std::filesystem::path &, std::int64_t) -> Result<void, std::string> { return {}; };
  };
  make_controller();
}

ControllerThread::ControllerThread(RecordingFixture &f) {
  // A promise takes one value and throws on a second, so each ControllerThread can finish one
  // note.
  f.services.finish_note = [this](recording::StoppedRecording stopped) {
    finished.set_value(std::move(stopped));
  };
  // Real captures stamp their blocks with MonoClock, so the fake clock would not match them.
  f.services.now = [] { return recording::MonoClock::now(); };
  auto [sender, inbox] = make_channel<recording::NotesMsg>();
  tx = std::move(sender);
  // std::thread copies its arguments, so services must be replaced on the fixture before this
  // object is constructed.
  thread = std::thread(recording::run_notes_controller, std::move(inbox), f.services);
}

Receiver<Result<std::int64_t>> ControllerThread::send_start() {
  auto [reply, answer] = make_channel<Result<std::int64_t>>();
  tx.send(recording::notes_msg::Start{std::nullopt, std::move(reply), false});
  return std::move(answer);
}

Result<std::int64_t> ControllerThread::start() {
  auto id = send_start().recv();
  if (!id) return fail("no answer to the start");
  return std::move(*id);
}

Receiver<Result<std::int64_t>> ControllerThread::send_stop() {
  auto [reply, answer] = make_channel<Result<std::int64_t>>();
  tx.send(recording::notes_msg::Stop{std::move(reply)});
  return std::move(answer);
}

std::optional<recording::StoppedRecording> ControllerThread::finished_note() {
  // get_future throws on a second call, so finished_note can be called once.
  auto future = finished.get_future();
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

void ControllerThread::end() {
  // Dropped before the join, because the loop would otherwise keep waiting for messages from this
  // sender.
  tx = Sender<recording::NotesMsg>{};
  if (thread.joinable()) thread.join();
}

} // namespace tessaly::testing
