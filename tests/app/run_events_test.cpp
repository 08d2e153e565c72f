// The run-event handler and the after-show work on the headless shell: the launch line and the
// after-show thread at Ready, an exit during a recording held once for the quit flow, the
// restart and the session's end that stop and save the recording first without asking, the
// orderly exit (an open question closed, outputs back, the user's clipboard kept, words reported
// within the bound while the cloud stalls, marker gone, the tray let go on the loop's thread), the
// crash report of a run that left its marker, and the notes left unfinished taken only after a slow
// opener is done.
#include "src/app/audio_purge.h"
#include "src/app/quit_flow.h"
#include "src/app/run_events.h"
#include "src/app/setup/after_show.h"
#include "src/app/states.h"
#include "src/app/tray_menu.h"
#include "src/cloud/api/api.h"
#include "src/cloud/auth/auth_state.h"
#include "src/cloud/auth/saved_sign_in.h"
#include "src/cloud/perf/launch_metrics.h"
#include "src/devices/output_endpoints.h"
#include "src/dictation/base/events.h"
#include "src/dictation/controller/dictation_states.h"
#include "src/dictation/controller/media_mute.h"
#include "src/dictation/controller/start.h"
#include "src/platform/fake/fake_audio.h"
#include "src/platform/fake/fake_clipboard.h"
#include "src/platform/fake/fake_credential_store.h"
#include "src/platform/fake/fake_dialogs.h"
#include "src/recording/audio_store/audio_store.h"
#include "src/recording/controller/live_notes.h"
#include "src/recording/controller/messages.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/schema.h"
#include "tests/app/app_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_speech.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

namespace tessaly::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessaly::testing::read_file;
using tessaly::testing::ScopedDataFolders;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;

// A shell whose setup registers only what the test gives, with the real run-event handler.
struct Handled {
  explicit Handled(RunEventOptions options = {}) {
    fs::create_directories(*roaming_data_dir());
    auto context = build_context_on_big_stack(shell::embedded_front_end());
    EXPECT_TRUE(context);
    auto builder = make_shell_builder(make_command_handler(host));
    builder.setup = [this](shell::Shell &s) {
      host->bind(s);
      return Status{};
    };
    shell.emplace(std::move(builder), std::move(*context));
    handler = make_run_event_handler(host, std::move(options));
  }
  ~Handled() {
    if (host) host->unbind();
  }
  void start() { ASSERT_TRUE(shell->start(handler)); }
  template <class T> std::shared_ptr<T> add(std::shared_ptr<T> state) {
    host->states().manage(state);
    return state;
  }
  void recording(std::int64_t id) {
    auto live = host->states().try_state<recording::LiveNotes>();
    std::lock_guard lock(live->lock);
    live->ids = {id};
  }
  void caught_up() {
    auto live = host->states().try_state<recording::LiveNotes>();
    std::lock_guard lock(live->lock);
    live->ids.clear();
  }
  // The quit flow as setup wires it, over scripted dialogs.
  std::shared_ptr<platform::fake::FakeDialogs> quit_flow_with_dialogs() {
    auto dialogs = std::make_shared<platform::fake::FakeDialogs>();
    add(std::shared_ptr<platform::Dialogs>(dialogs));
    auto quit = add(std::make_shared<QuitFlow>());
    quit->run = [host = host.get(), quit = quit.get()] {
      quit_flow(*host, quit->own_exit, {.stop_reply_wait = 5s, .catch_up_wait = 5s, .poll = 5ms},
                quit->stop.get_token());
      quit->running = false;
    };
    return dialogs;
  }
  // Runs the loop's tasks until `done` (at most 10 s of real time).
  bool pump_until(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      shell->run_pending();
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }

  TempDir root;
  ScopedDataFolders folders{root.path()};
  std::shared_ptr<AppHost> host = std::make_shared<AppHost>();
  std::optional<shell::HeadlessShell> shell;
  shell::RunEventHandler handler;
};

TEST(RunEvents, AnExitDuringARecordingIsHeldOnceForTheQuitFlow) {
  Handled app;
  app.add(std::make_shared<recording::LiveNotes>());
  auto quit = app.add(std::make_shared<QuitFlow>());
  std::promise<void> flow_started;
  std::atomic<int> flows{0};
  quit->run = [&] {
    if (++flows == 1) flow_started.set_value();
  };
  app.start();

  app.shell->request_exit(0); // no recording: the exit goes ahead
  EXPECT_EQ(app.shell->exit_code(), 0);

  Handled during;
  during.add(std::make_shared<recording::LiveNotes>());
  auto held = during.add(std::make_shared<QuitFlow>());
  held->run = quit->run;
  during.start();
  during.recording(7);
  during.shell->request_exit(0);
  during.shell->request_exit(0); // a second Quit while the dialog is open
  flow_started.get_future().wait();
  EXPECT_FALSE(during.shell->exit_code());
  EXPECT_EQ(flows, 1);

  // The quit flow's own exit after "Stop and save" goes through, recording listed or not.
  held->own_exit = true;
  during.shell->request_exit(0);
  EXPECT_EQ(during.shell->exit_code(), 0);
}

TEST(RunEvents, ARestartDuringARecordingStopsAndSavesItFirst) {
  Handled app;
  app.add(std::make_shared<recording::LiveNotes>());
  app.add(std::make_shared<QuitFlow>());
  auto [tx, rx] = make_channel<recording::NotesMsg>();
  app.add(std::make_shared<recording::NotesTx>(recording::NotesTx{tx}));
  app.start();
  app.recording(7);

  app.shell->request_exit(kRestartExitCode);
  EXPECT_FALSE(app.shell->exit_code()); // not before the recording is saved
  auto message = rx.recv_for(10s);
  ASSERT_TRUE(message);
  auto *stop = std::get_if<recording::notes_msg::Stop>(&*message);
  ASSERT_NE(stop, nullptr);
  (void)stop->reply.send(std::int64_t{1}); // the controller has stopped and saved it
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!app.shell->exit_code() && std::chrono::steady_clock::now() < deadline)
    app.shell->run_pending();
  EXPECT_EQ(app.shell->exit_code(), kRestartExitCode);
}

// Signals end the session (logout, shutdown): nobody answers a question then, also one already
// open, so the recording is stopped and saved without one, and the application exits once it
// has caught up or the bound has passed.
TEST(RunEvents, TheSessionsEndStopsAndSavesTheRecordingWithoutAskingThenExits) {
  struct Case {
    const char *name;
    bool question_open; // the user had asked to quit and the question is still on screen
    bool catches_up;
  } cases[] = {{"no question", false, true},
               {"question open", true, true},
               {"never catches up", false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Handled app({.session_end_save_bound = 300ms, .catch_up_poll = 5ms});
    app.add(std::make_shared<recording::LiveNotes>());
    auto dialogs = app.quit_flow_with_dialogs();
    auto [tx, rx] = make_channel<recording::NotesMsg>();
    app.add(std::make_shared<recording::NotesTx>(recording::NotesTx{tx}));
    app.start();
    app.recording(7);
    if (c.question_open) {
      dialogs->hold();
      app.shell->request_exit(0);
      dialogs->wait_for_questions(1);
    }

    app.shell->end_session();
    EXPECT_FALSE(app.shell->exit_code()); // not before the recording is saved
    auto message = rx.recv_for(10s);
    ASSERT_TRUE(message);
    auto *stop = std::get_if<recording::notes_msg::Stop>(&*message);
    ASSERT_NE(stop, nullptr);
    (void)stop->reply.send(std::int64_t{7});
    if (c.catches_up) app.caught_up();
    EXPECT_TRUE(app.pump_until([&] { return app.shell->exit_code().has_value(); }));
    EXPECT_EQ(app.shell->exit_code(), 0);
    EXPECT_EQ(dialogs->asked().size(), c.question_open ? 1u : 0u);
    // The quit flow whose question was open has ended; no second Stop was sent.
    EXPECT_TRUE(app.pump_until([&] { return !app.host->states().state<QuitFlow>().running; }));
    EXPECT_FALSE(rx.recv_for(0ms));
    dialogs->release();
  }
}

// The recording ended while the quit question was on screen, and the next Quit went ahead: the
// question goes with the application, and so does the flow that asked it.
TEST(RunEvents, TheExitClosesAQuestionStillOpen) {
  Handled app;
  app.add(std::make_shared<recording::LiveNotes>());
  auto dialogs = app.quit_flow_with_dialogs();
  app.start();
  app.recording(7);
  dialogs->hold(); // the user does not answer
  app.shell->request_exit(0);
  dialogs->wait_for_questions(1);
  app.caught_up();
  app.shell->request_exit(0);
  ASSERT_EQ(app.shell->exit_code(), 0);

  app.shell->exit();
  const bool flow_ended =
      app.pump_until([&] { return !app.host->states().state<QuitFlow>().running; });
  dialogs->release(); // so that a failing run still ends
  EXPECT_TRUE(flow_ended);
}

// The tray's GTK objects go on the loop's thread at Exit, even when another thread (the
// recording's, updating the meeting item) still holds the tray's state as the states go.
TEST(RunEvents, TheTrayGoesOnTheLoopThreadWhoeverLetsGoOfItsStateLast) {
  struct NotingTray final : platform::Tray {
    explicit NotingTray(std::promise<std::thread::id> &gone) : gone(gone) {}
    ~NotingTray() override { gone.set_value(std::this_thread::get_id()); }
    Status set_menu(std::vector<platform::TrayMenuItem>) override { return {}; }
    Status update_item(const platform::TrayMenuItem &) override { return {}; }
    Status set_visible(bool) override { return {}; }
    bool visible() const override { return true; }
    bool in_panel() const override { return true; }
    Status set_shade(platform::TrayShade) override { return {}; }
    std::promise<std::thread::id> &gone;
  };
  std::promise<std::thread::id> gone;
  auto destroyed_on = gone.get_future();
  {
    Handled app;
    app.add(std::make_shared<cloud::api::Api>(*cloud::api::new_api()));
    app.start();
    ASSERT_TRUE(build_tray(
        *app.host,
        [&](platform::TrayShade, platform::TrayEvents) -> Result<std::shared_ptr<platform::Tray>> {
          return std::make_shared<NotingTray>(gone);
        },
        [](platform::ColorScheme) { return platform::TrayShade::White; }));
    std::promise<void> states_gone;
    std::thread recording([state = app.host->states().try_state<TrayState>(),
                           wait = states_gone.get_future()]() mutable { wait.wait(); });
    // As the desktop start-up ends: the loop's Exit, then the shell, then the handle.
    app.shell->exit();
    app.host->unbind();
    app.shell.reset();
    app.handler = {};
    ASSERT_EQ(app.host.use_count(), 1);
    app.host.reset();
    states_gone.set_value();
    recording.join();
  }
  ASSERT_EQ(destroyed_on.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(destroyed_on.get(), std::this_thread::get_id());
}

TEST(RunEvents, AnOrderlyExitPutsTheSoundBackReportsWithinTheBoundAndRemovesTheMarker) {
  tessaly::testing::TestHttpServer cloud;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  cloud.handle("POST", "/v1/usage/words", [released](const tessaly::testing::RecordedRequest &) {
    released.wait(); // the cloud stalls until the test is over
    return tessaly::testing::ScriptedReply{};
  });
  auto api = std::make_shared<cloud::api::Api>(*cloud::api::new_api_at(cloud.base_url(), ""));
  api->access_token = [] { return Result<std::string, cloud::api::TokenUnavailable>("token"); };

  Handled app({.word_report_bound = 200ms});
  auto audio = std::make_shared<platform::fake::FakeAudioSystem>();
  audio->set_outputs(
      {platform::fake::device("spk", "Speakers", platform::DeviceTransport::Other, true),
       platform::fake::device("hdmi", "HDMI", platform::DeviceTransport::Other, false)});
  auto outputs = app.add(std::make_shared<devices::system_audio::EndpointRestores>(
      audio, *roaming_data_dir() / "media-restore.txt"));
  ASSERT_TRUE(outputs->mute_output("spk"));
  ASSERT_TRUE(audio->set_output_volume("hdmi", 0.6f));
  ASSERT_TRUE(outputs->turn_down_output("hdmi"));
  auto answered = std::make_shared<std::atomic<bool>>(false); // the report outlives the test
  app.add(std::make_shared<dictation::WordCountReport>(dictation::WordCountReport{[api, answered] {
    (void)cloud::api::send_api_request(*api, {.method = cloud::api::HttpMethod::Post,
                                              .path = "/v1/usage/words",
                                              .body = Json{{"wordsCounted", 12}}});
    *answered = true;
  }}));
  auto clipboard = std::make_shared<platform::fake::FakeDesktopClipboard>();
  app.add(std::shared_ptr<platform::Clipboard>(clipboard));
  write_file(*roaming_data_dir() / "running", "parakeet");
  app.start();

  app.shell->exit();
  EXPECT_EQ(clipboard->kept_after_exit(), 1);
  EXPECT_FALSE(*answered); // the exit did not wait for the stalled cloud
  EXPECT_EQ(cloud.requests().size(), 1u);
  EXPECT_FALSE(audio->output("spk").muted);
  EXPECT_FLOAT_EQ(audio->output("hdmi").volume, 0.6f);
  EXPECT_TRUE(outputs->pending().empty());
  EXPECT_FALSE(fs::exists(*roaming_data_dir() / "running"));
  release.set_value();
}

// Quitting while a held dictation keeps the speakers muted: the press ends first and gives them
// back, and the controller is gone before the exit goes on, so nothing mutes them again.
TEST(RunEvents, AnExitDuringADictationEndsThePressBeforeTheSoundIsPutBack) {
  Handled app({.dictation_stop_bound = 20s}); // a bound, not a timing: a loaded machine is slow
  auto audio = std::make_shared<platform::fake::FakeAudioSystem>();
  audio->set_outputs(
      {platform::fake::device("spk", "Speakers", platform::DeviceTransport::Other, true)});
  const auto marker = *roaming_data_dir() / "media-restore.txt";
  auto restores = app.add(std::make_shared<devices::system_audio::EndpointRestores>(audio, marker));
  auto [tx, rx] = make_channel<dictation::DictationEvent>();
  auto live = std::make_shared<std::atomic<bool>>(false);
  dictation::ControllerDeps deps;
  auto model = std::make_shared<tessaly::testing::ScriptedSpeechModel>();
  deps.load_model = [model](engine::Engine)
      -> tl::expected<std::shared_ptr<recognition::SpeechModel>, engine::TranscribeError> {
    return model;
  };
  deps.open_mic = [](std::string_view) {
    return std::optional<devices::mic_choice::DictationMic>(
        devices::mic_choice::DictationMic{.stream = nullptr,
                                          .name = "Desk mic",
                                          .devices = {},
                                          .failed = std::make_shared<std::atomic<bool>>(false),
                                          .rate = 48000,
                                          .transport = devices::mic_choice::MicTransport::BuiltIn});
  };
  deps.media = std::make_shared<dictation::MediaMute>(audio, restores, [] { return false; });
  deps.live = live;
  auto runtime = app.add(std::make_shared<dictation::DictationRuntime>());
  dictation::start_controller(*runtime, std::move(deps), std::move(rx));
  app.start();
  namespace ev = dictation::dictation_event;
  for (dictation::DictationEvent e :
       {dictation::DictationEvent(ev::SetCues{.mute_media = true}),
        dictation::DictationEvent(ev::VoiceReady{0}), dictation::DictationEvent(ev::AuthChanged{}),
        dictation::DictationEvent(ev::ShortcutDown{})})
    (void)tx.send(std::move(e));
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!audio->output("spk").muted && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(audio->output("spk").muted);
  ASSERT_TRUE(*live);

  tessaly::testing::LogCapture log;
  app.shell->exit();
  EXPECT_FALSE(*live) << "the press was still live after the exit";
  EXPECT_TRUE(log.contains(", quit)"));
  EXPECT_FALSE(audio->output("spk").muted);
  EXPECT_TRUE(restores->pending().empty());
  EXPECT_FALSE(fs::exists(marker));
}

TEST(RunEvents, AMarkerLeftBehindIsReportedAsACrashAtTheNextLaunch) {
  std::string left;
  {
    testing::App first;
    ASSERT_TRUE(first.start());
    left = read_file(first.roaming() / "running");
    EXPECT_EQ(left, "parakeet");
    EXPECT_EQ(first.shell->invoke_from("main", "take_launch_metrics"), Json::array());
  }
  // The run is killed: nothing removes its marker. The next launch reports it.
  testing::App next;
  write_file(next.roaming() / "running", left);
  ASSERT_TRUE(next.start());
  const auto events = next.shell->invoke_from("main", "take_launch_metrics");
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0]["name"], "crash");
  EXPECT_EQ((*events)[0]["props"]["engine"], "parakeet");
  EXPECT_EQ(next.shell->invoke_from("main", "take_launch_metrics"), Json::array());
  EXPECT_EQ(read_file(next.roaming() / "running"), "parakeet");
}

TEST(RunEvents, AnOrderlyEndRemovesTheMarker) {
  testing::App app;
  app.run_handler = make_run_event_handler(app.host);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(fs::exists(app.roaming() / "running"));
  app.shell->exit();
  EXPECT_FALSE(fs::exists(app.roaming() / "running"));
}

// The window's own Quit, for desktops whose panel shows no tray menu: the same end as the tray's
// Quit, so a meeting being recorded is asked about before anything ends.
TEST(RunEvents, TheWindowsQuitEndsTheAppAsTheTraysDoesAndAsksFirstDuringARecording) {
  testing::App during;
  during.run_handler = make_run_event_handler(during.host);
  ASSERT_TRUE(during.start());
  std::promise<void> asked;
  during.state<QuitFlow>()->run = [&] { asked.set_value(); };
  {
    auto live = during.state<recording::LiveNotes>();
    std::lock_guard lock(live->lock);
    live->ids = {7};
  }
  EXPECT_EQ(during.shell->invoke_from("main", "quit_app"), Json(nullptr));
  asked.get_future().wait();
  EXPECT_FALSE(during.shell->exit_code()) << "held for the question";
  during.state<QuitFlow>()->running = false;
  during.stop();

  testing::App idle;
  idle.run_handler = make_run_event_handler(idle.host);
  ASSERT_TRUE(idle.start());
  EXPECT_EQ(idle.shell->invoke_from("main", "quit_app"), Json(nullptr));
  EXPECT_EQ(idle.shell->exit_code(), 0);
}

TEST(AfterShow, StartUpPurgesWeekOldAudioAndTheOldDiarizeFolder) {
  testing::App app;
  tessaly::testing::LogCapture log;
  app.run_handler = make_run_event_handler(app.host);
  const fs::path audio = app.local() / "audio";
  fs::create_directories(audio);
  write_file(audio / "old.opus", "x");
  write_file(audio / "recent.opus", "x");
  const auto now = AudioClock::now();
  fs::last_write_time(audio / "old.opus", now - 8 * 24h);
  fs::last_write_time(audio / "recent.opus", now - 6 * 24h);
  fs::create_directories(app.local() / "diarize" / "cache");
  write_file(app.local() / "diarize" / "cache" / "x.bin", "x");
  ASSERT_TRUE(app.start());
  app.stop(); // joins the after-show work
  EXPECT_FALSE(fs::exists(audio / "old.opus"));
  EXPECT_TRUE(fs::exists(audio / "recent.opus"));
  EXPECT_FALSE(fs::exists(app.local() / "diarize"));
  const auto messages = log.messages();
  EXPECT_EQ(std::count_if(
                messages.begin(), messages.end(),
                [](const std::string &m) { return m.starts_with("perf: launch_window_shown"); }),
            1);
}

// Releases the slow opener once the after-show work has reached its audio purge: a
// subfolder that cannot be deleted as a file makes the purge's warning the signal.
class ReleaseOnPurge : public LogSink {
public:
  explicit ReleaseOnPurge(std::promise<void> &release) : release_(release) {}
  void write(const LogRecord &record) override {
    if (std::string_view(record.message).starts_with("audio: could not delete") &&
        !released_.exchange(true))
      release_.set_value();
  }

private:
  std::promise<void> &release_;
  std::atomic<bool> released_{false};
};

TEST(AfterShow, NotesLeftUnfinishedAreFinishedInOrderEvenAfterASlowMigration) {
  Handled app;
  const fs::path file = *local_data_dir() / "notes.db";
  fs::create_directories(file.parent_path());
  store::NoteId first = 0, second = 0;
  {
    auto db = db::Connection::open(file.string(), db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db);
    ASSERT_TRUE(store::migrate_notes_schema(*db, 16));
    first = *store::insert_note(*db, "Planning", 1000);
    ASSERT_TRUE(store::update_note_status(*db, first, "processing"));
    second = *store::insert_note(*db, "Standup", 2000);
    ASSERT_TRUE(store::update_note_status(*db, second, "processing"));
  }
  auto audio = std::make_shared<recording::audio_store::AudioStore>();
  audio->folder = *local_data_dir() / "audio";
  fs::create_directories(audio->folder / "old");
  fs::last_write_time(audio->folder / "old", AudioClock::now() - 30 * 24h);
  app.add(audio);

  auto unfinished = app.add(std::make_shared<UnfinishedNotes>());
  auto notes = app.add(std::make_shared<NotesStore>(*store::open_in_memory_notes_db()));
  std::promise<void> release;
  auto migrated = release.get_future().share();
  const OpenInto notes_open = open_notes_into(unfinished, audio->folder);
  StoreOpener opener = hand_off_store(
      "notes", file, notes, [&notes_open, migrated](db::Connection &slot, const std::string &path) {
        migrated.wait(); // the migration outlasts the after-show work's first steps
        return notes_open(slot, path);
      });

  std::vector<std::int64_t> finished;
  auto previous = set_log_sink(std::make_shared<ReleaseOnPurge>(release));
  run_after_show_work(*app.host, {.finish_note = [&](std::int64_t id) { finished.push_back(id); }});
  set_log_sink(previous);
  opener.thread.join();
  EXPECT_EQ(finished, (std::vector<std::int64_t>{first, second}));
  std::lock_guard lock(unfinished->lock);
  EXPECT_TRUE(unfinished->ids.empty());
}

TEST(AfterShow, DataFoldersThatCannotBeResolvedAreLoggedAndTheRestWaits) {
  Handled app;
  auto audio = app.add(std::make_shared<recording::audio_store::AudioStore>());
  audio->folder = *local_data_dir() / "audio";
  fs::create_directories(audio->folder);
  write_file(audio->folder / "old.opus", "x");
  fs::last_write_time(audio->folder / "old.opus", AudioClock::now() - 30 * 24h);
  std::vector<std::int64_t> finished;
  auto unfinished = app.add(std::make_shared<UnfinishedNotes>());
  unfinished->ids = {3};
  app.add(std::make_shared<NotesStore>(*store::open_in_memory_notes_db()));
  tessaly::testing::LogCapture log;
  {
    tessaly::testing::ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
    tessaly::testing::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
    tessaly::testing::ScopedEnv no_home("HOME", std::nullopt);
    run_after_show_work(*app.host,
                        {.finish_note = [&](std::int64_t id) { finished.push_back(id); }});
  }
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("startup: the data folders could not be resolved"));
  EXPECT_TRUE(finished.empty());
  EXPECT_TRUE(fs::exists(audio->folder / "old.opus"));
}

TEST(AfterShow, TheSavedSignInIsReadThenTheDictationControllerIsTold) {
  for (const bool controller_gone : {false, true}) {
    SCOPED_TRACE(controller_gone ? "controller gone" : "controller running");
    Handled app;
    app.add(cloud::auth::new_auth_state(
        *local_data_dir(),
        cloud::auth::credential_manager_store(
            std::make_shared<platform::fake::FakeCredentialStore>()),
        cloud::auth::IdentityConfig{.endpoint = "http://127.0.0.1:1",
                                    .hosted_base = "http://127.0.0.1:1",
                                    .client_id = "abcdefghij0123456789klmno",
                                    .redirect_uri = "https://web.example/in"}));
    auto [tx, rx] = make_channel<dictation::DictationEvent>();
    app.add(std::make_shared<dictation::DictationTx>(dictation::DictationTx{tx}));
    if (controller_gone) rx = {};
    run_after_show_work(*app.host);
    if (controller_gone) continue; // the loader ends without an error
    const auto told = rx.recv_for(10s);
    ASSERT_TRUE(told);
    EXPECT_TRUE(std::holds_alternative<dictation::dictation_event::AuthChanged>(*told));
  }
}

} // namespace
} // namespace tessaly::app
