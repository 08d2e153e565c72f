// The clustering keeps the whole similarity matrix, as the plain method does, but finds the
// best pair without rescanning it: every live row remembers its best partner to the right (the
// first of its highest values) and the best pair is the first of the rows' bests. A merge of j
// into i changes only row and column i and removes j, so only row i and the rows whose partner
// was i (when its value fell) or j are scanned again. The pair chosen, and every value computed,
// are those of the plain method, so the labels are the same bit for bit.
#include "src/engine/cluster/clustering.h"

#include "src/engine/cluster/similarity.h"
#include "src/engine/text/tuning.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>

namespace tessaly::engine {
namespace {

constexpr float kLowest = std::numeric_limits<float>::lowest();

// The dot product over the common leading elements, summed in index order.
float common_dot(const std::vector<float> &a, const std::vector<float> &b) {
  const std::size_t common = std::min(a.size(), b.size());
  float sum = 0.0f;
  for (std::size_t t = 0; t < common; ++t)
    sum += a[t] * b[t];
  return sum;
}

// With embeddings of one length, the products are summed for four later embeddings at once from
// a transposed copy: each lane adds its own pair's products in index order, exactly as
// common_dot does, so the values are the same (and embeddings of mixed lengths take common_dot).
using Lanes = float __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

void fill_similarities(std::span<const std::vector<float>> embeddings, std::vector<float> &matrix) {
  const std::size_t m = embeddings.size();
  const std::size_t d = m == 0 ? 0 : embeddings.front().size();
  const bool uniform = std::all_of(embeddings.begin(), embeddings.end(),
                                   [&](const std::vector<float> &e) { return e.size() == d; });
  if (!uniform) {
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = i + 1; j < m; ++j)
        matrix[i * m + j] = matrix[j * m + i] = common_dot(embeddings[i], embeddings[j]);
    return;
  }
  const std::size_t padded = (m + kLanes - 1) / kLanes * kLanes;
  std::vector<Lanes> columns(d * padded / kLanes); // element t of embedding j at [t][j]
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t t = 0; t < d; ++t)
      columns[(t * padded + j) / kLanes][j % kLanes] = embeddings[j][t];
  std::vector<Lanes> sums(padded / kLanes);
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t first = (i + 1) / kLanes; // the block holding embedding i + 1
    std::fill(sums.begin() + static_cast<std::ptrdiff_t>(first), sums.end(), Lanes{});
    for (std::size_t t = 0; t < d; ++t) {
      const float a = embeddings[i][t];
      const Lanes *row = columns.data() + t * padded / kLanes;
      for (std::size_t block = first; block < sums.size(); ++block)
        sums[block] += a * row[block];
    }
    for (std::size_t j = i + 1; j < m; ++j)
      matrix[i * m + j] = matrix[j * m + i] = sums[j / kLanes][j % kLanes];
  }
}

struct Partner {
  float value = kLowest;
  std::size_t index = 0;
  bool found = false;
};

class Linkage {
public:
  explicit Linkage(std::span<const std::vector<float>> embeddings)
      : m_(embeddings.size()), similarity_(m_ * m_, 0.0f), size_(m_, 1), cluster_of_(m_),
        best_(m_) {
    fill_similarities(embeddings, similarity_);
    for (std::size_t i = 0; i < m_; ++i) {
      live_.push_back(i);
      cluster_of_[i] = i;
    }
    for (std::size_t i : live_)
      rescan(i);
  }

  void run(float threshold) {
    for (;;) {
      std::optional<std::size_t> row;
      float value = kLowest;
      for (std::size_t i : live_)
        if (best_[i].found && best_[i].value > value) {
          value = best_[i].value;
          row = i;
        }
      if (!row || threshold > value) return;
      merge(*row, best_[*row].index);
    }
  }

  // Clusters numbered in order of their lowest member.
  std::vector<std::size_t> labels() const {
    constexpr std::size_t kUnset = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> number(m_, kUnset);
    std::vector<std::size_t> out(m_);
    std::size_t next = 0;
    for (std::size_t e = 0; e < m_; ++e) {
      std::size_t &n = number[cluster_of_[e]];
      if (n == kUnset) n = next++;
      out[e] = n;
    }
    return out;
  }

private:
  float &at(std::size_t i, std::size_t j) { return similarity_[i * m_ + j]; }

  // The first of the highest values to the right of the diagonal among the live clusters.
  void rescan(std::size_t i) {
    Partner best;
    const float *row = similarity_.data() + i * m_;
    for (auto k = std::upper_bound(live_.begin(), live_.end(), i); k != live_.end(); ++k)
      if (row[*k] > best.value) best = {row[*k], *k, true};
    best_[i] = best;
  }

  void merge(std::size_t i, std::size_t j) {
    const auto a = static_cast<float>(size_[i]);
    const auto b = static_cast<float>(size_[j]);
    for (std::size_t k : live_) {
      if (k == i || k == j) continue;
      const float r = (at(i, k) * a + at(j, k) * b) / (a + b);
      at(i, k) = r;
      at(k, i) = r;
    }
    size_[i] += size_[j];
    for (std::size_t &owner : cluster_of_)
      if (owner == j) owner = i;
    live_.erase(std::lower_bound(live_.begin(), live_.end(), j));

    rescan(i);
    for (std::size_t k : live_) {
      if (k >= j) break;
      Partner &best = best_[k];
      if (k < i) {
        const float v = at(k, i);
        if (best.found && best.index == i) {
          // Still the first of the highest unless its value fell (or became NaN).
          if (v >= best.value)
            best.value = v;
          else
            rescan(k);
        } else if (best.found && best.index == j) {
          rescan(k);
        } else if (v > best.value || (best.found && v == best.value && i < best.index)) {
          best = {v, i, true};
        }
      } else if (k > i && best.found && best.index == j) {
        rescan(k);
      }
    }
  }

  std::size_t m_;
  std::vector<float> similarity_;       // m x m, row-major, symmetric over the live clusters
  std::vector<std::size_t> size_;       // members per cluster
  std::vector<std::size_t> cluster_of_; // per embedding
  std::vector<std::size_t> live_;       // non-empty clusters, ascending
  std::vector<Partner> best_;           // per live cluster
};

} // namespace

std::vector<std::size_t> cluster_embeddings(std::span<const std::vector<float>> embeddings,
                                            float threshold) {
  Linkage linkage(embeddings);
  linkage.run(threshold);
  return linkage.labels();
}

std::vector<std::size_t> reassign_small_clusters(std::span<const std::size_t> labels,
                                                 std::span<const float> weights,
                                                 std::span<const std::vector<float>> embeddings) {
  if (labels.empty()) return {};
  const std::size_t count = *std::max_element(labels.begin(), labels.end()) + 1;
  const std::size_t width = embeddings.empty() ? 0 : embeddings.front().size();

  std::vector<float> mass(count, 0.0f);
  std::vector<std::vector<float>> sum(count, std::vector<float>(width, 0.0f));
  for (std::size_t e = 0; e < labels.size(); ++e) {
    const std::size_t c = labels[e];
    if (e < weights.size()) mass[c] += weights[e];
    if (e < embeddings.size()) {
      const std::vector<float> &v = embeddings[e];
      for (std::size_t t = 0; t < std::min(width, v.size()); ++t)
        sum[c][t] += v[t];
    }
  }

  float total = 0.0f;
  for (float m : mass)
    total += m;
  const EngineTuning &tuning = engine_tuning();
  const float share = tuning.min_cluster_fraction * total;
  const float bound =
      std::isnan(share) ? tuning.min_cluster_size : std::max(tuning.min_cluster_size, share);

  std::vector<std::size_t> large;
  for (std::size_t c = 0; c < count; ++c)
    if (mass[c] >= bound) large.push_back(c);
  if (large.empty()) {
    std::size_t heaviest = 0;
    for (std::size_t c = 1; c < count; ++c)
      if (std::strong_order(mass[c], mass[heaviest]) >= 0) heaviest = c;
    large.push_back(heaviest);
  }

  std::vector<std::size_t> target(count);
  for (std::size_t c = 0; c < count; ++c) {
    if (std::binary_search(large.begin(), large.end(), c)) {
      target[c] = c;
      continue;
    }
    std::size_t best = large.front();
    float best_similarity = cosine_similarity(sum[c], sum[best]);
    for (std::size_t l = 1; l < large.size(); ++l) {
      const float s = cosine_similarity(sum[c], sum[large[l]]);
      if (std::strong_order(s, best_similarity) >= 0) {
        best = large[l];
        best_similarity = s;
      }
    }
    target[c] = best;
  }

  std::vector<std::size_t> met;
  std::vector<std::size_t> out;
  out.reserve(labels.size());
  for (std::size_t label : labels) {
    const std::size_t t = target[label];
    auto at = std::find(met.begin(), met.end(), t);
    if (at == met.end()) at = met.insert(met.end(), t);
    out.push_back(static_cast<std::size_t>(at - met.begin()));
  }
  return out;
}

} // namespace tessaly::engine
