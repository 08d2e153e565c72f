// Global frame g stands for samples [270g, 270g + 270) of the whole audio; a window k covers
// the 592 global frames from 296k. Times come from sample positions at 16 samples per
// millisecond, never past the end of the audio.
#include "src/engine/diarize/turns.h"

#include "src/engine/cluster/clustering.h"
#include "src/engine/cluster/similarity.h"
#include "src/engine/text/tuning.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>

namespace tessaly::engine::diarization {
namespace {

constexpr float kFrameSeconds = 0.016875f; // 270 samples at 16 kHz
constexpr std::size_t kFrameCentre = 495;  // samples added to a frame's first sample
constexpr std::int64_t kJoinGapMs = 500;
constexpr std::uint64_t kShortestTurnMs = 300;

// Powerset classes 0..6: nobody, 0, 1, 2, 0+1, 0+2, 1+2.
constexpr std::array<std::array<bool, kLocalSpeakers>, 7> kPowerset = {{
    {false, false, false},
    {true, false, false},
    {false, true, false},
    {false, false, true},
    {true, true, false},
    {true, false, true},
    {false, true, true},
}};

// The position is clamped to the audio's length, then divided as an integer, which rounds down:
// frame 0 gives 495 / 16 = 30 ms and frame 100 gives 27495 / 16 = 1718 ms.
std::uint64_t frame_time_ms(std::size_t frame, std::size_t samples) {
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(frame) * kFrameStep + kFrameCentre,
                                 samples) /
         16;
}

// `labels` runs parallel to the local speakers; `count` is one more than the highest label, 0
// without speakers.
struct Labelled {
  std::vector<std::size_t> labels;
  std::size_t count = 0;
};

// Each local speaker is weighted by its seconds of speech, a frame's length being divided by the
// number of windows covering it. Speech found in two overlapping windows thus counts once in
// total: 0.016875 / 2 from each.
Labelled cluster(std::span<const LocalSpeaker> speakers, const std::vector<unsigned> &coverage) {
  std::vector<std::vector<float>> embeddings;
  std::vector<float> weights;
  for (const LocalSpeaker &speaker : speakers) {
    float weight = 0.0f;
    for (std::size_t f = 0; f < speaker.activity.size(); ++f) {
      if (!speaker.activity[f]) continue;
      const std::size_t g = speaker.start_frame + f;
      // A frame past the end of the grid counts as covered once, and the floor of 1 keeps the
      // division away from zero.
      const unsigned c = g < coverage.size() ? std::max(coverage[g], 1u) : 1u;
      weight += kFrameSeconds / static_cast<float>(c);
    }
    weights.push_back(weight);
    embeddings.push_back(speaker.embedding);
  }
  Labelled out;
  out.labels = cluster_embeddings(embeddings, engine_tuning().cluster_merge_threshold);
  // Needs the labels of the first pass; it also renumbers them without gaps, which makes the
  // highest label plus one the true count below.
  out.labels = reassign_small_clusters(out.labels, weights, embeddings);
  if (!out.labels.empty()) out.count = *std::max_element(out.labels.begin(), out.labels.end()) + 1;
  return out;
}

// Per global frame, the label it is assigned to, if any.
std::vector<std::optional<std::size_t>> assign_frames(std::span<const LocalSpeaker> speakers,
                                                      const Labelled &labelled,
                                                      const std::vector<unsigned> &coverage) {
  const std::size_t frames = coverage.size();
  const std::size_t k = labelled.count;
  // One row of `k` counters per global frame. Two local speakers of one window may share a label,
  // so a frame can hold more votes for a label than windows covering it.
  std::vector<unsigned> votes(frames * k, 0);
  for (std::size_t s = 0; s < speakers.size(); ++s)
    for (std::size_t f = 0; f < speakers[s].activity.size(); ++f) {
      const std::size_t g = speakers[s].start_frame + f;
      if (speakers[s].activity[f] && g < frames) ++votes[g * k + labelled.labels[s]];
    }

  std::vector<std::optional<std::size_t>> assigned(frames);
  // Without labels there are no counters to read, hence the test of `k`; every frame then stays
  // unassigned.
  for (std::size_t g = 0; g < frames && k > 0; ++g) {
    std::size_t candidate = 0;
    // On equal votes the higher label wins, because the comparison is >=: votes of 1 and 1 choose
    // label 1.
    for (std::size_t label = 1; label < k; ++label)
      if (votes[g * k + label] >= votes[g * k + candidate]) candidate = label;
    const unsigned v = votes[g * k + candidate];
    // At least half of the covering windows must agree: 1 vote of 2 is enough, 1 of 3 is not. Each
    // frame gets one label at most, so overlapping speech goes to the stronger one.
    if (v > 0 && 2 * v >= coverage[g]) assigned[g] = candidate;
  }
  return assigned;
}

struct LabelTurn {
  std::uint64_t start_ms;
  std::uint64_t end_ms;
  std::size_t label;
};

std::vector<LabelTurn> join_runs(const std::vector<std::optional<std::size_t>> &assigned,
                                 std::size_t samples) {
  std::vector<LabelTurn> turns;
  for (std::size_t g0 = 0; g0 < assigned.size();) {
    if (!assigned[g0]) {
      ++g0;
      continue;
    }
    std::size_t g1 = g0 + 1;
    while (g1 < assigned.size() && assigned[g1] == assigned[g0])
      ++g1;
    // The end is the time of the first frame after the run, so adjoining runs meet without a gap.
    // `g1` may be one past the last frame; the clamp in frame_time_ms keeps that within the audio.
    const LabelTurn turn{frame_time_ms(g0, samples), frame_time_ms(g1, samples), *assigned[g0]};
    // Only the turn just before is considered, so another label in between prevents a join, even
    // one dropped below as too short. The gap must be under 500 ms: 29 empty frames (about 489 ms)
    // join, 30 (about 506 ms) do not.
    if (!turns.empty() && turns.back().label == turn.label &&
        static_cast<std::int64_t>(turn.start_ms) - static_cast<std::int64_t>(turns.back().end_ms) <
            kJoinGapMs)
      turns.back().end_ms = turn.end_ms;
    else
      turns.push_back(turn);
    g0 = g1;
  }
  // Done after joining, so that short runs close together survive: two of 200 ms with 100 ms
  // between them form one turn of 500 ms. Times never decrease with the frame, so the unsigned
  // difference cannot wrap.
  std::erase_if(turns, [](const LabelTurn &t) { return t.end_ms - t.start_ms < kShortestTurnMs; });
  return turns;
}

// Needs at least one speaker, which holds because a label reaches here only through a turn, and a
// turn needs votes. The sum is not divided by the member count, since scaling to unit length
// removes that factor anyway.
std::vector<float> unit_centroid(std::span<const LocalSpeaker> speakers,
                                 const std::vector<std::size_t> &labels, std::size_t label) {
  std::vector<float> sum(speakers.front().embedding.size(), 0.0f);
  for (std::size_t s = 0; s < speakers.size(); ++s) {
    if (labels[s] != label) continue;
    const std::vector<float> &e = speakers[s].embedding;
    for (std::size_t t = 0; t < std::min(sum.size(), e.size()); ++t)
      sum[t] += e[t];
  }
  scale_to_unit_length(sum);
  return sum;
}

} // namespace

// The smallest count, at least 1, whose last window reaches the end of the audio: window n - 1
// ends at n * kWindowStep + (kWindow - kWindowStep).
std::size_t window_count(std::size_t samples) {
  std::size_t windows = 1;
  while (windows * kWindowStep + (kWindow - kWindowStep) < samples)
    ++windows;
  return windows;
}

// Picks the highest-scoring class, the later one on a tie. std::strong_order also ranks NaN, so
// the choice stays defined for any scores; class 4 as best marks speakers 0 and 1.
std::array<bool, kLocalSpeakers> active_speakers(std::span<const float> scores) {
  if (scores.empty()) return {};
  std::size_t best = 0;
  for (std::size_t c = 1; c < scores.size(); ++c)
    if (std::strong_order(scores[c], scores[best]) >= 0) best = c;
  return best < kPowerset.size() ? kPowerset[best] : std::array<bool, kLocalSpeakers>{};
}

std::array<std::vector<bool>, kLocalSpeakers> activity_table(std::span<const float> scores,
                                                             std::span<const std::int64_t> shape) {
  std::array<std::vector<bool>, kLocalSpeakers> activity;
  // A shape other than [batch, frames, classes] with no empty dimension gives empty columns, not
  // columns of false. Only the first batch is read.
  if (shape.size() != 3 || shape[0] < 1 || shape[1] < 1 || shape[2] < 1) return activity;
  const auto classes = static_cast<std::size_t>(shape[2]);
  const std::size_t frames = std::min(static_cast<std::size_t>(shape[1]), kFramesInBuffer);
  activity.fill(std::vector<bool>(frames, false));
  for (std::size_t f = 0; f < frames; ++f) {
    // Relies on `scores` holding as many values as `shape` announces; run_first takes both from
    // the same tensor.
    const auto active = active_speakers(scores.subspan(f * classes, classes));
    for (std::size_t j = 0; j < kLocalSpeakers; ++j)
      activity[j][f] = active[j];
  }
  return activity;
}

void fill_window(std::span<const float> samples, std::size_t window, std::span<float> buffer) {
  // Clamped so that a window starting past the audio copies nothing and becomes all zeros.
  const std::size_t start = std::min(window * kWindowStep, samples.size());
  const std::size_t end = std::min(window * kWindowStep + kWindow, samples.size());
  const auto rest = std::copy(samples.begin() + static_cast<std::ptrdiff_t>(start),
                              samples.begin() + static_cast<std::ptrdiff_t>(end), buffer.begin());
  std::fill(rest, buffer.end(), 0.0f);
}

// Joins the active frames end to end, leaving out the silence between them; the last frame may be
// cut short by the end of the buffer.
std::vector<float> active_audio(std::span<const float> buffer, const std::vector<bool> &activity) {
  std::vector<float> audio;
  for (std::size_t f = 0; f < activity.size(); ++f) {
    if (!activity[f]) continue;
    const std::size_t from = f * kFrameStep; // activity_table keeps frames that begin inside
    const std::size_t to = std::min(from + kFrameStep, buffer.size());
    audio.insert(audio.end(), buffer.begin() + static_cast<std::ptrdiff_t>(from),
                 buffer.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return audio;
}

Diarization assemble_turns(std::size_t samples, std::span<const LocalSpeaker> speakers) {
  // The extra frame holds the remainder: 1000 samples give 3 + 1 frames, the last one starting at
  // sample 810.
  const std::size_t frames = samples / kFrameStep + 1;
  std::vector<unsigned> coverage(frames, 0);
  const std::size_t windows = window_count(samples);
  // Counts the windows over each frame; with two windows, frames 0 to 295 have 1 and frames 296 to
  // 591 have 2. Both the speech weights and the majority vote depend on it, so it is filled first.
  for (std::size_t k = 0; k < windows; ++k) {
    const std::size_t first = k * (kWindowStep / kFrameStep);
    for (std::size_t g = first; g < std::min(first + kFramesPerWindow, frames); ++g)
      ++coverage[g];
  }

  const Labelled labelled = cluster(speakers, coverage);
  const std::vector<LabelTurn> turns =
      join_runs(assign_frames(speakers, labelled, coverage), samples);

  Diarization out;
  // Turns labelled 2, 0, 2 become speakers 0, 1, 0. A label whose turns were all dropped gets
  // neither a number nor a centroid.
  std::vector<std::size_t> numbered; // labels in order of their first turn
  for (const LabelTurn &turn : turns) {
    auto at = std::find(numbered.begin(), numbered.end(), turn.label);
    if (at == numbered.end()) at = numbered.insert(numbered.end(), turn.label);
    out.turns.push_back(
        {turn.start_ms, turn.end_ms, static_cast<std::size_t>(at - numbered.begin())});
  }
  // Follows the order of `numbered`, so that a turn's speaker number indexes its own centroid,
  // which sums all local speakers of the label, including those whose frames lost the vote.
  for (std::size_t label : numbered)
    out.centroids.push_back(unit_centroid(speakers, labelled.labels, label));
  return out;
}

} // namespace tessaly::engine::diarization
