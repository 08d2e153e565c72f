// What starting dictation wires around the controller: the recogniser taken from the shared
// model cache and freed from it after the idle unload, and the dictate key's press hooks (the
// press-pending flag and the controller thread's priority given back).
#include "src/dictation/controller/start.h"
#include "src/dictation/shortcuts/voice_shortcuts.h"
#include "src/platform/fake/fake_thread_priority.h"
#include "tests/dictation/fixtures.h"

#include <gtest/gtest.h>

namespace tessaly::dictation {
namespace {

using testing::ControllerRig;

// Half an hour without an event while idle: the controller lets go of the voice model, and the
// shared cache frees it, unless a recording still holds it.
TEST(DictationStart, TheIdleUnloadFreesTheModelFromTheSharedCache) {
  int loads = 0;
  recognition::stt::SpeechModelCache cache(
      [&](engine::Engine, const std::filesystem::path &)
          -> tl::expected<std::unique_ptr<recognition::SpeechModel>, engine::TranscribeError> {
        ++loads;
        return std::make_unique<tessaly::testing::ScriptedSpeechModel>();
      },
      {});
  const auto get = [&] { return cache.get(engine::Engine::Parakeet, "models", "test"); };
  ControllerRig rig;
  rig.adjust = [&](ControllerDeps &deps) { use_shared_models(deps, cache, "models"); };
  rig.build();
  rig.ready();
  ASSERT_TRUE(rig.ctl.speech_model);
  EXPECT_EQ(loads, 1);

  handle_dictation_event(rig.ctl, std::nullopt); // the idle wait ran out
  EXPECT_FALSE(rig.ctl.speech_model);
  ASSERT_TRUE(get());
  EXPECT_EQ(loads, 2) << "the cache no longer held the model";

  // A recording holds the model: the controller lets go of it, the cache keeps it.
  auto recording = get();
  ASSERT_TRUE(recording);
  rig.send(dictation::dictation_event::VoiceReady{0});
  ASSERT_TRUE(rig.ctl.speech_model);
  handle_dictation_event(rig.ctl, std::nullopt);
  EXPECT_FALSE(rig.ctl.speech_model);
  ASSERT_TRUE(get());
  EXPECT_EQ(loads, 2);
}

TEST(DictationStart, TheDictateKeyMarksThePressAndGivesThePriorityBack) {
  auto priorities = std::make_shared<platform::fake::FakeThreadPriorities>();
  auto signals = std::make_shared<PressSignals>(priorities);
  install_press_hooks(signals);
  // The controller's preload runs lowered; the key goes down meanwhile.
  signals->run_lowered([&] {
    EXPECT_EQ(priorities->restored, 0);
    EXPECT_TRUE(shortcuts::on_dictate_key(true));
    EXPECT_EQ(priorities->restored, 1) << "given back before the preload ended";
  });
  EXPECT_TRUE(signals->take_press_pending());
  EXPECT_TRUE(shortcuts::on_dictate_key(false)); // the key up marks nothing
  EXPECT_FALSE(signals->press_pending());

  signals.reset(); // the hooks outlive the runtime harmlessly
  EXPECT_TRUE(shortcuts::on_dictate_key(true));
}

} // namespace
} // namespace tessaly::dictation
