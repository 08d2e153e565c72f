// The voice-model, voice-language and launch-metric commands through dispatch_command: what
// each reads and changes, over real files in a temporary data folder. The rules of the back-end
// choice and of the progress figure have their own tests; these pin the commands' wiring.
#include "src/cloud/perf/launch_metrics.h"
#include "src/commands/dispatch.h"
#include "src/commands/startup_commands.h"
#include "src/dictation/base/events.h"
#include "src/recognition/stt/selection.h"
#include "src/recognition/voice_model/setup_wake.h"
#include "src/recognition/voice_model/voice_setup.h"
#include "tests/commands/fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaly::commands {
namespace {

using tessaly::testing::read_file;
using tessaly::testing::ScopedDataFolders;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;
using testing::dispatch_now;
using testing::FakeHost;
using testing::make_call;

// Registers with the fake host the shared objects these commands work on and keeps its own pointer
// to each one a test needs. A test can so change a value behind a command's back, or see what a
// command changed.
class VoiceCommands : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(folders.roaming()); // as setup leaves it
    // "pt" is the language that "auto" comes down to: the language test below saves "auto" and
    // gets "pt" back.
    selection =
        recognition::stt::load_selection(folders.roaming(), engine::HardwareClass::Gpu, "pt");
    host->states().manage(selection);
    host->states().manage(status);
    host->states().manage(std::make_shared<recognition::voice_model::VerifiedModels>());
    host->states().manage(wake);
    // The host gets a copy of the sending end only. The receiver stays in dictation.second, where
    // a test reads what a command told dictation.
    host->states().manage(
        std::make_shared<dictation::DictationTx>(dictation::DictationTx{dictation.first}));
  }

  // Has to be declared before folders, which is built from its path. Members are destroyed in
  // reverse order, so folders goes while this object still exists.
  TempDir root;
  ScopedDataFolders folders{root.path()};
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  // Left empty here and filled in SetUp, because it is loaded from the roaming folder, which SetUp
  // creates first.
  std::shared_ptr<recognition::stt::Selection> selection;
  std::shared_ptr<recognition::voice_model::VoiceModelStatus> status =
      std::make_shared<recognition::voice_model::VoiceModelStatus>();
  std::shared_ptr<recognition::voice_model::VoiceSetupWake> wake =
      std::make_shared<recognition::voice_model::VoiceSetupWake>();
  std::pair<Sender<dictation::DictationEvent>, Receiver<dictation::DictationEvent>> dictation =
      make_channel<dictation::DictationEvent>();
};

TEST_F(VoiceCommands, StatusIsTheSetupsLatestValue) {
  // Nothing has set the status yet, so this is the value a new status object starts with. Answers
  // are JSON text, hence the quotes inside the expected string.
  EXPECT_EQ(dispatch_now("get_voice_status", "{}", host).json, R"("preparing")");
  status->set(static_cast<std::uint8_t>(recognition::voice_model::VoiceStatus::Ready));
  EXPECT_EQ(dispatch_now("get_voice_status", "{}", host).json, R"("ready")");
  status->set(static_cast<std::uint8_t>(recognition::voice_model::VoiceStatus::Failed));
  EXPECT_EQ(dispatch_now("get_voice_status", "{}", host).json, R"("failed")");
}

TEST_F(VoiceCommands, ProgressReadsTheSelectedModelsInTheLocalModelsFolder) {
  EXPECT_EQ(dispatch_now("get_voice_progress", "{}", host).json, "null"); // no manifest yet
  const auto models = *recognition::voice_model::voice_models_dir();
  // The models belong under the local data folder, not the roaming one where the selection is
  // kept.
  EXPECT_EQ(models, folders.local() / "com.tessaly.desktop" / "models");
  // The manifest promises 300 bytes for the speech model and 100 for the voice detector, 400 in
  // all. The detector is counted with the selected model although nobody selects it.
  write_file(models / "models-manifest.json",
             R"({"models":{"parakeet":{"files":[{"path":"a.onnx","size":300,"sha256":")" +
                 std::string(64, 'a') +
                 R"("}]},"silero-vad-v4":{"files":[{"path":"v.onnx","size":100,"sha256":")" +
                 std::string(64, 'b') + R"("}]}}})");
  // An unfinished download counts by its size so far: 100 of 400 bytes is 25 percent. Were the
  // detector's 100 bytes left out of the total, the answer would be 33.
  write_file(models / "parakeet" / "a.onnx.part", std::string(100, 'x'));
  EXPECT_EQ(dispatch_now("get_voice_progress", "{}", host).json, "25");
  // The test and the command share this selection, so the change is seen by the next call without
  // any reload.
  selection->engine->set(static_cast<std::uint8_t>(engine::Engine::WhisperTurbo));
  EXPECT_EQ(dispatch_now("get_voice_progress", "{}", host).json, "null"); // not in the manifest
}

TEST_F(VoiceCommands, RetryGivesTheSetupOneWakeUp) {
  for (int i = 0; i < 2; ++i) {
    const Answer answer = dispatch_now("retry_voice_setup", "{}", host);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "null");
  }
  // Taking the signal also clears it, so the second take shows whether the two calls were merged
  // or queued.
  EXPECT_TRUE(wake->signal->take());
  EXPECT_FALSE(wake->signal->take()); // two calls left one wake-up
}

TEST_F(VoiceCommands, VoiceLanguageIsSavedChosenAndToldToDictation) {
  const Answer answer = dispatch_now("set_voice_language", R"({"lang": "auto"})", host);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  // The file keeps the choice as it was made, "auto", while the selection answers with the
  // language it stands for.
  EXPECT_EQ(read_file(selection->voice_language_path), "auto");
  EXPECT_EQ(recognition::stt::selected_language(*selection), "pt");
  EXPECT_EQ(selection->current(), engine::Engine::Parakeet); // pt is one of the transducer's
  // This does not wait, so the message has to be in the channel by the time the command has
  // answered.
  auto told = dictation.second.try_recv();
  ASSERT_TRUE(told);
  ASSERT_TRUE(std::holds_alternative<dictation::dictation_event::SetLanguage>(*told));
  // Dictation is told the resolved language and never sees "auto".
  EXPECT_EQ(std::get<dictation::dictation_event::SetLanguage>(*told).language, "pt");

  const Answer refused = dispatch_now("set_voice_language", R"({"lang": "xx"})", host);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("unsupported language xx")");
  // A refused language changes nothing: the file still holds the earlier choice, and the channel,
  // emptied by the read above, has no new message.
  EXPECT_EQ(read_file(selection->voice_language_path), "auto");
  EXPECT_FALSE(dictation.second.try_recv());
}

TEST_F(VoiceCommands, SttFlagAnswersTheEngineAndTheHardwareInThatOrder) {
  // Set directly and not through the command, so that the engine chosen without a flag is the one
  // for English.
  ASSERT_TRUE(recognition::stt::set_voice_language(*selection, "en", {}));
  struct Case {
    const char *args;
    const char *answer;
    // What the flag file must read as after the command.
    const char *file;
  } cases[] = {
      {R"({"flag": "whisper"})", R"({"engine":"whisper-turbo","hardware_class":"gpu"})", "whisper"},
      {R"({"flag": null})", R"({"engine":"parakeet","hardware_class":"gpu"})", ""},
      {R"({})", R"({"engine":"parakeet","hardware_class":"gpu"})", ""},
  };
  // The cases share one selection and their order matters: the first writes "whisper", so the
  // second also shows that a null flag takes an earlier one back. A missing flag does the same as
  // null.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const Answer answer = dispatch_now("set_stt_flag", c.args, host);
    ASSERT_TRUE(answer.ok) << answer.json;
    // Compared as text and not as parsed JSON, because only the text shows the order of the
    // members.
    EXPECT_EQ(answer.json, c.answer);
    EXPECT_EQ(read_file(selection->stt_flag_path), c.file);
  }
  // Leaving the flag out is allowed, but a value of the wrong type is an error.
  EXPECT_FALSE(dispatch_now("set_stt_flag", R"({"flag": 1})", host).ok);
}

TEST(LaunchMetricsCommand, WaitsForTheOpenersThenHandsTheEventsOverOnce) {
  auto host = std::make_shared<FakeHost>();
  // One event is already held before the command is called.
  auto held = std::make_shared<cloud::LaunchMetrics>(
      std::vector<cloud::AnalyticsEvent>{{.name = "crash", .props = {{"engine", "parakeet"}}}});
  auto stores = std::make_shared<InMemoryStores>();
  host->states().manage(held);
  host->states().manage(stores);

  auto first = make_call("take_launch_metrics", host);
  // The stores are not set yet, so dispatching must return without the answer, which comes later
  // through the slot. A command that waited on this thread would hang here, as the stores are set
  // further down.
  ASSERT_TRUE(dispatch_command(std::move(first.call)));
  // Pushed after the command was dispatched and still expected in its answer, so the events may be
  // collected only once the stores are set.
  held->push({.name = "app_error", .props = {{"kind", "store_in_memory"}}}); // by the openers
  std::thread openers([&] { stores->set({"knowledge"}); });
  const auto answer = first.slot->wait();
  openers.join();
  ASSERT_TRUE(answer && answer->ok);
  // Events come out in the order they were added, the one held from the start first.
  EXPECT_EQ(answer->json, R"([{"name":"crash","props":{"engine":"parakeet"}},)"
                          R"({"name":"app_error","props":{"kind":"store_in_memory"}}])");

  // The stores stay set, so this call has nothing to wait for. The first call took the events
  // away, which leaves an empty list and not a repeat.
  auto second = make_call("take_launch_metrics", host);
  ASSERT_TRUE(dispatch_command(std::move(second.call)));
  const auto again = second.slot->wait();
  ASSERT_TRUE(again && again->ok);
  EXPECT_EQ(again->json, "[]");
}

} // namespace
} // namespace tessaly::commands
