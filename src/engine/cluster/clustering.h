// Grouping the voice embeddings of a diarization into speakers: average-linkage clustering that
// merges the most similar pair of clusters while their similarity reaches the threshold, then a
// clean-up that folds every cluster holding too little speech into the most similar one holding
// enough. Both are pure and deterministic: the same input gives the same labels, bit for bit,
// however the work is organised inside.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tessaly::engine {

// One label per embedding, numbering the clusters from 0 in order of their lowest member.
// Similarities are dot products over the common leading elements (the embeddings are unit
// vectors); among equally similar pairs the first in row-then-column order merges, and a NaN
// similarity never merges.
std::vector<std::size_t> cluster_embeddings(std::span<const std::vector<float>> embeddings,
                                            float threshold);

// New labels after folding every cluster whose speech (the sum of its members' `weights`, in
// seconds) is below max(min_cluster_size, min_cluster_fraction x all speech) into the large
// cluster whose summed embedding is most similar; the remaining clusters are numbered again in
// order of first appearance.
std::vector<std::size_t> reassign_small_clusters(std::span<const std::size_t> labels,
                                                 std::span<const float> weights,
                                                 std::span<const std::vector<float>> embeddings);

} // namespace tessaly::engine
