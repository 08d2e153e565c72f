// Among equal similarities the pair met first in the row-then-column scan merges; NaN never
// does (it is never greater than the best so far).
#include "tests/support/plain_clustering.h"

#include <algorithm>
#include <limits>

namespace tessaly::testing {

// Gives one label per embedding, in input order; no embeddings give no labels. Similarity is the
// bare dot product, so it equals the cosine just for vectors of unit length.
std::vector<std::size_t> plain_cluster_embeddings(const std::vector<std::vector<float>> &e,
                                                  float threshold) {
  const std::size_t m = e.size();
  std::vector<float> s(m * m);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < m; ++j) {
      float dot = 0.0f;
      for (std::size_t t = 0; t < std::min(e[i].size(), e[j].size()); ++t)
        dot += e[i][t] * e[j][t];
      s[i * m + j] = dot;
    }
  std::vector<std::vector<std::size_t>> clusters(m);
  for (std::size_t i = 0; i < m; ++i)
    clusters[i] = {i};
  for (;;) {
    float best = std::numeric_limits<float>::lowest();
    // m is no valid row, so it marks that no pair was found.
    std::size_t bi = m, bj = m;
    for (std::size_t i = 0; i < m; ++i) {
      if (clusters[i].empty()) continue;
      for (std::size_t j = i + 1; j < m; ++j)
        if (!clusters[j].empty() && s[i * m + j] > best) {
          best = s[i * m + j];
          bi = i;
          bj = j;
        }
    }
    // A pair exactly at the threshold still merges.
    if (bi == m || threshold > best) break;
    // The sizes are taken before the merge and weight the mean, which keeps it the average over
    // all member pairs. Sizes 2 and 1 with similarities 0.9 and 0.6 give (1.8 + 0.6) / 3 = 0.8.
    const auto a = static_cast<float>(clusters[bi].size());
    const auto b = static_cast<float>(clusters[bj].size());
    // Worked out in full before any cell is written, because writing column bi also changes a cell
    // of row bj.
    std::vector<float> r(m);
    for (std::size_t k = 0; k < m; ++k)
      r[k] = (s[bi * m + k] * a + s[bj * m + k] * b) / (a + b);
    for (std::size_t k = 0; k < m; ++k)
      s[bi * m + k] = s[k * m + bi] = r[k];
    clusters[bi].insert(clusters[bi].end(), clusters[bj].begin(), clusters[bj].end());
    // The merged cluster lives on in row bi. Emptying bj takes it out of later scans, so its old
    // similarities can stay in the matrix.
    clusters[bj].clear();
  }
  // Numbered in order of the lowest member, by a walk over the embeddings.
  std::vector<std::size_t> labels(m, m);
  std::size_t next = 0;
  for (std::size_t first = 0; first < m; ++first) {
    // m means not labelled yet. Each index sits in exactly one cluster, so the search below finds
    // one.
    if (labels[first] != m) continue;
    const auto cluster =
        std::find_if(clusters.begin(), clusters.end(), [&](const std::vector<std::size_t> &c) {
          return std::find(c.begin(), c.end(), first) != c.end();
        });
    for (std::size_t member : *cluster)
      labels[member] = next;
    ++next;
  }
  return labels;
}

} // namespace tessaly::testing
