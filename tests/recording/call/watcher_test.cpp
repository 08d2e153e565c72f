// The call watcher: its decision over explicit instants, the microphone users the sound system
// gives, one look through fake desktop services, and the thread fed through its channel.
#include "src/recording/call/watcher.h"

#include "src/platform/fake/fake_audio.h"
#include "src/platform/fake/fake_desktop_windows.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

namespace tessaly::testing {
namespace {

using namespace std::chrono_literals;
using recording::call::CallChange;
using recording::call::MicUser;
using Kind = CallChange::Kind;

// Differs from the ids of the other programs in the tables, so a match with this process happens
// only where a case asks for it.
constexpr std::uint32_t kOwnPid = 4242;

CallChange detected(std::string app) {
  return {Kind::Detected, std::move(app)};
}
// An end names no application. The scenarios compare the application as well as the kind, so an
// end that carried one would fail.
const CallChange kEnded{Kind::Ended, {}};
const CallChange kNone{};

// These are program names as the system gives them, while the expected changes carry display
// names: "teams-for-linux" has to come out as "Microsoft Teams".
const MicUser kZoomMic{"zoom", 100};
const MicUser kChromeMic{"chrome", 200};
const MicUser kTeamsMic{"teams-for-linux", 300};

// One look at the desktop: the state going in and the change that must come out. The time counts
// from the scenario's start, not from the tick before.
struct Tick {
  bool recording = false;
  std::vector<std::string> running;
  std::vector<MicUser> users;
  std::chrono::seconds at{};
  CallChange expected;
};

// The ticks of a scenario share one watch, so they build on each other and their order matters.
struct Scenario {
  const char *name;
  std::vector<Tick> ticks;
  // One scenario sets this to an empty text. Every name contains the empty text, so a plain search
  // for it would take all microphone users for this program and hide every call.
  std::string own_executable = "tessaly";
};

TEST(CallDetection, DecidesEachTickFromTheRunningProgramsAndTheMicrophone) {
  // Chrome comes first among the microphone users of that scenario and Zoom first among the
  // running programs; Zoom must win because it is in the meeting table, not because of its place
  // among the users.
  const std::vector<std::string> zoom_and_chrome{"zoom", "chrome", "bash"};
  // In the 59 s scenario Zoom is last heard at 5 s: 64 s is 59 s later and still the same call, 65
  // s is the full 60 s and ends it. Being heard at 70 s tells nothing, because a recording without
  // a call starts none, and at 75 s the recording is over and Zoom is detected again. Outside a
  // recording there is no such delay: the first look without the microphone ends the call.
  const std::vector<Scenario> scenarios = {
      {"zoom on the microphone is a call, told once",
       {{false, {"zoom"}, {kZoomMic}, 0s, detected("Zoom")},
        {false, {"zoom"}, {kZoomMic}, 5s, kNone}}},
      {"teams on the microphone is a call",
       {{false, {"teams-for-linux"}, {kTeamsMic}, 0s, detected("Microsoft Teams")}}},
      {"a browser on the microphone is a call in the browser",
       {{false, {"chrome"}, {kChromeMic}, 0s, detected("Google Chrome")}}},
      {"the meeting table wins over the browsers",
       {{false, zoom_and_chrome, {kChromeMic, kZoomMic}, 0s, detected("Zoom")}}},
      {"zoom running without the microphone is no call",
       {{false, {"zoom"}, {}, 0s, kNone}, {false, {"zoom"}, {kChromeMic}, 5s, kNone}}},
      {"zoom leaving the microphone outside a recording ends the call",
       {{false, {"zoom"}, {kZoomMic}, 0s, detected("Zoom")},
        {false, {"zoom"}, {}, 5s, kEnded},
        {false, {"zoom"}, {}, 10s, kNone}}},
      {"another application's call replaces the first without an end",
       {{false, {"zoom"}, {kZoomMic}, 0s, detected("Zoom")},
        {false, {"chrome"}, {kChromeMic}, 5s, detected("Google Chrome")}}},
      {"a user named like this program is never a call",
       {{false, {"chrome"}, {{"tessaly-helper", 77}}, 0s, kNone}}},
      {"this program's own process is never a call",
       {{false, {"chrome"}, {{"chrome", kOwnPid}}, 0s, kNone}}},
      {"an unknown own name does not hide every call",
       {{false, {"zoom"}, {kZoomMic}, 0s, detected("Zoom")}},
       ""},
      {"a recording's call survives 59 s off the microphone and ends at 60 s",
       {{false, {"zoom"}, {kZoomMic}, 0s, detected("Zoom")},
        {true, {"zoom"}, {kZoomMic}, 5s, kNone},
        {true, {"zoom"}, {}, 30s, kNone},
        {true, {"zoom"}, {}, 64s, kNone},
        {true, {"zoom"}, {}, 65s, kEnded},
        {true, {"zoom"}, {kZoomMic}, 70s, kNone},
        {false, {"zoom"}, {kZoomMic}, 75s, detected("Zoom")}}},
      {"being heard again restarts the 60 s",
       {{false, {"zoom"}, {kZoomMic}, 0s, detected("Zoom")},
        {true, {"zoom"}, {}, 5s, kNone},
        {true, {"zoom"}, {kZoomMic}, 50s, kNone},
        {true, {"zoom"}, {}, 109s, kNone},
        {true, {"zoom"}, {}, 110s, kEnded}}},
      {"the call application quitting ends a recording's call at once",
       {{false, {"zoom"}, {kZoomMic}, 0s, detected("Zoom")},
        {true, {"zoom"}, {kZoomMic}, 5s, kNone},
        {true, {"bash"}, {}, 10s, kEnded}}},
      {"a recording begun without a call sees none until it stops",
       {{true, {"zoom"}, {kZoomMic}, 0s, kNone},
        {true, {"zoom"}, {kZoomMic}, 5s, kNone},
        {false, {"zoom"}, {kZoomMic}, 10s, detected("Zoom")}}},
  };
  for (const auto &scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // Made anew for each scenario, so a call left open by one cannot change the first tick of the
    // next.
    recording::call::CallWatch watch;
    watch.own_executable = scenario.own_executable;
    watch.own_pid = kOwnPid;
    // All instants are counted from a fixed point and handed in, so a minute passes without
    // waiting.
    const recording::call::WatchClock::time_point start{};
    for (std::size_t i = 0; i < scenario.ticks.size(); ++i) {
      const Tick &tick = scenario.ticks[i];
      // The recording state is noted before the decision for the same instant, because the
      // decision depends on it: with Zoom on the microphone, a recording that has just stopped is
      // what allows a call to be detected in that very tick.
      recording::call::note_recording(watch, tick.recording, start + tick.at);
      const CallChange change =
          recording::call::detect_call_change(watch, tick.running, tick.users, start + tick.at);
      EXPECT_EQ(change.kind, tick.expected.kind) << "tick " << i;
      EXPECT_EQ(change.app, tick.expected.app) << "tick " << i;
    }
  }
}

// Builds a capture stream. With loopback set it captures what the machine plays, which does not
// make its program a microphone user.
platform::RecordingApp stream(std::string name, std::string binary, std::uint32_t pid,
                              bool loopback = false) {
  platform::RecordingApp app;
  app.name = std::move(name);
  app.binary = std::move(binary);
  app.pid = pid;
  app.from_loopback = loopback;
  return app;
}

TEST(CallDetection, MicrophoneUsersComeFromTheCaptureStreamsOfRunningPrograms) {
  // The binary is preferred to the stream's name, so "ZOOM VoiceEngine" is reported as "zoom". A
  // stream without a process id cannot be checked against the running programs and is kept,
  // whereas an id that is given but not running, 999, drops the stream. The last stream belongs to
  // a running process but has no text to match, so it is dropped too.
  const std::vector<platform::RecordingApp> streams = {
      stream("ZOOM VoiceEngine", "zoom", 100),
      stream("Chromium", "", 200), // no binary: the name
      stream("pavucontrol", "pavucontrol", 300, true),
      stream("gone", "gone", 999),         // not running
      stream("pw-record", "pw-record", 0), // no id given
      stream("", "", 100),                 // nothing to match
  };
  const std::vector<platform::ProcessEntry> running = {
      {"zoom", 100}, {"chromium", 200}, {"pavucontrol", 300}};
  const auto users = recording::call::microphone_users(streams, running);
  // Asserted because the lines below index the result: three of the six streams remain, in their
  // given order.
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0].name, "zoom");
  EXPECT_EQ(users[0].pid, 100u);
  EXPECT_EQ(users[1].name, "Chromium");
  EXPECT_EQ(users[2].name, "pw-record");
  EXPECT_EQ(users[2].pid, 0u);
}

TEST(CallDetection, OnlyAStoredFalseKeepsTheRecordingGoingWhenTheCallEnds) {
  EXPECT_TRUE(recording::call::stop_on_call_end(std::nullopt));
  EXPECT_TRUE(recording::call::stop_on_call_end(Json(true)));
  EXPECT_FALSE(recording::call::stop_on_call_end(Json(false)));
  // The text "false", the number 0 and null resemble a false but are not the boolean, so the
  // recording is still stopped.
  for (const Json &odd : {Json("false"), Json(0), Json(nullptr), Json::object()})
    EXPECT_TRUE(recording::call::stop_on_call_end(odd)) << odd.dump();
}

// Counts how often the process table is read.
class CountedProcesses final : public platform::ProcessTable {
public:
  std::vector<platform::ProcessEntry> list() override {
    ++reads;
    return table.list();
  }
  platform::fake::FakeProcessTable table;
  // Not guarded by a lock, so a test that runs the watcher's thread reads it after stopping the
  // watcher.
  int reads = 0;
};

// One look at a time through fake desktop services, with everything the look tells recorded.
struct WatchFixture {
  // The callbacks hold a pointer to this fixture, so it has to outlive a watcher started from its
  // inputs. The tests declare the watcher after the fixture, which destroys it first. State,
  // processes and audio are shared with the inputs, so what a test changes later is seen by the
  // next look.
  WatchFixture() {
    inputs.state = state;
    inputs.processes = processes;
    inputs.audio = audio;
    inputs.recording_active = [this] { return recording; };
    // Runs on the watcher's thread in the thread tests, while the test reads the same list; hence
    // the lock, and the wake-up for wait_for_events.
    inputs.emit = [this](std::string_view event, const Json &payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(event, payload);
      changed.notify_all();
    };
    inputs.stop_setting = [this] { return setting; };
    inputs.call_ended = [this] { ++call_ended; };
    inputs.hide_banner = [this] { ++banner_hidden; };
    inputs.now = [this] { return now; };
    // These two serve the tests that call tick themselves. A watcher with its own thread gets its
    // identity through the inputs instead.
    watch.own_executable = "tessaly";
    watch.own_pid = kOwnPid;
  }
  // Switching off removes the stream but leaves Zoom running, so a test can tell leaving the
  // microphone from quitting. The process table is set first: with a thread running, the opening
  // stream alone can bring a look, which must already find Zoom.
  void zoom_on_the_microphone(bool on) {
    processes->table.set({{"zoom", 100}, {"bash", 1}});
    audio->set_recording_apps(
        on ? std::vector<platform::RecordingApp>{stream("ZOOM VoiceEngine", "zoom", 100)}
           : std::vector<platform::RecordingApp>{});
  }
  // The clock moves before the look, so tick(59s) looks 59 seconds after the look before it.
  void tick(std::chrono::seconds later = 5s) {
    now += later;
    recording::call::call_watch_tick(watch, inputs);
  }
  // Hands over the events and empties the list in one locked step, so a later check sees just what
  // came since.
  std::vector<std::pair<std::string, Json>> taken_events() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  // The 30 s are a limit for failure, not a delay: the wait ends as soon as enough events are
  // there, and at once if they came before the call.
  bool wait_for_events(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return events.size() >= count; });
  }

  std::shared_ptr<recording::call::CallState> state =
      std::make_shared<recording::call::CallState>();
  std::shared_ptr<CountedProcesses> processes = std::make_shared<CountedProcesses>();
  std::shared_ptr<platform::fake::FakeAudioSystem> audio =
      std::make_shared<platform::fake::FakeAudioSystem>();
  bool recording = false;
  std::optional<Json> setting;
  int call_ended = 0;
  int banner_hidden = 0;
  recording::call::WatchClock::time_point now{};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Json>> events;
  recording::call::CallWatchInputs inputs;
  recording::call::CallWatch watch;
};

TEST(CallWatcher, TellsTheStartAndTheEndOfACallAndKeepsTheCallStateWithThem) {
  WatchFixture f;
  LogCapture log;
  f.zoom_on_the_microphone(true);
  f.tick();
  auto events = f.taken_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "notes-call-detected");
  EXPECT_EQ(events[0].second, Json("Zoom"));
  EXPECT_TRUE(f.state->active.load());
  EXPECT_EQ(f.state->current_app(), "Zoom");
  EXPECT_TRUE(log.contains("call: detected Zoom (mic: 100 zoom)")) << log.all();

  f.tick();
  EXPECT_TRUE(f.taken_events().empty()) << "the same call is not told twice";

  f.zoom_on_the_microphone(false);
  // No recording runs, so the call ends on this first look without the microphone, 5 s after Zoom
  // was last heard.
  f.tick();
  events = f.taken_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "notes-call-ended");
  // The end carries null instead of the application that the start named.
  EXPECT_TRUE(events[0].second.is_null());
  EXPECT_FALSE(f.state->active.load());
  EXPECT_EQ(f.state->current_app(), std::nullopt);
  EXPECT_EQ(f.banner_hidden, 1);
  EXPECT_EQ(f.call_ended, 0) << "no recording to stop";
  EXPECT_TRUE(log.contains("call: ended"));
}

TEST(CallWatcher, ARecordingsCallEndStopsItUnlessTheSettingSaysFalse) {
  struct Case {
    const char *name;
    std::optional<Json> setting;
    int call_ended;
  };
  // The setting decides only whether the recording is stopped. The end is told and the banner
  // hidden in all four cases, and a value that is no boolean acts like an absent one.
  for (const Case &c : {Case{"absent", std::nullopt, 1}, Case{"true", Json(true), 1},
                        Case{"false", Json(false), 0}, Case{"not a boolean", Json("no"), 1}}) {
    SCOPED_TRACE(c.name);
    WatchFixture f;
    f.setting = c.setting;
    f.zoom_on_the_microphone(true);
    f.tick();
    // Set after the call was detected, because a recording begun without a call would see none.
    f.recording = true;
    // Zoom is heard here for the last time, at 10 s on the fake clock. The looks below come at 69
    // s and 70 s, on either side of the 60 s limit.
    f.tick();
    f.zoom_on_the_microphone(false);
    f.tick(59s);
    EXPECT_TRUE(f.state->active.load()) << "59 s after last heard, the call goes on";
    // Also takes the start event out of the list, so that the end is the single event left for the
    // check below.
    EXPECT_TRUE(f.taken_events().size() == 1u) << "only the start was told";
    f.tick(1s);
    const auto events = f.taken_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "notes-call-ended");
    EXPECT_EQ(f.call_ended, c.call_ended);
    EXPECT_EQ(f.banner_hidden, 1);
  }
}

TEST(CallWatcher, ReadsTheDesktopOnlyWhenItCanMatter) {
  WatchFixture f;
  f.processes->table.set({{"bash", 1}, {"gedit", 2}});
  // The stream gives no process id, so it would not be dropped as belonging to a program that is
  // not running. That the sound system is not even asked must come from the process list alone.
  f.audio->set_recording_apps({stream("arecord", "arecord", 0)});
  f.tick();
  EXPECT_EQ(f.processes->reads, 1);
  EXPECT_EQ(f.audio->recording_apps_asked(), 0u) << "no meeting application or browser runs";

  // Zoom runs but does not record: its presence is enough for the streams to be asked about once.
  f.zoom_on_the_microphone(false);
  f.tick();
  EXPECT_EQ(f.audio->recording_apps_asked(), 1u);

  // A recording without a call application: nothing at all is read.
  f.recording = true;
  // Taken after the earlier looks, so the comparison covers just the two made during the
  // recording.
  const int reads = f.processes->reads;
  f.tick();
  f.tick();
  EXPECT_EQ(f.processes->reads, reads);
  EXPECT_EQ(f.audio->recording_apps_asked(), 1u);
  EXPECT_TRUE(f.taken_events().empty());
}

TEST(CallWatcher, KnowsItselfByTheNameTheProcessTableGivesItsOwnProcess) {
  // A build of ours whose name a browser row ("Slack") matches: another process of ours on the
  // microphone is told apart by that name alone, and must not be taken for a call there.
  WatchFixture f;
  f.watch.own_executable.clear(); // as the watcher's thread starts when it is not told
  // The entry with our own id supplies the name; the second entry has the same name under another
  // id, so comparing ids alone would not recognise it.
  f.processes->table.set({{"slack-notes", kOwnPid}, {"slack-notes", 4243}, {"bash", 1}});
  f.audio->set_recording_apps({stream("slack-notes", "slack-notes", 4243)});
  f.tick();
  EXPECT_EQ(f.watch.own_executable, "slack-notes");
  EXPECT_TRUE(f.taken_events().empty());
}

TEST(CallWatcher, ItsThreadLooksEveryPeriodAndWhenAskedAndEndsAtOnceOnStop) {
  {
    WatchFixture f;
    f.zoom_on_the_microphone(true);
    // Nothing advances the fixture's clock while the thread runs, so the real clock takes its
    // place.
    f.inputs.now = [] { return recording::call::WatchClock::now(); };
    f.inputs.period = 10ms;
    f.inputs.own_executable = "tessaly";
    auto watcher = recording::call::watch_for_calls(f.inputs);
    ASSERT_TRUE(f.wait_for_events(1)) << "a look came by itself";
    watcher->stop();
    EXPECT_EQ(f.taken_events().at(0).second, Json("Zoom"));
  }
  {
    // A period far beyond the test's life: only the asked look can tell, and the stop must
    // not wait for the period.
    WatchFixture f;
    f.zoom_on_the_microphone(true);
    f.inputs.now = [] { return recording::call::WatchClock::now(); };
    f.inputs.period = 24h;
    auto watcher = recording::call::watch_for_calls(f.inputs);
    watcher->look_now();
    ASSERT_TRUE(f.wait_for_events(1));
    // Dropping the watcher has to end its thread as stop does, without sitting out the 24 hours.
    watcher.reset();
    // Ending the watcher is not the end of the call: the shared state keeps the call that was
    // detected.
    EXPECT_TRUE(f.state->active.load());
  }
}

// Whether a microphone is open is what the sound system tells between looks: until a program
// other than this one records from one, no call can be starting and a look reads nothing; the
// moment one opens is looked at at once.
TEST(CallWatcher, ItsThreadReadsNothingUntilAMicrophoneOpensAndThenLooksAtOnce) {
  // These three outlive both watchers, whose callbacks refer to them. This mutex guards the count
  // of looks and is separate from the one in the fixture that guards the events.
  std::mutex mutex;
  std::condition_variable looked;
  int looks = 0;
  auto counting = [&](WatchFixture &f) {
    f.inputs.now = [] { return recording::call::WatchClock::now(); };
    f.inputs.recording_active = [&] { // read once at the start of every look
      std::lock_guard lock(mutex);
      ++looks;
      looked.notify_all();
      return false;
    };
  };
  {
    // Zoom is in the process table, so the reads would not stay at zero for want of a meeting
    // application; the lack of another program's microphone stream is what holds them back.
    WatchFixture f;
    counting(f);
    f.processes->table.set({{"zoom", 100}, {"bash", 1}});
    // Our own capture and a loopback of what plays are no microphone of another program.
    f.audio->set_recording_apps(
        {stream("Tessaly", "tessaly", kOwnPid), stream("ZOOM VoiceEngine", "zoom", 100, true)});
    f.inputs.own_pid = kOwnPid;
    f.inputs.period = 1ms;
    auto watcher = recording::call::watch_for_calls(f.inputs);
    {
      std::unique_lock lock(mutex);
      // A look is counted as it begins, so when the third is counted the first two have run their
      // course, and the looks that come by the period are covered as well as the first.
      ASSERT_TRUE(looked.wait_for(lock, 30s, [&] { return looks >= 3; }));
    }
    // Stopped before the counter is read, so the thread no longer changes it.
    watcher->stop();
    EXPECT_EQ(f.processes->reads, 0);
    EXPECT_TRUE(f.taken_events().empty());
  }
  {
    // A period far beyond the test's life: the microphone opening alone brings the look.
    WatchFixture f;
    counting(f);
    f.processes->table.set({{"zoom", 100}, {"bash", 1}});
    f.inputs.period = 24h;
    looks = 0; // the first watcher is gone
    auto watcher = recording::call::watch_for_calls(f.inputs);
    watcher->look_now(); // once it has looked, it follows the streams
    {
      // Waits until the asked look has begun before the microphone opens. With a period of 24
      // hours and no further request, the event below can then not be owed to a timed look.
      std::unique_lock lock(mutex);
      ASSERT_TRUE(looked.wait_for(lock, 30s, [&] { return looks >= 1; }));
    }
    // The stream appears while the watcher waits, and this change alone has to wake it.
    f.zoom_on_the_microphone(true);
    ASSERT_TRUE(f.wait_for_events(1));
    watcher.reset();
    EXPECT_EQ(f.taken_events().at(0),
              std::make_pair(std::string("notes-call-detected"), Json("Zoom")));
  }
}

} // namespace
} // namespace tessaly::testing
