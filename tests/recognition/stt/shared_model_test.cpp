// The shared speech model with a small fake model in place of the real back-ends: one load per
// engine, replacement, re-checks after a failed load, and one transcription at a time.
#include "src/recognition/stt/shared_model.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tessaly::recognition::stt {
namespace {

using engine::Engine;

// Exercises SpeechModelCache and the SharedSpeechModel handles it gives out, with a fake model and
// a recording loader in place of real files. A get either reuses the cached model or calls the
// loader, and a handle then passes transcriptions on to its model. The fake's text carries the
// number of the load that made it, so a test can tell which model answered. This struct is shared
// by the threads of the concurrency test and notes whether two calls were ever inside the model
// together.
struct Overlap {
  std::atomic<int> in_flight{0};
  std::atomic<bool> seen{false};
  std::atomic<long> work{0};
};

class FakeModel final : public recognition::SpeechModel {
public:
  // The overlap pointer is borrowed and may be null, which switches the detection off. Its target
  // must outlive the model.
  FakeModel(Engine engine, int id, Overlap *overlap)
      : engine_(engine), id_(id), overlap_(overlap) {}
  Engine engine() const override { return engine_; }
  std::span<const std::string_view> languages() const override { return languages_; }
  tl::expected<std::vector<recognition::SpeechSegment>, engine::TranscribeError>
  transcribe(std::span<const float> samples, const recognition::TranscribeOptions &) override {
    if (overlap_ != nullptr) {
      // fetch_add returns the count before the increment, so anything but 0 means another call is
      // still inside.
      if (overlap_->in_flight.fetch_add(1) != 0) overlap_->seen = true;
      // Stay inside long enough for an unserialised caller to arrive (no sleeping).
      for (int i = 0; i < 20000; ++i)
        overlap_->work.fetch_add(1, std::memory_order_relaxed);
      overlap_->in_flight.fetch_sub(1);
    }
    return std::vector<recognition::SpeechSegment>{
        {.text = "model " + std::to_string(id_),
         .no_speech_prob = std::nullopt,
         .start = 0,
         .end = static_cast<float>(samples.size()) / 16000.0f}};
  }

private:
  Engine engine_;
  int id_;
  Overlap *overlap_;
  // The array is a member, so the span from languages() stays valid as long as the model does.
  std::string_view languages_[2] = {"en", "de"};
};

// The callbacks capture this, so a Harness must stay where it was built. The cache is declared
// last: the members its callbacks use are built before it and destroyed after it.
struct Harness {
  std::vector<std::filesystem::path> loads;
  std::vector<std::filesystem::path> forgotten;
  bool fail_next = false;
  Overlap *overlap = nullptr;
  SpeechModelCache cache{
      [this](Engine engine, const std::filesystem::path &dir)
          -> tl::expected<std::unique_ptr<recognition::SpeechModel>, engine::TranscribeError> {
        // The attempt is recorded before it can fail, so failed loads count too. The size after
        // the push is the new model's number, starting at 1.
        loads.push_back(dir);
        if (fail_next) {
          // The switch turns itself off, so exactly one load fails and the next can succeed.
          fail_next = false;
          return tl::unexpected(engine::TranscribeError::model_not_found(dir / "x.onnx"));
        }
        return std::make_unique<FakeModel>(engine, static_cast<int>(loads.size()), overlap);
      },
      [this](const std::filesystem::path &dir) { forgotten.push_back(dir); }};
};

// An error is returned as text, so a failed call shows its reason in the comparison.
std::string first_text(SharedSpeechModel &model) {
  auto result = model.transcribe(std::vector<float>(1600, 0.0f), {});
  return result ? result->front().text : format_transcribe_error(result.error());
}

TEST(SharedSpeechModel, LoadsOncePerEngineAndLogsTheWaits) {
  Harness h;
  testing::LogCapture log;
  auto notes = h.cache.get(Engine::Parakeet, "/models", "engine_wait_notes");
  auto dictation = h.cache.get(Engine::Parakeet, "/models", "engine_wait_dictation");
  ASSERT_TRUE(notes && dictation);
  // Two gets cause one load, from the models folder joined with the engine's name.
  EXPECT_EQ(h.loads, std::vector<std::filesystem::path>{"/models/parakeet"});
  EXPECT_EQ(notes->engine(), Engine::Parakeet);
  ASSERT_EQ(dictation->languages().size(), 2u);
  EXPECT_EQ(dictation->languages()[1], "de");
  EXPECT_EQ(first_text(*dictation), "model 1");

  const auto info = log.messages(LogLevel::Info);
  // The lines are one for the get that loaded, one for the get that reused the model, and one for
  // the transcription through the dictation handle. The label given to get names that last line.
  ASSERT_EQ(info.size(), 3u);
  EXPECT_TRUE(info[0].starts_with("perf: engine_get wait_ms=")) << info[0];
  EXPECT_NE(info[0].find(" loaded=1 load_ms="), std::string::npos) << info[0];
  EXPECT_TRUE(info[1].ends_with(" loaded=0")) << info[1];
  EXPECT_TRUE(info[2].starts_with("perf: engine_wait_dictation wait_ms=")) << info[2];
}

TEST(SharedSpeechModel, AnotherEngineReplacesTheModelWhileOldHandlesKeepTheirs) {
  Harness h;
  auto old_handle = h.cache.get(Engine::Parakeet, "/models", "engine_wait_notes");
  auto turbo = h.cache.get(Engine::WhisperTurbo, "/models", "engine_wait_notes");
  ASSERT_TRUE(old_handle && turbo);
  EXPECT_EQ(h.loads.back(), "/models/whisper-turbo");
  // The old handle shares ownership of its model, so replacing the cached one does not pull it
  // away from a caller still using it.
  EXPECT_EQ(first_text(*old_handle), "model 1");
  EXPECT_EQ(first_text(*turbo), "model 2");
  // The parakeet model was dropped from the cache: asking again loads it again.
  auto again = h.cache.get(Engine::Parakeet, "/models", "engine_wait_notes");
  ASSERT_TRUE(again);
  // Number 3 proves a fresh load: the cache holds one model at a time and does not return to an
  // earlier one.
  EXPECT_EQ(first_text(*again), "model 3");
}

TEST(SharedSpeechModel, AFailedLoadRechecksTheModelsAndCachesNothing) {
  Harness h;
  h.fail_next = true;
  auto failed = h.cache.get(Engine::WhisperSmall, "/models", "engine_wait_notes");
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_transcribe_error(failed.error()),
            "model not found: /models/whisper-small/x.onnx");
  // The loader was given the engine's own folder, but the re-check is asked for the models folder
  // above it.
  EXPECT_EQ(h.forgotten, std::vector<std::filesystem::path>{"/models"});
  // The same request succeeds now because the failure was not remembered, which brings the loads
  // to two.
  EXPECT_TRUE(h.cache.get(Engine::WhisperSmall, "/models", "engine_wait_notes"));
  EXPECT_EQ(h.loads.size(), 2u);
}

TEST(SharedSpeechModel, HandlesNeverTranscribeAtTheSameTime) {
  // Declared before the harness so that it is destroyed after the models that point to it.
  Overlap overlap;
  Harness h;
  // This must be set before the first get, as the loader hands the pointer to the model when it
  // creates it.
  h.overlap = &overlap;
  auto notes = h.cache.get(Engine::Parakeet, "/models", "engine_wait_notes");
  auto dictation = h.cache.get(Engine::Parakeet, "/models", "engine_wait_dictation");
  ASSERT_TRUE(notes && dictation);
  // The handle is taken by value, so each thread works on its own copy and the copies must still
  // share one lock.
  const auto run = [](SharedSpeechModel model) {
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(model.transcribe(std::vector<float>(16), {}));
  };
  std::thread a(run, *notes), b(run, *dictation);
  // Both threads must be joined before the result is read and before the locals they use go away.
  a.join();
  b.join();
  EXPECT_FALSE(overlap.seen);
}

} // namespace
} // namespace tessaly::recognition::stt
