// Plain f32 arithmetic in index order, so that results repeat exactly across runs.
#include "src/engine/cluster/similarity.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tessaly::engine {
namespace {

float floored_norm(std::span<const float> v) {
  float sum = 0.0f;
  for (float x : v)
    sum += x * x;
  return std::max(std::sqrt(sum), 1e-9f);
}

} // namespace

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  const std::size_t common = std::min(a.size(), b.size());
  float dot = 0.0f;
  for (std::size_t i = 0; i < common; ++i)
    dot += a[i] * b[i];
  return dot / (floored_norm(a) * floored_norm(b));
}

void scale_to_unit_length(std::span<float> v) {
  const float norm = floored_norm(v);
  for (float &x : v)
    x /= norm;
}

} // namespace tessaly::engine
