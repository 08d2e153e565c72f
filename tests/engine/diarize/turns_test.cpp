// The diarization's rules between the models, on designed activity tables: the windows, the
// class choice, the vote on the global grid, joining, dropping, numbering and centroids.
#include "src/engine/diarize/turns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tessaly::engine::diarization {
namespace {

TEST(DiarizationWindows, OneWindowUntilTheAudioOutrunsIt) {
  struct Case {
    std::size_t samples;
    std::size_t windows;
  };
  for (const Case c :
       std::vector<Case>{{0, 1}, {269, 1}, {160000, 1}, {160001, 2}, {239920, 2}, {239921, 3}})
    EXPECT_EQ(window_count(c.samples), c.windows) << c.samples << " samples";
}

TEST(DiarizationFrames, TheHighestClassPicksFromThePowerset) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  using Active = std::array<bool, kLocalSpeakers>;
  struct Case {
    std::string name;
    std::vector<float> scores;
    Active active;
  };
  const std::vector<Case> cases = {
      {"class 0 is nobody", {5, 1, 1, 1, 1, 1, 1}, {false, false, false}},
      {"a single speaker", {0, 0, 0, 9, 0, 0, 0}, {false, false, true}},
      {"an overlap", {0, 0, 0, 0, 0, 9, 0}, {true, false, true}},
      {"the later class wins a tie", {1, 3, 3, 0, 0, 0, 0}, {false, true, false}},
      {"all equal: the last class", {2, 2, 2, 2, 2, 2, 2}, {false, true, true}},
      {"NaN is above every number", {9, nan, 0, 0, 0, 0, 0}, {true, false, false}},
      {"a class outside the table is nobody", {0, 0, 5, 0, 0, 0, 0, 7, 0}, {false, false, false}},
      {"no scores", {}, {false, false, false}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(active_speakers(c.scores), c.active) << c.name;
}

// A local speaker of window `window`, active over the frame ranges given, with a unit vector
// along axis `axis` of 4 as its embedding.
LocalSpeaker speaker(std::size_t window, std::size_t axis,
                     std::vector<std::pair<std::size_t, std::size_t>> runs) {
  LocalSpeaker s{.start_frame = window * 296,
                 .activity = std::vector<bool>(592, false),
                 .embedding = std::vector<float>(4, 0.0f)};
  s.embedding[axis] = 1.0f;
  for (auto [from, to] : runs)
    for (std::size_t f = from; f < to; ++f)
      s.activity[f] = true;
  return s;
}

struct Turn {
  std::size_t speaker;
  std::uint64_t start_ms;
  std::uint64_t end_ms;
  bool operator==(const Turn &) const = default;
};

std::vector<Turn> turns_of(const Diarization &d) {
  std::vector<Turn> out;
  for (const SpeakerTurn &t : d.turns)
    out.push_back({t.speaker, t.start_ms, t.end_ms});
  return out;
}

std::ostream &operator<<(std::ostream &os, const Turn &t) {
  return os << "{" << t.speaker << ", " << t.start_ms << ", " << t.end_ms << "}";
}

TEST(AssembleTurns, VotesJoinsDropsAndNumbers) {
  // Frame g's time is (270 g + 495) / 16 ms, rounded down, at most the audio's end.
  struct Case {
    std::string name;
    std::size_t samples;
    std::vector<LocalSpeaker> speakers;
    std::vector<Turn> turns;
    std::vector<std::size_t> centroid_axes; // per speaker number
  };
  const std::vector<Case> cases = {
      {"nobody kept", 160000, {}, {}, {}},
      {"one speaker throughout ends at the last sample",
       160000,
       {speaker(0, 0, {{0, 592}})},
       {{0, 30, 10000}},
       {0}},
      {"numbers follow the first turn, not the cluster order",
       160000,
       {speaker(0, 0, {{296, 592}}), speaker(0, 1, {{0, 296}})},
       {{0, 30, 5025}, {1, 5025, 10000}},
       {1, 0}},
      // Windows 0 and 1 with a voice each, both heard in the overlap (frames 296..591,
      // coverage 2): 1 vote per label is enough there, and the higher label takes the frame.
      {"equal votes: the higher label",
       240000,
       {speaker(0, 0, {{0, 592}}), speaker(1, 1, {{0, 592}})},
       {{0, 30, 5025}, {1, 5025, 15000}},
       {0, 1}},
      // Runs of frames 0..250 and 280..550: a gap of 30 frames is 506 ms; of 29 frames, 490 ms.
      {"a gap of 506 ms splits",
       160000,
       {speaker(0, 0, {{0, 250}, {280, 550}})},
       {{0, 30, 4249}, {0, 4755, 9312}},
       {0}},
      {"a gap of 490 ms joins",
       160000,
       {speaker(0, 0, {{0, 250}, {279, 550}})},
       {{0, 30, 9312}},
       {0}},
      // 300 ms from frame 0 (30 ms) to the end of the audio at 330 ms is kept; 299 ms is not.
      {"a turn of 300 ms is kept", 5280, {speaker(0, 0, {{0, 592}})}, {{0, 30, 330}}, {0}},
      {"a turn of 299 ms is dropped", 5279, {speaker(0, 0, {{0, 592}})}, {}, {}},
      {"less than one frame of audio", 269, {speaker(0, 0, {{0, 592}})}, {}, {}},
  };
  for (const Case &c : cases) {
    const Diarization d = assemble_turns(c.samples, c.speakers);
    EXPECT_EQ(turns_of(d), c.turns) << c.name;
    ASSERT_EQ(d.centroids.size(), c.centroid_axes.size()) << c.name;
    for (std::size_t s = 0; s < c.centroid_axes.size(); ++s)
      EXPECT_EQ(d.centroids[s], speaker(0, c.centroid_axes[s], {}).embedding) << c.name;
  }
}

TEST(AssembleTurns, CentroidsPerNumberedSpeakerOnly) {
  // Speaker A (axis 0) talks in runs of 20 frames; C (axis 2) between them in runs of 17
  // (286 ms, dropped), enough speech to stand as a cluster but without a turn left.
  std::vector<std::pair<std::size_t, std::size_t>> a, c;
  for (std::size_t f = 0; f + 37 <= 592; f += 37) {
    a.push_back({f, f + 20});
    c.push_back({f + 20, f + 37});
  }
  const std::vector<LocalSpeaker> speakers = {speaker(0, 0, a), speaker(0, 2, c)};
  const Diarization d = assemble_turns(160000, speakers);
  ASSERT_EQ(d.centroids.size(), 1u);
  EXPECT_EQ(d.centroids[0], (std::vector<float>{1, 0, 0, 0}));
  ASSERT_EQ(d.turns.size(), 16u);
  for (const SpeakerTurn &t : d.turns)
    EXPECT_EQ(t.speaker, 0u);
}

TEST(AssembleTurns, AZeroEmbeddingGivesAZeroCentroid) {
  LocalSpeaker silent = speaker(0, 0, {{0, 592}});
  silent.embedding.assign(4, 0.0f);
  const Diarization d = assemble_turns(160000, std::vector<LocalSpeaker>{silent});
  ASSERT_EQ(d.centroids.size(), 1u);
  EXPECT_EQ(d.centroids[0], (std::vector<float>(4, 0.0f)));
}

} // namespace
} // namespace tessaly::engine::diarization
