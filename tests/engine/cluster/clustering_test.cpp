/*
 * Checks two clustering steps: grouping embeddings by their average similarity, and folding
 * clusters with too little speech into larger ones. The first is held to hand-worked labels
 * together with a plain reference implementation, which then supplies the expected labels for 400
 * random inputs. The second is checked on a fixed table alone. In both, a label belongs to the
 * embedding at the same position, and clusters are numbered from 0 in order of first appearance.
 */
#include "src/engine/cluster/clustering.h"

#include "tests/support/plain_clustering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tessaly::engine {
namespace {

using Vectors = std::vector<std::vector<float>>;
using Labels = std::vector<std::size_t>;
using testing::plain_cluster_embeddings;

// Vectors whose pairwise dot products are the given (positive definite) matrix, by Cholesky.
Vectors with_similarities(const std::vector<std::vector<double>> &gram) {
  const std::size_t n = gram.size();
  // The rows of this lower triangular matrix become the vectors: the dot product of rows i and j
  // is gram[i][j].
  std::vector<std::vector<double>> l(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      double sum = gram[i][j];
      // This reads columns before j of both rows, so rows must be filled from the top and each row
      // from the left.
      for (std::size_t k = 0; k < j; ++k)
        sum -= l[i][k] * l[j][k];
      // The diagonal takes the root of what is left: for .95 beside 1 that is sqrt(1 - .9025),
      // about .312. A matrix that is not positive definite would put a negative number under the
      // root or a zero in the divisor.
      l[i][j] = i == j ? std::sqrt(sum) : sum / l[j][j];
    }
  // Narrowing to float makes the similarities approximate, so thresholds used with these vectors
  // need some distance from the worked average, as 0.58 and 0.61 have from 0.6.
  Vectors out(n, std::vector<float>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k)
      out[i][k] = static_cast<float>(l[i][k]);
  return out;
}

TEST(ClusterEmbeddings, MergeRulesOnDesignedEmbeddings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // (2 x 0.7 + 1 x 0.4) / 3 = 0.6 once {0, 1} has taken 2 in; a mean of the two clusters'
  // similarities (0.55) would stay below 0.58.
  const Vectors weighted =
      with_similarities({{1, .95, .8, .7}, {.95, 1, .8, .7}, {.8, .8, 1, .4}, {.7, .7, .4, 1}});
  struct Case {
    std::string name;
    Vectors embeddings;
    float threshold;
    Labels labels;
  };
  // Similarity is the raw dot product, without normalising. In the equality case it is exactly
  // 0.55f, since the other product is 0. Vectors of unequal length are compared over their shared
  // leading elements, so {1, 0, 5} and {1} score 1.
  const std::vector<Case> cases = {
      {"no embeddings", {}, 0.55f, {}},
      {"one embedding", {{1, 0}}, 0.55f, {0}},
      {"a similarity equal to the threshold merges", {{1, 0}, {0.55f, 0.8f}}, 0.55f, {0, 0}},
      {"just below it does not", {{1, 0}, {0.5499f, 0.8f}}, 0.55f, {0, 1}},
      // (0, 1) and (0, 2) tie at 0.9; (0, 1) merges first, and {0, 1} is then 0.45 from 2.
      {"the pair met first wins a tie", {{1, 0}, {0.9f, 0.9f}, {0.9f, -0.9f}}, 0.55f, {0, 0, 1}},
      {"members weigh in the average", weighted, 0.58f, {0, 0, 0, 0}},
      {"and the average stops it above", weighted, 0.61f, {0, 0, 0, 1}},
      {"labels follow the lowest member", {{1, 0}, {0, 1}, {1, 0}}, 0.55f, {0, 1, 0}},
      {"all similar", {{1, 0}, {0.9f, 0.1f}, {0.8f, 0.2f}, {1, 0}}, 0.55f, {0, 0, 0, 0}},
      {"all distinct", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0.55f, {0, 1, 2}},
      {"a NaN similarity never merges", {{1, 0}, {nan, nan}, {1, 0}}, 0.55f, {0, 1, 0}},
      {"common leading elements", {{1, 0, 5}, {1}}, 0.55f, {0, 0}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(cluster_embeddings(c.embeddings, c.threshold), c.labels) << c.name;
    // The reference has to meet the same worked answers, because the random test below relies on
    // it.
    EXPECT_EQ(plain_cluster_embeddings(c.embeddings, c.threshold), c.labels) << c.name;
  }
}

TEST(ClusterEmbeddings, SameLabelsAsThePlainLoopOnRandomInputsWithTies) {
  // The fixed seed and the plain modulo draws give the same inputs on each run, so a reported
  // trial number is enough to find a failing case again.
  std::mt19937 random(39);
  // Multiples of 0.25 are exact in binary, so equal similarities come out as true ties, not as
  // near misses from rounding.
  const std::vector<float> values = {-1.0f, -0.5f, 0.0f, 0.25f, 0.5f, 1.0f};
  const std::vector<float> thresholds = {0.55f, 0.0f,  0.5f,
                                         1.0f,  -2.0f, std::numeric_limits<float>::lowest()};
  for (int trial = 0; trial < 400; ++trial) {
    // Few distinct vectors of few coarse values: equal similarities everywhere.
    const std::size_t bases = 1 + random() % 6;
    const std::size_t width = 1 + random() % 9;
    Vectors base(bases, std::vector<float>(width));
    for (auto &v : base)
      for (float &x : v)
        x = values[random() % values.size()];
    const std::size_t m = random() % 70;
    const bool mixed_lengths = trial % 4 == 0;
    Vectors embeddings;
    for (std::size_t i = 0; i < m; ++i) {
      std::vector<float> v = base[random() % bases];
      if (random() % 4 == 0) v[random() % width] += 0.25f;
      // The new length is at least 1, which keeps v[0] below valid. The nudge above indexes by the
      // full width and so must come before this cut.
      if (mixed_lengths && random() % 8 == 0) v.resize(1 + random() % width);
      // Every pair shares the first element, so a NaN there makes each similarity of this vector
      // NaN.
      if (random() % 50 == 0) v[0] = std::numeric_limits<float>::quiet_NaN();
      embeddings.push_back(std::move(v));
    }
    const float threshold = thresholds[random() % thresholds.size()];
    ASSERT_EQ(cluster_embeddings(embeddings, threshold),
              plain_cluster_embeddings(embeddings, threshold))
        << "trial " << trial << ", threshold " << threshold;
  }
}

TEST(ReassignSmallClusters, FoldsClustersWithTooLittleSpeech) {
  struct Case {
    std::string name;
    Labels labels;
    std::vector<float> weights;
    Vectors embeddings;
    Labels expected;
  };
  // A cluster is small when its summed weight is below max(4, 2% of all weight). It joins the most
  // similar large cluster even at a negative similarity. Three members of 1.5 make 4.5 and stand,
  // though each alone would be too light. With targets 2, 0, 2, 2 the renumbering gives 0, 1, 0,
  // 0.
  const std::vector<Case> cases = {
      {"no labels", {}, {}, {}, {}},
      {"one embedding stands, however light", {0}, {0.1f}, {{1, 0}}, {0}},
      // bound = max(4.0, 0.02 x 11.0) = 4.0
      {"small clusters move to the large one",
       {0, 1, 2},
       {10.0f, 0.5f, 0.5f},
       {{1, 0}, {0, 1}, {0.6f, 0.8f}},
       {0, 0, 0}},
      {"all small: everything into the heaviest",
       {0, 1, 2},
       {1.0f, 3.0f, 3.0f},
       {{1, 0}, {0, 1}, {1, 0}},
       {0, 0, 0}},
      // Targets 2, 0, 2, 2: cluster 1 is small and closest to cluster 2.
      {"new labels follow first appearance",
       {2, 0, 2, 1},
       {5.0f, 5.0f, 5.0f, 0.5f},
       {{0, 1}, {1, 0}, {0, 1}, {0.1f, 0.9f}},
       {0, 1, 0, 0}},
      {"the later large cluster wins a tie of similarity",
       {0, 1, 2},
       {5.0f, 5.0f, 0.1f},
       {{1, 0}, {0, 1}, {1, 1}},
       {0, 1, 1}},
      {"no similarity floor", {0, 1}, {5.0f, 0.1f}, {{1, 0}, {-1, 0}}, {0, 0}},
      // 1,000 s of speech: the bound is 20 s, so 10 s is small though above 4 s.
      {"the bound grows with all speech",
       {0, 1, 2},
       {495.0f, 495.0f, 10.0f},
       {{1, 0}, {0, 1}, {0.9f, 0.1f}},
       {0, 1, 0}},
      {"members' weights add up to the mass",
       {0, 1, 1, 1},
       {5.0f, 1.5f, 1.5f, 1.5f},
       {{1, 0}, {0, 1}, {0, 1}, {0, 1}},
       {0, 1, 1, 1}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(reassign_small_clusters(c.labels, c.weights, c.embeddings), c.expected) << c.name;
}

} // namespace
} // namespace tessaly::engine
