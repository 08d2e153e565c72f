// The setup routine under the headless shell, on real data folders and real database files:
// the order of its steps, the states it registers, the back-end choice from the roaming files,
// the hand-off of the databases (a caller waits for the file, never the stand-in), a file that
// cannot be opened, a failing tray, and the start-up commands through the dispatcher.
#include "src/app/app_host.h"
#include "src/app/setup/setup.h"
#include "src/app/shortcut_gate.h"
#include "src/app/startup.h"
#include "src/app/states.h"
#include "src/app/tray_menu.h"
#include "src/cloud/api/api.h"
#include "src/cloud/auth/auth_state.h"
#include "src/cloud/metrics/metric_sink.h"
#include "src/commands/share_commands.h"
#include "src/commands/update_commands.h"
#include "src/common/log.h"
#include "src/common/panic.h"
#include "src/common/paths.h"
#include "src/devices/mic_choice.h"
#include "src/devices/output_endpoints.h"
#include "src/dictation/base/events.h"
#include "src/dictation/base/priority_guard.h"
#include "src/dictation/controller/dictation_states.h"
#include "src/dictation/corrections/learner.h"
#include "src/dictation/shortcuts/voice_shortcuts.h"
#include "src/dictation/voice_bar/voice_bar.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/engine/text/tuning.h"
#include "src/knowledge/answers/screen_answer.h"
#include "src/knowledge/base/model.h"
#include "src/platform/fake/fake_audio.h"
#include "src/platform/fake/fake_clipboard.h"
#include "src/platform/fake/fake_credential_store.h"
#include "src/platform/fake/fake_shortcuts.h"
#include "src/platform/fake/fake_sleep_watch.h"
#include "src/platform/linux/logind_sleep_watch.h"
#include "src/platform/notifier.h"
#include "src/platform/opener.h"
#include "src/recognition/hardware.h"
#include "src/recognition/stt/selection.h"
#include "src/recognition/voice_model/voice_setup.h"
#include "src/recording/audio_store/audio_store.h"
#include "src/recording/controller/finish_slots.h"
#include "src/recording/controller/live_notes.h"
#include "src/recording/controller/messages.h"
#include "src/recording/mic/notes_mic.h"
#include "src/recording/system_audio/system_audio.h"
#include "src/shell/front_end.h"
#include "src/shell/headless_shell.h"
#include "src/store/history/history.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/schema.h"
#include "src/store/search/knowledge.h"
#include "tests/app/app_fixture.h"
#include "tests/app/declared_events.h"
#include "tests/recognition/voice_model/voice_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace tessaly::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessaly::testing::read_file;
using tessaly::testing::RecordedRequest;
using tessaly::testing::ScopedDataFolders;
using tessaly::testing::ScriptedReply;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;
using testing::App;
using testing::kNoDownloadHost;

// The steps in the order the setup routine must run them.
const std::vector<std::string> kSetupOrder = {
    "start instant",
    "hardware probe",
    "settings check",
    "settings store",
    "theme",
    "taskbar entry",
    "data folders",
    "data-file move",
    "sign-in and cloud client",
    "update and voice-model status",
    "voice-model download settings",
    "voice language and back-end",
    "metric sink",
    "roaming folder",
    "muted outputs",
    "running marker",
    "launch metrics",
    "panic hook",
    "register selection",
    "dictation channels",
    "clipboard and show-bar choice",
    "dictionary",
    "dictation sender",
    "dictation and cloud settings",
    "history store",
    "knowledge store",
    "shortcuts",
    "dictation controller",
    "voice-model preparation",
    "unfinished notes",
    "notes store",
    "in-memory stores",
    "store openers join",
    "audio store",
    "recording controller",
    "call watcher",
    "quit flow and power status",
    "voice status",
    "overlay states and overlay-ready listener",
    "show bar always",
    "tray",
    "deep-link listener",
    "setup timing",
    "idle sampler",
    "return",
};

// Keeps every message whatever its level, and lets a test wait for a line that another thread will
// write.
class CapturedLog : public LogSink {
public:
  void write(const LogRecord &r) override {
    {
      // Released before the notification below, so a woken waiter can take the mutex straight
      // away.
      std::lock_guard lock(mutex);
      lines.emplace_back(r.message);
    }
    written.notify_all();
  }
  // Matches by the start of a line, because the rest often holds measured values. Lines that
  // arrived before the call count too, since the condition is checked before any waiting. Returns
  // false when the limit passes.
  bool wait_for_line(std::string_view start, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return written.wait_for(lock, limit, [&] {
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string &l) { return l.starts_with(start); });
    });
  }
  // Hands out a copy made under the lock, so the caller can walk through it while other threads go
  // on logging.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::condition_variable written;
  std::vector<std::string> lines;
};

// Counts through the store's own lock, so the answer comes from whichever database the store holds
// once the lock is granted.
std::int64_t count_notes(NotesStore &store) {
  auto locked = store.lock();
  return *locked->query_value<std::int64_t>("SELECT count(*) FROM notes");
}

// The whole list of steps is compared, so a step that is added, dropped or moved fails here until
// kSetupOrder is changed with it.
TEST(SetupRoutine, RunsItsStepsInOrderAndRegistersEveryState) {
  App app;
  ASSERT_TRUE(app.start());
  EXPECT_EQ(app.host->steps(), kSetupOrder);

  // A lookup gives null for a state that was not registered, so one missing state makes the whole
  // condition false.
  EXPECT_TRUE(
      app.state<cloud::auth::AuthState>() && app.state<cloud::api::Api>() &&
      app.state<commands::PendingUpdate>() &&
      app.state<recognition::voice_model::VoiceModelStatus>() && app.state<cloud::MetricSink>() &&
      app.state<cloud::LaunchMetrics>() && app.state<recognition::stt::Selection>() &&
      app.state<engine::Dictionary>() && app.state<dictation::DictationTx>() &&
      app.state<store::history::History>() && app.state<knowledge::Kb>() &&
      app.state<store::search::KnowledgeBase>() && app.state<knowledge::Model>() &&
      app.state<dictation::shortcuts::VoiceShortcutKeys>() &&
      app.state<dictation::shortcuts::AnswerShortcutKeys>() && app.state<UnfinishedNotes>() &&
      app.state<InMemoryStores>() && app.state<recording::audio_store::AudioStore>() &&
      app.state<recording::NotesTx>() && app.state<NotesStore>() && app.state<TrayState>() &&
      app.state<ClickThroughState>() && app.state<platform::SystemOpener>() &&
      app.state<platform::Notifier>() && app.state<dictation::WordCountReport>());
  // What the commands, the tray and the controllers share, each once.
  EXPECT_TRUE(app.state<commands::SharePublishTurns>() &&
              app.state<knowledge::answers::ScreenRun>() && app.state<recording::FinishSlots>() &&
              app.state<recognition::voice_model::VerifiedModels>());
  // An assertion and not an expectation, because the next check dereferences the slot.
  ASSERT_TRUE(app.state<devices::mic_choice::MicPreferences>() &&
              app.state<recording::mic::NotesMicSlot>());
  // Compares pointers, not values: notes and dictation must share one preferences object, or a
  // change of microphone would reach only one of them.
  EXPECT_EQ(app.state<recording::mic::NotesMicSlot>()->preferences,
            app.state<devices::mic_choice::MicPreferences>());
  // A first launch: the settings file gets its light appearance, the Cloud switch is on.
  EXPECT_EQ(Json::parse(read_file(app.roaming() / "settings.json")),
            Json({{"appearance", "light"}}));
  EXPECT_TRUE(cloud::api::cloud_enabled(*app.state<cloud::api::Api>()));

  // The command names the stores that had to stay in memory; an empty array means that all the
  // files were opened.
  EXPECT_EQ(app.shell->invoke_from("main", "stores_in_memory"), Json::array());
  for (const char *file : {"history.db", "knowledge.db", "notes.db"})
    EXPECT_TRUE(fs::exists(app.local() / file)) << file;
  // A start without trouble leaves no event behind. A store that cannot be opened would put one
  // here.
  EXPECT_TRUE(app.state<cloud::LaunchMetrics>()->take().empty());
}

// The note is "ready" and has a line of text, so its id in LiveNotes is what the refusal with this
// message rests on.
TEST(SetupRoutine, WritingANoteWithCloudWaitsWhileItIsBeingRecorded) {
  App app;
  ASSERT_TRUE(app.start());
  std::int64_t id = 0;
  {
    // The block gives the lock back before the command runs, which works on the same store.
    auto locked = app.state<NotesStore>()->lock();
    id = *store::insert_note(locked.db(), "", 1'000);
    ASSERT_TRUE(store::update_note_cleanup_mode(locked.db(), id, "local_only"));
    ASSERT_TRUE(store::insert_segment(locked.db(), id, "mic", 0, 900, "hello", 1.0f));
    ASSERT_TRUE(store::update_note_status(locked.db(), id, "ready"));
  }
  auto live = app.state<recording::LiveNotes>();
  {
    // The list of ids is guarded by this lock; it too is released before the command has to look
    // at the list.
    std::lock_guard lock(live->lock);
    live->ids.push_back(id);
  }
  const auto refused = app.shell->invoke_from("main", "write_notes_with_cloud", {{"noteId", id}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "This note is still recording. Try again once it has stopped.");
}

TEST(SetupRoutine, VoiceStatusChangesReachThePageUntilTheAppGoes) {
  App app;
  ASSERT_TRUE(app.start());
  // Listening comes before the change, since an event sent while nobody listens would not be there
  // to wait for.
  app.listen("voice-status");
  tessaly::testing::LogCapture log;
  // The status is stored as a plain byte, hence the cast from the enumeration.
  app.state<recognition::voice_model::VoiceModelStatus>()->set(
      static_cast<std::uint8_t>(recognition::voice_model::VoiceStatus::Ready));
  EXPECT_EQ(app.wait_for_events("voice-status", 1), std::vector<Json>{"ready"});
  EXPECT_TRUE(log.contains("voice: status ready"));
  // Going away stops the forwarding thread: the test would hang here otherwise.
}

// The light appearance is given only to a first launch. A name that is not known, such as "sepia",
// and an unreadable file both follow the system, and a showInDock that is not a boolean leaves the
// window in the taskbar.
TEST(SetupRoutine, AppearanceAndShowInDockReachTheWindows) {
  struct Case {
    std::optional<std::string> settings; // none: no settings file (a first launch)
    shell::Theme theme;
    bool in_taskbar;
  } cases[] = {
      {std::nullopt, shell::Theme::Light, true},
      {R"({"appearance": "dark", "showInDock": false})", shell::Theme::Dark, false},
      {R"({"appearance": "light", "showInDock": true})", shell::Theme::Light, true},
      {R"({"appearance": "sepia", "showInDock": "no"})", shell::Theme::System, true},
      {"[]", shell::Theme::System, true}, // unreadable: every key at its default
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.settings.value_or("(no file)"));
    // Each row has an application with folders of its own. The file is written between
    // construction, which provides the folders, and the start, which reads it.
    App app;
    if (c.settings) write_file(app.roaming() / "settings.json", *c.settings);
    ASSERT_TRUE(app.start());
    EXPECT_EQ(app.shell->theme(), c.theme);
    EXPECT_EQ(app.shell->window("main")->in_taskbar, c.in_taskbar);
  }
}

TEST(SetupRoutine, APanicIsReportedAsAMetricThenHandedToTheEarlierHook) {
  std::vector<std::string> earlier;
  // Must be in place before the application starts, because setup hands panics on to the hook it
  // finds. The hook that was there before is kept for the end.
  const PanicHook before =
      set_panic_hook([&earlier](const PanicReport &report) { earlier.push_back(report.where); });
  // Reports from inside the catch block, where the exception is still the current one and can be
  // looked at by the hooks.
  auto panic = [](const char *where) {
    try {
      throw std::runtime_error("boom");
    } catch (...) {
      report_panic(where);
    }
  };
  {
    App app;
    ASSERT_TRUE(app.start());
    app.listen("ab_metric");
    panic("a worker");
    const auto metrics = app.wait_for_events("ab_metric", 1);
    ASSERT_EQ(metrics.size(), 1u);
    EXPECT_EQ(metrics[0]["name"], "panic");
    EXPECT_EQ(metrics[0]["props"]["engine"], "parakeet");
    // The earlier hook hears of the same panic once, in addition to the metric and not instead of
    // it.
    EXPECT_EQ(earlier, std::vector<std::string>{"a worker"});
  }
  panic("after the app"); // the application's hook went with it
  EXPECT_EQ(earlier, (std::vector<std::string>{"a worker", "after the app"}));
  // The hook refers to the local vector, so it has to be removed before the test returns.
  set_panic_hook(before);
}

// The voice setup driver as setup starts it: the models folder, the configuration's key, the
// download address of the build, "stt-flag" deciding the first wait, the status and its events.
class VoiceSetupAtStart : public ::testing::Test {
protected:
  // The files are put in the host before it publishes. The text "parakeet weights" is what a test
  // later reads back from the models folder, to see that the download arrived whole.
  void SetUp() override {
    host.add_file("parakeet", "encoder.onnx", "parakeet weights");
    host.add_vad_and_optional_models();
    host.publish(100);
  }

  recognition::voice_model::testing::ModelHost host;
  // Members of the fixture outlive the application, which is local to each test and keeps a
  // pointer to this clock. Its time moves only when a test advances it, so no test has to sit
  // through a real wait.
  recognition::voice_model::testing::FakeVoiceClock clock;
};

TEST_F(VoiceSetupAtStart, ModelsArePreparedFromTheDownloadHostAndTheStatusGoesReady) {
  // The manifest is held back until the page listens: a change before that is only there for
  // the page to ask for.
  std::promise<void> listening;
  // The promise is the valve: the host keeps the manifest until the value is set.
  host.publish_held(listening.get_future().share());
  App app({.build_tray = {}, .downloads_base_url = host.base_url(), .voice_clock = &clock});
  // Only the presence of the file matters for the first wait, and it has to exist before the
  // start.
  write_file(app.roaming() / "stt-flag", ""); // present: the first cycle starts at once
  tessaly::testing::LogCapture log;
  // The key belongs to the test host, so that what this host signs is accepted.
  ASSERT_TRUE(app.start(host.public_key()));
  app.listen("voice-status");
  // Set only now that the page listens; released earlier, the "ready" event could pass before
  // anyone heard it.
  listening.set_value();
  EXPECT_EQ(app.wait_for_events("voice-status", 1), std::vector<Json>{"ready"});
  // Asking must give the same answer as the event, for a page that opens after the change.
  EXPECT_EQ(app.shell->invoke_from("main", "get_voice_status"), Json("ready"));
  EXPECT_EQ(app.shell->invoke_from("main", "get_voice_progress"), Json(100));
  EXPECT_EQ(read_file(app.local() / "models" / "parakeet" / "encoder.onnx"), "parakeet weights");
  EXPECT_TRUE(fs::exists(app.local() / "models" / "models-verified.json"));
  EXPECT_TRUE(log.contains("voice: preparing the parakeet models"));
  // Logged just after the status is set, so it may come after the event.
  EXPECT_TRUE(log.wait_for("perf: voice_ready trusted=0"));
}

TEST_F(VoiceSetupAtStart, WithoutTheFlagFileTheFirstCycleWaitsFifteenSeconds) {
  App app({.build_tray = {}, .downloads_base_url = host.base_url(), .voice_clock = &clock});
  // Read before the start. The clock stands still until it is advanced, so the driver's wait must
  // end at exactly this time plus 15 seconds.
  const auto started = clock.now();
  ASSERT_TRUE(app.start(host.public_key()));
  app.listen("voice-status");
  // Returns once the driver is really waiting for that moment. Advancing before this could move
  // the clock first and make the driver wait 15 seconds from the later time.
  ASSERT_TRUE(clock.wait_for_deadline(started + 15s));
  // During the first wait the host must not be contacted at all.
  EXPECT_TRUE(host.server.requests().empty());
  EXPECT_EQ(app.shell->invoke_from("main", "get_voice_status"), Json("waiting"));
  clock.advance(15s);
  // "preparing" may go out on its own or be overtaken by "ready".
  std::vector<Json> seen;
  // Asks for one event, then for two. If the first is already "ready" the loop stops there; if it
  // is "preparing", the second round waits for what follows.
  for (std::size_t count = 1; count <= 2; ++count) {
    seen = app.wait_for_events("voice-status", count);
    if (!seen.empty() && seen.back() == "ready") break;
  }
  // Calling back() on an empty list is undefined, so this has to stop the test.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "ready");
}

// Follows the attempts by the deadlines the driver sets: 5 seconds after the first failure, then
// 10, 20 and 40. The failure is shown only after the third, and later ones change nothing on the
// page.
TEST_F(VoiceSetupAtStart, AnUnreachableHostIsRetriedAfterFiveTenAndTwentySeconds) {
  App app({.build_tray = {}, .downloads_base_url = kNoDownloadHost, .voice_clock = &clock});
  // With the flag file there is no wait before attempt 1, so the first deadline seen is that of
  // the retry.
  write_file(app.roaming() / "stt-flag", "");
  tessaly::testing::LogCapture log;
  ASSERT_TRUE(app.start(host.public_key()));
  app.listen("voice-status");
  app.listen("ab_metric");
  // This wait is set after an attempt has failed, so the log line of that attempt can be counted
  // right below.
  ASSERT_TRUE(clock.wait_for_deadline(clock.now() + 5s));
  EXPECT_EQ(log.count("voice setup attempt 1 failed"), 1u);
  // "retry_voice_setup" gives the driver's own wake-up: the next attempt starts at once.
  ASSERT_TRUE(app.shell->invoke_from("main", "retry_voice_setup"));
  // The clock has not moved, so attempt 2 can only come from the command. Its failure sets the
  // next wait to 10 seconds from the same moment.
  ASSERT_TRUE(clock.wait_for_deadline(clock.now() + 10s));
  EXPECT_EQ(log.count("voice setup attempt 2 failed"), 1u);
  // Lets the second wait run out: attempt 3 fails and the driver goes on to wait 20 seconds.
  clock.advance(10s);
  ASSERT_TRUE(clock.wait_for_deadline(clock.now() + 20s));
  // The list holds just this one event, so the first two failures were not shown to the page as
  // "failed".
  EXPECT_EQ(app.wait_for_events("voice-status", 1), std::vector<Json>{"failed"});
  // Why, in a form the page words: nothing answers at the download host's address.
  EXPECT_EQ(app.shell->invoke_from("main", "get_voice_failure"), Json("download-host"));
  // A single metric for three failures, sent for the attempt that changed the status.
  const auto metrics = app.wait_for_events("ab_metric", 1);
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0]["name"], "app_error");
  EXPECT_EQ(metrics[0]["props"]["kind"], "voice_setup");
  EXPECT_EQ(metrics[0]["props"]["attempt"], 3);
  // The quiet retries after the failure wait longer and leave the status "failed".
  clock.advance(20s);
  ASSERT_TRUE(clock.wait_for_deadline(clock.now() + 40s));
  EXPECT_EQ(log.count("voice setup attempt 4 failed"), 1u);
  // Still one event after attempt 4, so a repeated failure is not announced again.
  EXPECT_EQ(app.wait_for_events("voice-status", 1), std::vector<Json>{"failed"});
  // The application was given another address, and nothing may have reached the test host.
  EXPECT_TRUE(host.server.requests().empty());
}

TEST(SetupRoutine, AStartWithoutASystemBusTellsTheMissingWakeHookOnceAndWarnsNot) {
  TempDir nowhere;
  // Points the system bus at a socket inside an empty temporary folder, where nothing can answer.
  // It must be set before the application starts, and is undone when the test ends.
  tessaly::testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS",
                                  "unix:path=" + (nowhere.path() / "no-bus").string());
  SetupOptions options;
  // The real logind watch goes into the options, so that registering meets the missing bus.
  options.account.sleep_watch = std::make_shared<platform::linux_backend::LogindSleepWatch>();
  App app(std::move(options));
  tessaly::testing::LogCapture log;
  ASSERT_TRUE(app.start());
  // Counted over all levels, so the line must be there once; the loop below then makes sure it is
  // not among the warnings.
  EXPECT_EQ(log.count("wake hook: could not register"), 1u);
  for (const auto &message : log.messages(LogLevel::Warn))
    EXPECT_EQ(message.find("wake hook"), std::string::npos) << message;
}

TEST(SetupRoutine, AnEmptyPerfIdleSwitchStillStartsTheIdleSampler) {
  // Set to an empty value on purpose: the variable being present is enough to switch the sampler
  // on.
  tessaly::testing::ScopedEnv idle("TESSALY_PERF_IDLE", "");
  auto log = std::make_shared<CapturedLog>();
  // Installed before the application and taken away after the inner block, by which time the
  // sampler's thread has ended and can no longer log.
  auto previous = set_log_sink(log);
  {
    App app;
    ASSERT_TRUE(app.start());
    // The sampler's first round runs at once; the handle stops and joins it when it goes.
    EXPECT_TRUE(log->wait_for_line("perf: idle ", std::chrono::seconds(10)));
  }
  set_log_sink(previous);
}

TEST(SetupRoutine, ACallerWaitsForTheMigratedFileNeverTheStandIn) {
  App app;
  const fs::path notes_file = app.local() / "notes.db";
  store::NoteId processing = 0, recording = 0;
  {
    auto db = db::Connection::open(notes_file.string(), db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db);
    ASSERT_TRUE(store::migrate_notes_schema(*db, 16));
    processing = *store::insert_note(*db, "Planning", 1000);
    // One note was being processed when the earlier run ended; the other, below, was still being
    // recorded.
    ASSERT_TRUE(store::update_note_status(*db, processing, "processing"));
    recording = *store::insert_note(*db, "Standup", 2000);
    // The line of text matters: a note left recording without one is removed at the start, and
    // would then not be among the unfinished.
    ASSERT_TRUE(store::insert_segment(*db, recording, "mic", 0, 900, "hello", 0.9f));
    // Sets the version number back to 10, so the start has migrations to run and the version check
    // further down has something to show.
    ASSERT_TRUE(db->exec("PRAGMA user_version = 10"));
  }
  ASSERT_TRUE(app.start());
  // Straight after setup: the first store call already sees the file's two notes.
  auto notes = app.state<NotesStore>();
  EXPECT_EQ(count_notes(*notes), 2);
  {
    auto locked = notes->lock();
    EXPECT_EQ(*store::read_user_version(locked.db()), store::kSchemaVersion);
  }
  {
    auto unfinished = app.state<UnfinishedNotes>();
    std::lock_guard lock(unfinished->lock);
    // The list is read under its lock and comes in the order in which the notes were inserted.
    EXPECT_EQ(unfinished->ids, (std::vector<std::int64_t>{processing, recording}));
  }
  EXPECT_EQ(app.shell->invoke_from("main", "stores_in_memory"), Json::array());
}

// One note is "ready" and one was only inserted, with no status set and no line of text. The
// second must go, together with all its audio, and the first must keep both.
TEST(SetupRoutine, ANoteLeftRecordingWithoutLinesLeavesWithItsAudio) {
  App app;
  const fs::path notes_file = app.local() / "notes.db";
  store::NoteId left = 0, kept = 0;
  {
    // The connection closes with this block, before the application opens the same file.
    auto db = store::open_notes_db(notes_file.string());
    ASSERT_TRUE(db);
    kept = *store::insert_note(*db, "Earlier", 1000);
    ASSERT_TRUE(store::update_note_status(*db, kept, "ready"));
    left = *store::insert_note(*db, "Died early", 2000);
  }
  const fs::path audio = app.local() / "audio";
  // The id is followed directly by the suffix: for id 2 the two names are "2.opus" and "2-2.opus".
  const auto file_of = [&](store::NoteId id, std::string_view suffix) {
    return audio / fmt::format("{}{}", id, suffix);
  };
  // A recording can have more than one audio file, so removal has to find the numbered one as well
  // as the plain one.
  for (std::string_view suffix : {".opus", "-2.opus"})
    write_file(file_of(left, suffix), "x");
  write_file(file_of(kept, ".opus"), "x");
  ASSERT_TRUE(app.start());
  EXPECT_EQ(count_notes(*app.state<NotesStore>()), 1);
  EXPECT_FALSE(fs::exists(file_of(left, ".opus")));
  EXPECT_FALSE(fs::exists(file_of(left, "-2.opus")));
  // Guards against clearing too much: the other note's audio is in the same folder under a similar
  // name.
  EXPECT_TRUE(fs::exists(file_of(kept, ".opus")));
}

// A dictation saved by an earlier run must be found through the state the application registered,
// which shows that it now works on the file.
TEST(SetupRoutine, TheHistoryFileIsSwappedInBehindItsStandIn) {
  App app;
  {
    // Written on a connection of its own, closed at the end of the block so the start finds a
    // complete file.
    auto db = store::history::open_history_db((app.local() / "history.db").string());
    ASSERT_TRUE(db);
    store::history::NewDictation dictation;
    dictation.text = "kept from last run";
    ASSERT_TRUE(store::history::save_dictation(*db, dictation, 1000));
  }
  write_file(app.roaming() / "settings.json", R"({"historyDays": 30})");
  ASSERT_TRUE(app.start());
  auto history = app.state<store::history::History>();
  {
    auto locked = history->lock();
    // An empty search text matches the saved row, so no search word is needed.
    const auto rows = store::history::search_dictations(locked.db(), "", 0, 10);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().text, "kept from last run");
  }
  // The value from the settings file has been passed on to the process-wide setting.
  EXPECT_EQ(store::history::history_days(), 30);
  EXPECT_EQ(app.shell->invoke_from("main", "stores_in_memory"), Json::array());
  // That setting outlives the application, so it is put back for the tests that follow.
  store::history::set_history_days(store::history::kDefaultHistoryDays);
}

// Without a file the language is "en". The file's text is not trimmed, so "de" with a line break
// after it is no known language and gives "en" as well. "auto" takes the system's language, here
// "pt" from "pt_BR".
TEST(SetupRoutine, TheVoiceChoiceComesFromTheRoamingFiles) {
  // Fixes the system language for the "auto" row, so the result does not depend on the machine
  // that runs the test.
  tessaly::testing::ScopedEnv language("LANGUAGE", "pt_BR");
  struct Case {
    std::optional<std::string> voice_language, flag;
    std::string language;
  } cases[] = {
      {std::nullopt, std::nullopt, "en"},
      {"de", "whisper-small", "de"},
      {"de\n", std::nullopt, "en"},
      {"auto", "parakeet", "pt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.voice_language.value_or("(none)"));
    App app;
    if (c.voice_language) write_file(app.roaming() / "voice-language", *c.voice_language);
    if (c.flag) write_file(app.roaming() / "stt-flag", *c.flag);
    ASSERT_TRUE(app.start());
    auto selection = app.state<recognition::stt::Selection>();
    ASSERT_TRUE(selection);
    EXPECT_EQ(recognition::stt::selected_language(*selection), c.language);
    // The path is set whether the file exists or not.
    EXPECT_EQ(selection->stt_flag_path, app.roaming() / "stt-flag");
    EXPECT_EQ(selection->hardware, recognition::hardware_class());
    // The engine depends on the hardware class of the machine, so the expected one is computed
    // from the same three inputs and not written out.
    EXPECT_EQ(selection->current(),
              recognition::stt::current_engine(c.flag, selection->hardware, c.language));
  }
}

TEST(SetupRoutine, AFileThatCannotBeOpenedStaysInMemoryAndIsReported) {
  App app;
  // 4096 bytes of 'x' have no SQLite header, so the files exist but cannot be opened as databases.
  const std::string garbage(4096, 'x');
  write_file(app.local() / "knowledge.db", garbage);
  write_file(app.local() / "notes.db", garbage);
  auto log = std::make_shared<CapturedLog>();
  auto previous = set_log_sink(log);
  ASSERT_TRUE(app.start());
  // Only the two damaged files are named. The history file did not exist, so it was simply
  // created.
  EXPECT_EQ(app.shell->invoke_from("main", "stores_in_memory"), Json({"knowledge", "notes"}));
  set_log_sink(previous);

  // The files are left as they were; the stand-ins keep working for this run.
  EXPECT_EQ(read_file(app.local() / "knowledge.db"), garbage);
  EXPECT_EQ(count_notes(*app.state<NotesStore>()), 0);
  const auto lines = log->all();
  // One line for each of the two files, neither repeated.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string &l) { return l.starts_with("could not open "); }),
            2);
  {
    auto metrics = app.state<cloud::LaunchMetrics>();
    // Both failures are reported together in a single event.
    const auto events = metrics->take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "app_error");
    EXPECT_EQ(events[0].props.at("kind"), "store_in_memory");
    EXPECT_EQ(events[0].props.at("status"), 6);
  }
  // Writing into a store that is only in memory is refused with a clear message.
  auto in_memory = app.state<InMemoryStores>();
  // Success means that writing may go on: "history" has its file, so nothing is refused.
  EXPECT_TRUE(in_memory->refuse_if_in_memory("history"));
  const auto refused = in_memory->refuse_if_in_memory("notes");
  ASSERT_FALSE(refused);
  // Compared with the function that words the message, so the text itself is kept in one place.
  EXPECT_EQ(refused.error().message, commands::store_in_memory_error("notes"));
}

// Tests the openers without an application: two stores start in memory, one opener works and the
// other throws. The throwing one must neither end the process nor spoil the store next to it.
TEST(StoreOpeners, AnOpenThatPanicsLeavesTheStandInAndIsLoggedOnce) {
  TempDir dir;
  auto kb = std::make_shared<knowledge::Kb>(*knowledge::open_knowledge_db(":memory:"));
  auto history =
      std::make_shared<store::history::History>(*store::history::open_history_db(":memory:"));
  auto log = std::make_shared<CapturedLog>();
  auto previous = set_log_sink(log);
  std::vector<StoreOpener> openers;
  openers.push_back(hand_off_store("history", dir / "history.db", history, open_history_into()));
  // Throws where an opener would normally return a failed Status, so it takes the path for panics
  // and not the one for ordinary errors.
  openers.push_back(hand_off_store("knowledge", dir / "knowledge.db", kb,
                                   [](db::Connection &, const std::string &) -> Status {
                                     throw std::runtime_error("disk on fire");
                                   }));
  auto in_memory = std::make_shared<InMemoryStores>();
  // The openers are handed over and waited for, so in_memory is complete when this returns and the
  // sink can be changed back.
  join_store_openers(std::move(openers), {}, in_memory);
  set_log_sink(previous);
  EXPECT_EQ(in_memory->get(), std::vector<std::string>{"knowledge"});
  // The whole log is compared: the history store that opened well writes nothing, and the failed
  // one has no second line.
  EXPECT_EQ(log->all(),
            std::vector<std::string>{"opening " + (dir / "knowledge.db").string() + " panicked"});
  EXPECT_TRUE(fs::exists(dir / "history.db"));
  EXPECT_TRUE(kb->lock()->exec("CREATE TABLE still_usable (x)"));
}

// When the move to the local folder cannot be made, the notes are used from the roaming folder.
// The count below proves that its file was read.
TEST(SetupRoutine, FilesFromTheRoamingFolderAreOpenedWhereTheyAre) {
  App app;
  const fs::path roaming_notes = app.roaming() / "notes.db";
  {
    auto db = store::open_notes_db(roaming_notes.string());
    ASSERT_TRUE(db);
    const auto id = store::insert_note(*db, "Old", 1);
    ASSERT_TRUE(id && store::update_note_status(*db, *id, "ready"));
  }
  write_file(app.local() / "notes.db-shm", "other"); // blocks the move of "notes.db"
  ASSERT_TRUE(app.start());
  EXPECT_EQ(count_notes(*app.state<NotesStore>()), 1);
  // No empty database may be created at the new place, where it would hide the old notes.
  EXPECT_FALSE(fs::exists(app.local() / "notes.db"));
}

// A pipe in the place of the settings and of the databases: every open answers at once (no
// writer will ever come), the databases stay in memory and are named, and the settings count
// as unreadable. The deadline is only the sign of a start that hangs.
TEST(SetupRoutine, PipesInPlaceOfItsFilesNeverHoldUpTheStart) {
  App app;
  const std::vector<fs::path> pipes = {app.roaming() / "settings.json", app.local() / "notes.db",
                                       app.local() / "knowledge.db"};
  // The pipes are made before the start, in folders the application object has already provided.
  // Opening a pipe for reading normally blocks until somebody opens it for writing, which is what
  // the start must avoid.
  for (const fs::path &pipe : pipes)
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
  auto log = std::make_shared<CapturedLog>();
  auto previous = set_log_sink(log);
  // Run on a thread of its own, so that this one can measure the time.
  auto started = std::async(std::launch::async, [&app] { return app.start(); });
  const bool hung = started.wait_for(std::chrono::seconds(60)) != std::future_status::ready;
  // Needed even when the start hangs: the future of std::async waits for its task when destroyed,
  // so leaving the test with a blocked start would block here as well. Each round briefly opens
  // the pipes for writing to let a stuck open return. O_NONBLOCK makes that attempt fail at once
  // when nobody is reading. A start that has finished skips the loop.
  while (started.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    for (const fs::path &pipe : pipes) // a writer that comes and goes lets a waiting open end
      if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  ASSERT_FALSE(hung) << "the start waited on a pipe";
  ASSERT_TRUE(started.get());
  EXPECT_EQ(app.shell->invoke_from("main", "stores_in_memory"), Json({"knowledge", "notes"}));
  set_log_sink(previous);
  // Settings that cannot be read turn the Cloud off, as a broken file does.
  EXPECT_FALSE(cloud::api::cloud_enabled(*app.state<cloud::api::Api>()));
  const auto lines = log->all();
  for (const char *name : {"notes.db", "knowledge.db"})
    EXPECT_THAT(lines, ::testing::Contains(
                           ::testing::HasSubstr(std::string(name) + " is not a regular file")));
  // The settings' line names its area once.
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("settings: could not read")));
  EXPECT_THAT(lines,
              ::testing::Not(::testing::Contains(::testing::HasSubstr("settings: settings:"))));
}

// Both members say true, and still the Cloud stays off: a member given twice makes the file
// unreadable, whichever value a parser would have picked.
TEST(SetupRoutine, AnUnreadableSettingsFileStartsWithTheCloudOff) {
  App app;
  write_file(app.roaming() / "settings.json", R"({"cloudEnabled": true, "cloudEnabled": true})");
  ASSERT_TRUE(app.start());
  EXPECT_FALSE(cloud::api::cloud_enabled(*app.state<cloud::api::Api>()));
  // The file must be unchanged to the last character, so that the user can still repair it.
  EXPECT_EQ(read_file(app.roaming() / "settings.json"),
            R"({"cloudEnabled": true, "cloudEnabled": true})");
}

TEST(SetupRoutine, PutsBackAKilledRunsMutedOutputAndTakesTheMicrophoneSettings) {
  auto audio = std::make_shared<platform::fake::FakeAudioSystem>();
  // One output and two inputs. The system's default input is the laptop's, so the "USB Mic" found
  // further down can only come from the settings.
  audio->set_outputs(
      {platform::fake::device("speakers", "Speakers", platform::DeviceTransport::Other, true)});
  audio->set_inputs(
      {platform::fake::device("usb", "USB Mic", platform::DeviceTransport::Other, false),
       platform::fake::device("int", "Laptop Mic", platform::DeviceTransport::BuiltIn, true)});
  // Leaves the output muted, as a run that was killed during a dictation would. The restore file
  // below names the same device by its id, after the word "mute" and a tab.
  ASSERT_TRUE(audio->set_output_muted("speakers", true));
  App app({.build_tray = {}, .audio = audio});
  write_file(app.roaming() / "media-restore.txt", "mute\tspeakers\n");
  write_file(app.roaming() / "settings.json",
             R"({"microphone": "USB Mic", "headsetMic": true, "dictationBuiltInMic": true})");
  ASSERT_TRUE(app.start());

  EXPECT_FALSE(audio->output("speakers").muted);
  // The file and the pending list are both empty of work now, so the next start does not unmute
  // the device a second time.
  EXPECT_FALSE(fs::exists(app.roaming() / "media-restore.txt"));
  EXPECT_TRUE(app.state<devices::system_audio::EndpointRestores>()->pending().empty());
  const auto mics = app.state<devices::mic_choice::MicPreferences>();
  ASSERT_TRUE(mics);
  EXPECT_EQ(mics->current_pick(), "USB Mic");
  EXPECT_TRUE(mics->headset_allowed());
  EXPECT_TRUE(mics->dictation_builtin());
  EXPECT_TRUE(app.state<recording::mic::NotesMicSlot>() &&
              app.state<recording::system_audio::SystemAudio>() &&
              app.state<dictation::DictationLive>() && app.state<recording::LiveNotes>());
  // The user's pick does not change the default flag, which goes on showing the system's choice.
  EXPECT_EQ(app.shell->invoke_from("main", "list_mics"),
            Json::parse(R"([{"name":"USB Mic","transport":"other","default":false},
                            {"name":"Laptop Mic","transport":"built_in","default":true}])"));
  EXPECT_EQ(app.shell->invoke_from("main", "capture_live"), Json(false));
}

// The dictate key's press reaches the controller's press signals before the press is sent.
TEST(SetupRoutine, TheDictateKeyMarksAPressPendingForTheController) {
  // Any earlier mark is taken away first. The signal is then read directly after the key function
  // returns, with no waiting, so the mark has to be made within that call.
  App app;
  ASSERT_TRUE(app.start());
  auto signals = app.state<dictation::PressSignals>();
  ASSERT_TRUE(signals);
  (void)signals->take_press_pending();
  EXPECT_TRUE(dictation::shortcuts::on_dictate_key(true));
  // Taking the signal also clears it, so it can be asked only once for each press.
  EXPECT_TRUE(signals->take_press_pending());
}

// A held gate keeps the voice shortcuts from dictation until the page opens its try-it step,
// or the gate is handed over.
TEST(SetupRoutine, AHeldShortcutGateLetsTheVoiceShortcutsThroughOnlyForTryIt) {
  // The gate opens in two ways. Opening the try-it step lets the shortcuts through for as long as
  // it is open; a hand-over lets them through although held is still true.
  App app;
  ASSERT_TRUE(app.start());
  auto gate = app.state<VoiceShortcutGate>();
  auto keys = app.state<dictation::shortcuts::VoiceShortcutKeys>();
  // allowed is a function stored in the state, and calling an empty one would throw, so it is
  // checked first.
  ASSERT_TRUE(gate && keys && keys->allowed);
  EXPECT_TRUE(keys->allowed());
  {
    // The block ends before allowed() is called, because that function has to look at the same
    // gate.
    std::lock_guard lock(gate->lock);
    gate->held = true;
  }
  EXPECT_FALSE(keys->allowed());
  ASSERT_TRUE(app.shell->invoke_from("main", "set_try_it", {{"open", true}}));
  EXPECT_TRUE(keys->allowed());
  ASSERT_TRUE(app.shell->invoke_from("main", "set_try_it", {{"open", false}}));
  // Closing the step brings the held state back; trying the shortcuts once does not open the gate
  // for good.
  EXPECT_FALSE(keys->allowed());
  {
    std::lock_guard lock(gate->lock);
    // Any place of hand-over will do for the test; held is left as it was.
    gate->handed_over_at = "try-dictation";
  }
  EXPECT_TRUE(keys->allowed());
}

// A dictation that could not be pasted is the voice bar's one unpasted text: the card's Copy
// takes it, and once the card is closed nothing is left to copy.
TEST(SetupRoutine, TheVoiceBarsCopyTakesWhatCouldNotBePastedUntilItsCardCloses) {
  if (std::getenv("DISPLAY") != nullptr) GTEST_SKIP() << "a display would take the paste";
  App app;
  ASSERT_TRUE(app.start());
  auto bar = app.state<dictation::VoiceBar>();
  ASSERT_TRUE(bar);
  // The cast is not checked at run time. It relies on the application's options holding the fake
  // clipboard here.
  auto clipboard =
      std::static_pointer_cast<platform::fake::FakeDesktopClipboard>(app.options.desktop.clipboard);
  // Without a display there are no key events, so the paste is offered in the bar instead.
  const auto not_pasted = [&](const char *text) {
    // Asks for a paste, then waits for its text to turn up as unpasted. The loop runs the event
    // loop itself, since nothing else does so under the headless shell, and gives up after 20
    // seconds.
    EXPECT_TRUE(app.shell->invoke_from("main", "paste_dictation", {{"text", text}}));
    for (const auto give_up = std::chrono::steady_clock::now() + 20s;
         !bar->unpasted_text() && std::chrono::steady_clock::now() < give_up;) {
      app.shell->run_pending(); // the bar's window is built on the event loop
      std::this_thread::sleep_for(5ms);
    }
    // Empty after a timeout, so the comparison in the caller fails and shows it.
    return bar->unpasted_text();
  };
  // The first text is copied while its card is open; the second has its card closed first.
  ASSERT_EQ(not_pasted("first words"), "first words");
  EXPECT_EQ(app.shell->invoke_from("voicebar", "copy_unpasted"), Json(true));
  EXPECT_EQ(clipboard->content(), platform::SavedClipboard{std::string("first words")});

  ASSERT_EQ(not_pasted("second words"), "second words");
  ASSERT_TRUE(app.shell->invoke_from("voicebar", "plugin:event|emit",
                                     {{"event", "voice-bar-unpasted-close"}}));
  EXPECT_EQ(app.shell->invoke_from("voicebar", "copy_unpasted"), Json(false));
  // Still the first text: neither the second paste nor the refused copy has touched the clipboard.
  EXPECT_EQ(clipboard->content(), platform::SavedClipboard{std::string("first words")});
}

// The voice bar's answer to a correction it asked about: only the bar's own window is heard,
// and Add puts the entry into the dictionary.
TEST(SetupRoutine, TheBarsAddStoresThePendingCorrection) {
  // The same answer is sent twice, from two windows. Only the sender differs, so the sender must
  // decide whether the word is stored.
  App app;
  ASSERT_TRUE(app.start());
  auto remembering = app.state<dictation::corrections::Remembering>();
  auto dictionary = app.state<engine::Dictionary>();
  ASSERT_TRUE(remembering && dictionary);
  {
    // The pending word is put in directly under its lock, in place of a correction noticed during
    // a dictation.
    std::lock_guard lock(remembering->pending_lock);
    remembering->pending = "OpenAI";
  }
  const Json answer = {{"event", "voice-bar-remember-answer"}, {"payload", true}};
  // Sending works from the main window as well; it is the answer that has no effect, as the empty
  // dictionary shows.
  ASSERT_TRUE(app.shell->invoke_from("main", "plugin:event|emit", answer));
  EXPECT_TRUE(engine::dictionary_words(*dictionary).empty());
  ASSERT_TRUE(app.shell->invoke_from("voicebar", "plugin:event|emit", answer));
  EXPECT_EQ(engine::dictionary_words(*dictionary), std::vector<std::string>{"OpenAI"});
}

// The recording's calls to the voice bar reach the dictation side's bar: a quick note asked for
// before the voice is ready shows "getting-ready" in the bar's window.
TEST(SetupRoutine, TheRecordingsVoiceBarStatesReachTheBar) {
  // Listens as the bar's own window, because the event must arrive there and not just on the main
  // page.
  App app;
  ASSERT_TRUE(app.start());
  auto listened =
      app.shell->invoke_from("voicebar", "plugin:event|listen", {{"event", "voice-bar"}});
  ASSERT_TRUE(listened) << listened.error().message;
  auto answer = app.shell->invoke_from("main", "toggle_quick_note",
                                       {{"otherLive", false}, {"localOnly", false}});
  ASSERT_TRUE(answer) << answer.error().message;
  // The request itself is turned away, as the voice is not ready yet; the bar is how the user
  // hears of it.
  EXPECT_EQ(*answer, Json("ignored"));
  // Searches all deliveries and not only the last, since other events may arrive before or after
  // this one.
  const auto shown = [&] {
    for (const auto &d : tessaly::testing::declared_deliveries(*app.shell))
      if (d.window == "voicebar" && d.event == "voice-bar" && d.payload == Json("getting-ready"))
        return true;
    return false;
  };
  // Building the window takes turns of the event loop, so the loop is run until the state shows up
  // or 20 seconds have gone by.
  for (const auto give_up = std::chrono::steady_clock::now() + 20s;
       !shown() && std::chrono::steady_clock::now() < give_up;) {
    app.shell->run_pending(); // the bar's window is built on the event loop
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(shown());
}

// The tray is built by a function from the options, replaced here by one that fails. Its message
// must come out of the start unchanged.
TEST(SetupRoutine, AFailingTrayEndsSetupWithItsError) {
  App app(
      {.build_tray = [](AppHost &) -> Status { return fail("no tray icon"); }, .audio = nullptr});
  const Status started = app.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "no tray icon");
  const auto steps = app.host->steps();
  ASSERT_FALSE(steps.empty());
  // A step is noted even if it then fails, and none follows it: the deep-link listener and all
  // later steps were not run.
  EXPECT_EQ(steps.back(), "tray");
}

// The step's name goes into the log only in a narrow form: a space becomes an underscore, and a
// capital letter, a letter outside ASCII or more than 32 characters turns it into "other". An
// empty name stays empty, which leaves two spaces in the line. A negative or fractional time, or a
// missing step, is an argument error.
TEST(StartupCommands, LogStartupWritesThePerformanceLine) {
  App app;
  ASSERT_TRUE(app.start());
  struct Case {
    Json args;
    std::optional<std::string> perf; // nullopt: an argument error
  } cases[] = {
      {{{"step", "first paint"}, {"ms", 812}}, "perf: launch_ui first_paint ui_ms=812 t_ms="},
      {{{"step", "First Paint"}, {"ms", 812}}, "perf: launch_ui other ui_ms=812 t_ms="},
      {{{"step", std::string(32, 'a')}, {"ms", 1}},
       "perf: launch_ui " + std::string(32, 'a') + " ui_ms=1 t_ms="},
      {{{"step", std::string(33, 'a')}, {"ms", 1}}, "perf: launch_ui other ui_ms=1 t_ms="},
      {{{"step", "naïve"}, {"ms", 1}}, "perf: launch_ui other ui_ms=1 t_ms="},
      {{{"step", ""}, {"ms", 0}}, "perf: launch_ui  ui_ms=0 t_ms="},
      {{{"step", "x"}, {"ms", -1}}, std::nullopt},
      {{{"step", "x"}, {"ms", 1.5}}, std::nullopt},
      {{{"ms", 1}}, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Each row has its own sink, taken away right after the call, so only lines written during
    // that call are counted.
    auto log = std::make_shared<CapturedLog>();
    auto previous = set_log_sink(log);
    const auto answer = app.shell->invoke_from("main", "log_startup", c.args);
    set_log_sink(previous);
    const auto lines = log->all();
    // A refused call must leave nothing in the log, not even a line with a replaced name.
    if (!c.perf) {
      EXPECT_FALSE(answer);
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, Json(nullptr));
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared, because the time after "t_ms=" differs from run to run.
    EXPECT_TRUE(lines[0].starts_with(*c.perf)) << lines[0];
  }
}

} // namespace
} // namespace tessaly::app
