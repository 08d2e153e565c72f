// The diarizer on the designed speaker models (tools/make_speaker_models.py), which mark local
// speaker v where designed voice v is loud and give voice v a fixed unit vector, so the
// pipeline's mapping can be checked exactly: turns, numbering, centroids, the windows' edges
// and the handling of odd model outputs.
#include "src/engine/diarize/diarize.h"

#include "tests/support/designed_voices.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaly::engine {
namespace {

using testing::designed_voice_vector;
using testing::designed_voices;
using testing::VoiceSegment;

const std::filesystem::path kModels = TESSALY_SPEAKER_MODELS;

// Loads the models on the first call and shares them between the tests. A failed load throws
// because ASSERT macros need a void function; the static then stays uninitialised, so the next
// test that calls this tries the load again.
const Diarizer &designed_diarizer() {
  static const Diarizer diarizer = [] {
    auto loaded = load_diarizer(kModels);
    if (!loaded) throw std::runtime_error(loaded.error());
    return std::move(*loaded);
  }();
  return diarizer;
}

// Each script entry is a voice, its start and its end in milliseconds. At 16 samples per
// millisecond, 11000 ms gives 176000 samples.
std::vector<float> voices_16k(const std::vector<VoiceSegment> &script, std::uint64_t total_ms) {
  return designed_voices(script, total_ms, 16000);
}

// `voice` is the designed voice's index, not a speaker number from the diarizer. A failed ASSERT
// here leaves only this helper, and the calling test goes on.
void expect_unit_vector_of(const std::vector<float> &v, std::size_t voice,
                           const std::string &what) {
  const std::vector<float> expected = designed_voice_vector(voice);
  ASSERT_EQ(v.size(), expected.size()) << what;
  // Keeping the largest error gives one failure per vector instead of one for each differing
  // element.
  float largest_error = 0.0f;
  for (std::size_t i = 0; i < v.size(); ++i)
    largest_error = std::max(largest_error, std::abs(v[i] - expected[i]));
  EXPECT_LT(largest_error, 1e-5f) << what << ": not voice " << voice << "'s vector";
}

TEST(SpeakerEmbedding, EachDesignedVoiceGivesItsUnitVector) {
  for (std::size_t voice = 0; voice < testing::kDesignedVoices; ++voice) {
    const auto samples = voices_16k({{voice, 0, 3000}}, 3000);
    auto embedding = speaker_embedding(designed_diarizer(), samples);
    ASSERT_TRUE(embedding) << embedding.error();
    expect_unit_vector_of(*embedding, voice, "voice " + std::to_string(voice));
    // Both sides are expected values and `embedding` is known to hold a vector, so this also fails
    // if the fingerprint returns an error. The elements must match exactly, without a tolerance.
    EXPECT_EQ(voice_fingerprint(designed_diarizer(), samples), embedding);
  }
}

TEST(SpeakerEmbedding, NeedsOneWholeFeatureFrame) {
  const auto samples = voices_16k({{0, 0, 100}}, 100);
  // A whole frame is 400 samples, 25 ms at 16 kHz, so 399 is the longest input that must be
  // refused.
  auto short_one = speaker_embedding(designed_diarizer(), std::span(samples).first(399));
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "too little audio to fingerprint");
  // One frame is its own mean, so the features are zeros and so is the model's answer: the
  // floored norm keeps it zeros.
  auto one_frame = speaker_embedding(designed_diarizer(), std::span(samples).first(400));
  ASSERT_TRUE(one_frame) << one_frame.error();
  EXPECT_EQ(*one_frame, std::vector<float>(256, 0.0f));
}

// `speaker` is the number the diarizer gives out in order of first speech, so a lone voice 2 is
// expected as speaker 0.
struct Expected {
  std::size_t speaker;
  std::uint64_t start_ms;
  std::uint64_t end_ms;
};

// The tolerance applies to both ends of a turn, and 0 demands the exact millisecond. Speaker
// numbers and the count of turns must always match.
void expect_turns(const Diarization &result, const std::vector<Expected> &expected,
                  std::uint64_t tolerance_ms, const std::string &what) {
  // Stops before the loop on a differing count, since the loop indexes the result by the expected
  // turns.
  ASSERT_EQ(result.turns.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const SpeakerTurn &turn = result.turns[i];
    EXPECT_EQ(turn.speaker, expected[i].speaker) << what << ", turn " << i;
    // The times are unsigned, so they become doubles before the comparison takes their difference.
    EXPECT_NEAR(static_cast<double>(turn.start_ms), static_cast<double>(expected[i].start_ms),
                static_cast<double>(tolerance_ms))
        << what << ", turn " << i;
    EXPECT_NEAR(static_cast<double>(turn.end_ms), static_cast<double>(expected[i].end_ms),
                static_cast<double>(tolerance_ms))
        << what << ", turn " << i;
  }
}

TEST(Diarize, TwoDesignedVoicesGiveTwoSpeakersAtTheSwitchPoints) {
  // Voice 1 speaks first, so it is speaker 0; the later voice 0 is speaker 1.
  const auto samples = voices_16k({{1, 1000, 12000}, {0, 12000, 26500}, {1, 26500, 34000}}, 36000);
  auto result = diarize(designed_diarizer(), samples);
  ASSERT_TRUE(result) << result.error();
  // The audio spans several 10 s windows, so voice 1 returning at 26.5 s must be matched to its
  // earlier speech and get number 0 again, not a new number 2.
  expect_turns(*result, {{0, 1000, 12000}, {1, 12000, 26500}, {0, 26500, 34000}}, 100,
               "two voices");
  ASSERT_EQ(result->centroids.size(), 2u);
  // Centroids are indexed by speaker number, so the order is swapped against the voices: centroid
  // 0 is voice 1's vector.
  expect_unit_vector_of(result->centroids[0], 1, "speaker 0's centroid");
  expect_unit_vector_of(result->centroids[1], 0, "speaker 1's centroid");
}

TEST(Diarize, OneVoiceGivesOneSpeakerAndSilenceNone) {
  auto one = diarize(designed_diarizer(), voices_16k({{2, 2000, 30000}}, 31000));
  ASSERT_TRUE(one) << one.error();
  expect_turns(*one, {{0, 2000, 30000}}, 100, "one voice");
  ASSERT_EQ(one->centroids.size(), 1u);
  expect_unit_vector_of(one->centroids[0], 2, "its centroid");

  // Thirty seconds of zeros must succeed with an empty result; silence is not an error.
  auto silence = diarize(designed_diarizer(), std::vector<float>(30 * 16000, 0.0f));
  ASSERT_TRUE(silence) << silence.error();
  EXPECT_TRUE(silence->turns.empty());
  EXPECT_TRUE(silence->centroids.empty());
}

// Times are rounded down to whole milliseconds. Frame 0 gives the start, 495 / 16 = 30.9, so 30.
// The end is the sample count over 16: 165000 gives 10312.5, so 10312, and 160001 still gives
// 10000.
TEST(Diarize, EdgesOfTheAudio) {
  struct Case {
    std::string name;
    std::size_t samples;
    std::vector<Expected> turns;
  };
  // A voice throughout; a turn ends at the last sample, never past it.
  const std::vector<Case> cases = {
      {"no audio", 0, {}},
      {"less than one frame", 269, {}},
      {"exactly one window", 160000, {{0, 30, 10000}}},
      {"one sample into a second window", 160001, {{0, 30, 10000}}},
      {"a second window of a few frames", 165000, {{0, 30, 10312}}},
  };
  // One 11 s recording serves every case as a prefix, so it must stay longer than the largest
  // count, 165000 samples.
  const auto voice = voices_16k({{0, 0, 11000}}, 11000);
  for (const Case &c : cases) {
    auto result = diarize(designed_diarizer(), std::span(voice).first(c.samples));
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    // Tolerance 0, because a single millisecond past the audio's end is what this test has to
    // catch.
    expect_turns(*result, c.turns, 0, c.name);
  }
}

TEST(Diarize, OddSegmentationOutputs) {
  const auto one_window = voices_16k({{0, 0, 10000}}, 10000);
  const auto two_voices = voices_16k({{0, 0, 6000}, {1, 6000, 12000}}, 12000);
  struct Case {
    std::string folder;
    // A reference, so the cases share the recordings without copying them; both vectors must
    // outlive the table.
    const std::vector<float> &samples;
    std::vector<Expected> turns;
  };
  const std::vector<Case> cases = {
      // 600 frames, all local speaker 0, where 593 begin inside the buffer.
      {"long-output", one_window, {{0, 30, 10000}}},
      // Voice 1's frames go to a class outside the table: nobody.
      {"extra-classes", two_voices, {{0, 0, 6000}}},
      {"no-batch", two_voices, {}},
      {"no-frames", two_voices, {}},
  };
  for (const Case &c : cases) {
    // Each case loads its own models from a folder under `odd`, so the shared diarizer is not used
    // here.
    auto diarizer = load_diarizer(kModels / "odd" / c.folder);
    ASSERT_TRUE(diarizer) << c.folder << ": " << diarizer.error();
    auto result = diarize(*diarizer, c.samples);
    // An output of unexpected shape still has to give a successful result, with fewer turns or
    // none.
    ASSERT_TRUE(result) << c.folder << ": " << result.error();
    expect_turns(*result, c.turns, 100, c.folder);
    // The cases that leave turns have a single speaker, so one centroid is due; without turns
    // there must be none.
    EXPECT_EQ(result->centroids.size(), c.turns.empty() ? 0u : 1u) << c.folder;
  }
}

TEST(LoadDiarizer, ModelFilesPresentOrTheOpenersError) {
  EXPECT_TRUE(diarization_models_present(kModels));
  testing::TempDir dir;
  EXPECT_FALSE(diarization_models_present(dir.path()));
  // copy_file does not create missing parent folders, so the model's folder has to exist first.
  std::filesystem::create_directories(dir.path() / kSegmentationModel);
  std::filesystem::copy_file(kModels / kSegmentationModel / "model.onnx",
                             dir.path() / kSegmentationModel / "model.onnx");
  // One of the models alone is not enough: the segmentation model is now in place, and the answer
  // must still be no.
  EXPECT_FALSE(diarization_models_present(dir.path()));
  auto missing = load_diarizer(dir.path());
  ASSERT_FALSE(missing);
  // Only the file name is looked for, as the rest of the message may vary with the temporary
  // folder and the opener's wording.
  EXPECT_NE(missing.error().find("model.onnx"), std::string::npos) << missing.error();
}

} // namespace
} // namespace tessaly::engine
