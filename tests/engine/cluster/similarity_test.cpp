/*
 * Checks cosine similarity on small hand-worked vectors, including a pair of unequal length and
 * inputs whose norm is zero.
 */
#include "src/engine/cluster/similarity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tessaly::engine {
namespace {

TEST(CosineSimilarity, CommonLeadingElementsForTheDotWholeVectorsForTheNorms) {
  const std::vector<float> a{3.0f, 4.0f};
  const std::vector<float> b{1.0f, 0.0f, 1.0f};
  // dot over two elements = 3; norms 5 and sqrt(2).
  EXPECT_FLOAT_EQ(cosine_similarity(a, b), 3.0f / (5.0f * std::sqrt(2.0f)));
  EXPECT_FLOAT_EQ(cosine_similarity(a, a), 1.0f);
  const std::vector<float> zero{0.0f, 0.0f};
  // A zero norm would make the quotient 0/0, so exactly 0 is expected here, not NaN.
  EXPECT_EQ(cosine_similarity(zero, a), 0.0f);
  EXPECT_EQ(cosine_similarity({}, {}), 0.0f);
}

} // namespace
} // namespace tessaly::engine
