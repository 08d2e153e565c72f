// Random unit vectors standing in for passage embeddings in the knowledge benches.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace tessaly::bench {

inline std::vector<float> unit_vector(std::mt19937 &random, std::size_t dimensions) {
  std::normal_distribution<float> component;
  std::vector<float> vector(dimensions);
  float norm = 0;
  for (auto &value : vector) {
    value = component(random);
    norm += value * value;
  }
  for (auto &value : vector)
    value /= std::sqrt(norm);
  return vector;
}

} // namespace tessaly::bench
