// Average-linkage clustering as the plain method states it: the whole similarity matrix, a full
// scan of its upper triangle before every merge, every row and column of the merged cluster
// updated. The reference the engine's faster clustering must match label for label, and the
// anchor of its benchmark.
#pragma once

#include <cstddef>
#include <vector>

namespace tessaly::testing {

std::vector<std::size_t> plain_cluster_embeddings(const std::vector<std::vector<float>> &embeddings,
                                                  float threshold);

} // namespace tessaly::testing
