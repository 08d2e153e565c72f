// The voice setup driver on a fake clock, with the download host on 127.0.0.1: the status and
// its "voice-status" events, retries, changes of back-end and the delayed re-check.
#include "src/recognition/voice_model/voice_setup.h"

#include "src/recognition/voice_model/verified.h"
#include "tests/recognition/voice_model/voice_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tessaly::recognition::voice_model {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::RecordedRequest;
using tessaly::testing::ScriptedReply;
using tessaly::testing::TempDir;
using testing::FakeVoiceClock;
using testing::LogCapture;
using testing::ModelHost;
using testing::Recorder;
using testing::SignedPair;

// These numbers are what the engine watch carries. The fixture's `engine` starts at 0, so a test
// that never sets it prepares Parakeet.
constexpr std::uint8_t kParakeet = 0;
constexpr std::uint8_t kWhisperTurbo = 1;

// The engine number passed to `send_voice_ready`, paired with the status read inside that same
// callback. The pair shows whether the status was already updated when the message went out, which
// a later read of the status could not show.
struct ReadySent {
  std::uint8_t engine;
  std::uint8_t status_then;
  bool operator==(const ReadySent &) const = default;
};

// Runs the driver and the event emitter on two real threads, while time moves only when a test
// advances `clock`. The callbacks push into Recorders, and a test waits on a Recorder or for a
// clock deadline before it checks results or moves time. Without those waits the checks would race
// the two threads.
class SetupTest : public ::testing::Test {
protected:
  void SetUp() override {
    host.add_file("parakeet", "encoder.onnx", "parakeet weights");
    host.add_file("whisper-turbo", "model.bin", "whisper weights");
    host.add_vad_and_optional_models();
  }

  // The order matters: closing `engine` lets the driver end, and the status is closed only after
  // the driver, which writes it, has been joined. Closing the status then ends the emitter. The
  // joinable checks cover a test that stops before `start()`; a thread still joinable at
  // destruction would terminate the process.
  void TearDown() override {
    engine->close();
    if (driver.joinable()) driver.join();
    status->close();
    if (emitter.joinable()) emitter.join();
  }

  void start(bool start_now = true, std::string address = {}) {
    VoiceSetupInputs inputs;
    inputs.send_voice_ready = [this](std::uint8_t ready) { sent.push({ready, status->get()}); };
    inputs.download_base = address.empty() ? host.base_url() : address;
    inputs.models_dir = models();
    inputs.public_key = host.public_key();
    inputs.wake = wake;
    inputs.engine = engine;
    inputs.status = status;
    inputs.prepared_engine = prepared;
    inputs.failure = failure;
    inputs.start_now = start_now;
    inputs.report_setup_failure = [this](std::uint32_t attempt) { failures.push(attempt); };
    // The clock and `recheck` go in as plain pointers to fixture members, so the driver has to be
    // joined before the fixture is destroyed. `TearDown` does that.
    inputs.clock = &clock;
    inputs.verified = verified;
    inputs.recheck = &recheck;
    // The reader is built in the capture list, so on the test's thread and before the driver
    // exists. Built inside the emitter thread it could come too late and miss the driver's first
    // status change.
    emitter = std::thread([this, reader = std::make_shared<WatchReader<std::uint8_t>>(status)] {
      emit_voice_status(
          *reader,
          [this](std::string_view event, const std::string &payload) {
            events.push(std::string(event) + " " + payload);
          },
          *verified);
    });
    // `mutable` lets the captured inputs be moved on into `run_voice_setup`; in a const lambda the
    // same `std::move` would ask for a copy.
    driver =
        std::thread([inputs = std::move(inputs)]() mutable { run_voice_setup(std::move(inputs)); });
  }

  // A stored pair, the files in place and a fresh record of all of them.
  void prepare_folder(bool with_record) {
    ModelHost::store_pair(models(), host.sign(100));
    host.place_files(models());
    if (!with_record) return;
    // This reads back the pair stored above and checks it with the host's key, so the pair has to
    // be in the folder first. The entries it yields are the ones the record is built from.
    const Manifest manifest = *load_local_manifest(models(), host.public_key());
    Verified record;
    for (const auto &[name, model] : manifest.models)
      for (const FileEntry &entry : model.files)
        record_verified_file(record, models(), name, entry);
    // Stamped from the fake clock, not the system's, because the driver judges the record's age by
    // that same clock. A stale stamp would make a ready cycle ask for a re-check.
    record.checked_at = unix_seconds(clock);
    ASSERT_TRUE(save_verified_record(record, models()));
  }

  std::filesystem::path models() const { return dir / "models"; }

  TempDir dir;
  ModelHost host;
  FakeVoiceClock clock;
  // Asks for a fresh cycle once the voice is ready, whereas `wake` below cuts short the wait
  // between failed attempts.
  WakeSignal recheck;
  std::shared_ptr<VerifiedModels> verified = std::make_shared<VerifiedModels>();
  std::shared_ptr<WakeSignal> wake = std::make_shared<WakeSignal>();
  std::shared_ptr<Watched<std::uint8_t>> engine = std::make_shared<Watched<std::uint8_t>>(0);
  std::shared_ptr<VoiceModelStatus> status = std::make_shared<VoiceModelStatus>();
  std::shared_ptr<PreparedEngine> prepared = std::make_shared<PreparedEngine>();
  std::shared_ptr<VoiceSetupFailure> failure = std::make_shared<VoiceSetupFailure>();
  WatchReader<std::uint8_t> prepared_reader{prepared};
  Recorder<ReadySent> sent;
  Recorder<std::string> events;
  Recorder<std::uint32_t> failures;
  std::thread driver;
  std::thread emitter;
};

TEST_F(SetupTest, TrustedFilesMakeTheVoiceReadyWithoutTheHost) {
  prepare_folder(true);
  LogCapture logs;
  start();
  ASSERT_TRUE(sent.wait_for(1));
  EXPECT_EQ(sent.values()[0], (ReadySent{kParakeet, 1}));
  EXPECT_EQ(prepared->get(), kParakeet);
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(events.values(), std::vector<std::string>{"voice-status \"ready\""});
  EXPECT_TRUE(logs.contains("perf: voice_ready trusted=1 check_ms="));
  EXPECT_TRUE(logs.contains("perf: launch_voice_ready t_ms="));
  // One second past the 60 s a re-check would wait, so a waiting one would have come due.
  clock.advance(61s); // no re-check is waiting
  EXPECT_TRUE(host.server.requests().empty());
}

TEST_F(SetupTest, WithoutTheFlagFileTheFirstCycleWaitsFifteenSeconds) {
  prepare_folder(true);
  start(false);
  // The driver must already be waiting before time moves. If the clock jumped 15 s first, the
  // driver would count its 15 s from there and its deadline would be at 30 s, which the single
  // advance below never reaches.
  ASSERT_TRUE(clock.wait_for_deadline(clock.now() + 15s));
  EXPECT_EQ(status->get(), 4); // waiting: the setup has not started
  EXPECT_TRUE(sent.values().empty());
  clock.advance(15s);
  ASSERT_TRUE(sent.wait_for(1));
  EXPECT_EQ(status->get(), 1);
}

TEST_F(SetupTest, TheStoredManifestAloneMakesFilesReadyAndARecheckFollows) {
  prepare_folder(false);
  host.publish(100);
  LogCapture logs;
  start();
  ASSERT_TRUE(sent.wait_for(1));
  EXPECT_TRUE(logs.contains("perf: voice_ready trusted=0"));
  // The record is already on disk when the ready message arrives, so a later start can use it
  // instead of hashing the files again.
  EXPECT_EQ(load_verified_record(models()).files.count("parakeet/encoder.onnx"), 1u);
  EXPECT_TRUE(host.server.requests().empty());

  // The server outlives this body (it is the fixture's), so its handler owns what it uses.
  auto manifest_fetched = std::make_shared<Recorder<int>>();
  host.server.handle(
      "GET", "/models/models-manifest.json",
      [manifest_fetched, manifest = host.sign(100).manifest](const RecordedRequest &) {
        manifest_fetched->push(1);
        ScriptedReply reply;
        reply.body = manifest;
        return reply;
      });
  ASSERT_TRUE(clock.wait_for_deadline(clock.now() + 60s)); // the re-check's wait
  // 59 s leaves the re-check one second short, and the next advance completes the 60 s exactly.
  clock.advance(59s);
  EXPECT_TRUE(manifest_fetched->values().empty());
  clock.advance(1s);
  EXPECT_TRUE(manifest_fetched->wait_for(1)); // on the re-check's own thread
}

TEST_F(SetupTest, AFreshFolderIsPreparedFromTheHostWithoutARecheck) {
  host.publish(100);
  LogCapture logs;
  start();
  ASSERT_TRUE(sent.wait_for(1));
  EXPECT_EQ(sent.values()[0], (ReadySent{kParakeet, 1}));
  EXPECT_EQ(tessaly::testing::read_file(models() / "silero-vad-v4/silero_vad_v4.onnx"),
            "silero-vad-v4 weights");
  EXPECT_TRUE(logs.contains("perf: voice_ready trusted=0"));
  EXPECT_EQ(host.server.requests_to("/models/models-manifest.json").size(), 1u);
  clock.advance(61s); // no re-check follows a full preparation
  EXPECT_EQ(host.server.requests_to("/models/models-manifest.json").size(), 1u);
}

TEST_F(SetupTest, FailuresAreRetriedAndTheThirdMakesTheStatusFailed) {
  LogCapture logs;
  // Nothing is expected to listen on this local port, so each attempt fails at the connection
  // without involving `host`.
  start(true, "http://127.0.0.1:1");
  ASSERT_TRUE(clock.wait_for_deadline(clock.now() + 5s));
  EXPECT_EQ(logs.count("voice setup attempt 1 failed"), 1u);
  clock.advance(5s);
  // Attempt 2 ran at 5 s, so its wait ends at 15 s. Reaching this deadline also means the attempt
  // is over, which makes the log count below stable.
  ASSERT_TRUE(clock.wait_for_deadline(clock.now() + 10s));
  EXPECT_EQ(logs.count("voice setup attempt 2 failed"), 1u);
  EXPECT_TRUE(events.values().empty());
  clock.advance(10s);
  ASSERT_TRUE(clock.wait_for_deadline(clock.now() + 20s));
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(events.values()[0], "voice-status \"failed\"");
  EXPECT_EQ(failures.values(), std::vector<std::uint32_t>{3});
  EXPECT_TRUE(logs.contains("voice setup attempt 3 failed: error sending request for url"));
  EXPECT_EQ(failure->kind(), ErrorKind::DownloadHost);

  // The quiet retries wait longer each time and leave the status "failed".
  clock.advance(20s);
  ASSERT_TRUE(clock.wait_for_deadline(clock.now() + 40s));
  EXPECT_EQ(logs.count("voice setup attempt 4 failed"), 1u);
  clock.advance(40s);
  ASSERT_TRUE(clock.wait_for_deadline(clock.now() + 80s));
  EXPECT_EQ(events.values().size(), 1u);
  EXPECT_EQ(failures.values().size(), 1u);

  // A wake-up ("retry_voice_setup") ends the wait at once; the back-off goes on.
  wake->notify();
  // The clock still stands at 75 s, where attempt 5 was waiting until 155 s. Attempt 6 therefore
  // waits until 235 s; had the wake-up reset the back-off, the deadline would be 80 s.
  ASSERT_TRUE(clock.wait_for_deadline(clock.now() + 160s));
  EXPECT_EQ(logs.count("voice setup attempt 6 failed"), 1u);

  // The whole spell is one warning; the other attempts are told at info.
  std::size_t warned = 0;
  for (const auto &message : logs.messages(LogLevel::Warn))
    if (message.find("voice setup attempt") != std::string::npos) ++warned;
  EXPECT_EQ(warned, 1u);
}

TEST(VoiceSetupRetryDelay, DoublesFromTheBaseAndStopsAtTenMinutes) {
  struct Case {
    std::uint32_t failures;
    std::chrono::milliseconds delay;
  };
  // Seven failures give 5 s times 64, or 320 s; eight would give 640 s and are cut to 600 s. Forty
  // failures would mean doubling 39 times, more than a 32-bit factor can hold, and must still give
  // the cap.
  for (const Case &c : {Case{1, 5s}, Case{2, 10s}, Case{3, 20s}, Case{4, 40s}, Case{7, 320s},
                        Case{8, 600s}, Case{40, 600s}})
    EXPECT_EQ(voice_setup_retry_delay(5s, c.failures), c.delay) << c.failures;
}

TEST_F(SetupTest, AChangeOfBackEndAfterReadyPreparesTheNewOne) {
  prepare_folder(true);
  start();
  ASSERT_TRUE(sent.wait_for(1));
  engine->set(kParakeet); // a write that leaves the back-end as it was: nothing happens
  engine->set(kWhisperTurbo);
  ASSERT_TRUE(sent.wait_for(3));
  // 255 withdraws the old engine, and the status is already 0 at that point. The exact list also
  // rules out an extra cycle from the unchanged write.
  EXPECT_EQ(sent.values(), (std::vector<ReadySent>{{kParakeet, 1}, {255, 0}, {kWhisperTurbo, 1}}));
  EXPECT_EQ(prepared->get(), kWhisperTurbo);
  EXPECT_EQ(status->get(), 1);
}

TEST_F(SetupTest, ARecheckRequestStartsAFreshCycleThatHashesAgain) {
  prepare_folder(true);
  host.publish(100);
  LogCapture logs;
  start();
  ASSERT_TRUE(sent.wait_for(1));
  // With the record gone the next cycle has to hash the files. The first cycle had its record, so
  // the `trusted=0` line checked below comes from the second.
  std::filesystem::remove(models() / "models-verified.json");
  recheck.notify();
  ASSERT_TRUE(sent.wait_for(3));
  EXPECT_EQ(sent.values()[1], (ReadySent{255, 1})); // the new cycle has not started yet
  EXPECT_EQ(sent.values()[2], (ReadySent{kParakeet, 1}));
  EXPECT_TRUE(logs.contains("perf: voice_ready trusted=0"));
}

// Verified files that the model's loader could not load: the cycle after the failed load reports
// them unloadable with the reason, not ready; after a load that succeeds they are ready again.
TEST_F(SetupTest, FilesThatDoNotLoadAreReportedUnloadableWithTheReason) {
  prepare_folder(true);
  start();
  ASSERT_TRUE(sent.wait_for(1));
  verified->note_load_failure("parakeet", "inference error: no such file");
  recheck.notify();
  // Three messages: the first ready, the 255 that opens the new cycle, and its result. The later
  // wait for five adds another such pair.
  ASSERT_TRUE(sent.wait_for(3));
  // The engine number is still sent for files that do not load, so the status alone tells this
  // case from ready.
  EXPECT_EQ(sent.values()[2],
            (ReadySent{kParakeet, static_cast<std::uint8_t>(VoiceStatus::Unloadable)}));
  EXPECT_EQ(voice_model_status_to_json(status->get(), *verified),
            "\"unloadable: inference error: no such file\"");
  verified->note_loaded("parakeet");
  recheck.notify();
  ASSERT_TRUE(sent.wait_for(5));
  EXPECT_EQ(sent.values()[4], (ReadySent{kParakeet, 1}));
}

// A record older than a day makes each ready cycle ask for a re-check; a newer one replaces the
// one still waiting, so only one full preparation follows.
TEST_F(SetupTest, ANewerRecheckReplacesTheOneStillWaiting) {
  prepare_folder(true);
  Verified record = load_verified_record(models());
  record.checked_at = 1;
  ASSERT_TRUE(save_verified_record(record, models()));
  host.publish(100);
  auto fetched = std::make_shared<Recorder<int>>();
  host.server.handle("GET", "/models/models-manifest.json",
                     [fetched, manifest = host.sign(100).manifest](const RecordedRequest &) {
                       fetched->push(1);
                       ScriptedReply reply;
                       reply.body = manifest;
                       return reply;
                     });
  // Deadlines are counted from here because the clock moves between them: the first re-check is
  // due at 60 s, the one asked for at 30 s is due at 90 s.
  const SteadyTime t0 = clock.now();
  start();
  ASSERT_TRUE(sent.wait_for(1));
  ASSERT_TRUE(clock.wait_for_deadline(t0 + 60s));

  clock.advance(30s);
  recheck.notify(); // a fresh cycle, trusted again, asks for its own re-check
  ASSERT_TRUE(sent.wait_for(3));
  ASSERT_TRUE(clock.wait_for_deadline(t0 + 90s));
  EXPECT_FALSE(clock.has_deadline(t0 + 60s));

  clock.advance(60s);
  ASSERT_TRUE(fetched->wait_for(1));
  EXPECT_FALSE(clock.has_deadline(t0 + 90s));
}

// The download of the old back-end's file stalls; the new back-end becomes ready regardless.
TEST_F(SetupTest, AChangeOfBackEndStopsARunningDownload) {
  ModelHost::store_pair(models(), host.sign(100));
  host.place_files(models());
  // Parakeet now lacks one file and must download it, while Whisper is complete and needs nothing
  // from the stalled host.
  std::filesystem::remove(models() / "parakeet/encoder.onnx");
  host.publish(100);
  // If an assertion leaves the test early, destroying this promise makes the shared future ready,
  // so the handler's `wait()` returns and the server is not left hanging.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto reached = std::make_shared<std::promise<void>>();
  std::future<void> reached_once = reached->get_future();
  host.server.handle("GET", "/models/parakeet/encoder.onnx",
                     [released, reached](const RecordedRequest &) {
                       // A repeated request for the file would set the promise a second time,
                       // which throws; the first request is all the test needs to know about.
                       try {
                         reached->set_value();
                       } catch (const std::future_error &) {
                       }
                       released.wait();
                       ScriptedReply reply;
                       reply.body = "parakeet weights";
                       return reply;
                     });
  start();
  reached_once.wait();
  engine->set(kWhisperTurbo);
  ASSERT_TRUE(sent.wait_for(1));
  // Checked before the release, so Whisper became ready while the old download was still held. No
  // 255 comes first, as no engine had been ready yet.
  EXPECT_EQ(sent.values()[0], (ReadySent{kWhisperTurbo, 1}));
  release.set_value();
}

TEST(VoiceStatusEvents, OnlyChangesAreSentAndTheLatestValueWins) {
  auto status = std::make_shared<VoiceModelStatus>();
  WatchReader<std::uint8_t> reader(status);
  status->set(2);
  status->set(0); // preparing -> failed -> preparing before the task runs
  Recorder<std::string> events;
  VerifiedModels verified;
  std::thread emitter([&] {
    emit_voice_status(
        reader,
        [&](std::string_view event, const std::string &payload) {
          events.push(std::string(event) + " " + payload);
          // Changing the status from inside the callback shows that a write made while an event is
          // being sent is still picked up by the next round.
          if (payload == "\"preparing\"") status->set(1);
        },
        verified);
  });
  ASSERT_TRUE(events.wait_for(2));
  status->close();
  // The emitter's lambdas hold this test's locals by reference, so it must end before they do.
  emitter.join();
  EXPECT_EQ(events.values(),
            (std::vector<std::string>{"voice-status \"preparing\"", "voice-status \"ready\""}));
  // A number with no status of its own is reported as failed.
  EXPECT_EQ(voice_model_status_to_json(7, verified), "\"failed\"");
}

} // namespace
} // namespace tessaly::recognition::voice_model
