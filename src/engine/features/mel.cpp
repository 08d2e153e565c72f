// Log-mel features on kissfft's real-input transform. Every call builds its window, filter bank and
// plan afresh (a plan costs far less than the frames it serves), so results never depend on an
// earlier call.
#include "src/engine/features/mel.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace tessaly::engine {
namespace {

// Turns samples into natural-log mel-band energies. `log_mel` chooses between two layouts, and
// both follow the same path: cut a frame, multiply it by the window, get its bin powers from
// `ForwardFft`, sum them under each triangle of `BandedFilterbank`, then floor the sum and take
// its log. The bank and the transform must be built for the same size, because a weight's column
// number is used directly as an index into the powers.
constexpr float kTwoPi = 6.2831855f;

// Uses the natural logarithm, so 0 Hz gives 0 mel and 1000 Hz gives about 1000 mel.
float hz_to_mel(float hz) {
  return 1127.0f * std::log(1.0f + hz / 700.0f);
}
// Exact inverse of `hz_to_mel`. `mel_filterbank` goes through both, so their constants must change
// together.
float mel_to_hz(float mel) {
  return 700.0f * (std::exp(mel / 1127.0f) - 1.0f);
}

// With null memory arguments kissfft puts a whole plan into one allocated block, so a single
// `free` releases it.
struct KissFree {
  void operator()(void *plan) const { std::free(plan); }
};

// One forward, unnormalised transform of real frames of a fixed size: the real-input transform
// (half the work) for even sizes, the complex one otherwise.
class ForwardFft {
public:
  // kissfft's real transform takes even sizes only, so the parity decides which one plan is made.
  // A real signal of 400 samples has 400 / 2 + 1 = 201 distinct bins, which is the length of
  // `out_`.
  explicit ForwardFft(std::size_t size) : size_(size), in_(size), out_(size / 2 + 1) {
    if (size % 2 == 0)
      real_plan_.reset(kiss_fftr_alloc(static_cast<int>(size), 0, nullptr, nullptr));
    else
      complex_plan_.reset(kiss_fft_alloc(static_cast<int>(size), 0, nullptr, nullptr));
  }

  // `frame` goes in zero-padded to the size; returns re^2 + im^2 of the bins 0 .. size/2.
  void power(std::span<const float> frame, std::vector<float> &power) {
    // The buffer still holds the previous frame, so it is cleared before a shorter one is copied
    // in. Samples beyond the size are dropped.
    std::fill(in_.begin(), in_.end(), 0.0f);
    std::copy_n(frame.begin(), std::min(frame.size(), size_), in_.begin());
    if (real_plan_) {
      kiss_fftr(real_plan_.get(), in_.data(), out_.data());
    } else {
      // The complex transform writes all `size_` bins, so it needs its own full-length output. For
      // real input the upper bins mirror the lower ones, and only the first size/2 + 1 are kept:
      // size 5 keeps bins 0, 1 and 2.
      std::vector<kiss_fft_cpx> in(size_), out(size_);
      for (std::size_t i = 0; i < size_; ++i)
        in[i] = {in_[i], 0.0f};
      kiss_fft(complex_plan_.get(), in.data(), out.data());
      std::copy_n(out.begin(), out_.size(), out_.begin());
    }
    power.resize(out_.size());
    for (std::size_t k = 0; k < power.size(); ++k)
      power[k] = out_[k].r * out_[k].r + out_[k].i * out_[k].i;
  }

private:
  std::size_t size_;
  std::unique_ptr<kiss_fftr_state, KissFree> real_plan_;
  std::unique_ptr<kiss_fft_state, KissFree> complex_plan_;
  std::vector<float> in_;
  std::vector<kiss_fft_cpx> out_;
};

// 400 gives 512, an exact power stays as it is, and 0 gives 1.
std::size_t next_power_of_two(std::size_t n) {
  std::size_t size = 1;
  while (size < n)
    size <<= 1;
  return size;
}

// The filter bank with each band's span of non-zero weights, so that a band's energy sums only
// the bins under its triangle (a tenth of all bins or less for 80 bands).
struct BandedFilterbank {
  MelMatrix weights;
  std::vector<std::pair<std::size_t, std::size_t>> spans; // [first, last) per band

  // Narrows each row from both ends. A row with no weight at all gets the empty span (cols, cols),
  // so its energy is 0 and the caller's floor decides the logged value.
  explicit BandedFilterbank(MelMatrix bank) : weights(std::move(bank)) {
    for (std::size_t j = 0; j < weights.rows; ++j) {
      const float *row = weights.data.data() + j * weights.cols;
      std::size_t first = 0;
      while (first < weights.cols && row[first] == 0.0f)
        ++first;
      std::size_t last = weights.cols;
      while (last > first && row[last - 1] == 0.0f)
        --last;
      spans.emplace_back(first, last);
    }
  }

  // `power` must hold at least `weights.cols` values; this is not checked here.
  float energy(std::size_t band, const std::vector<float> &power) const {
    const float *row = weights.data.data() + band * weights.cols;
    float sum = 0.0f;
    for (std::size_t k = spans[band].first; k < spans[band].second; ++k)
      sum += row[k] * power[k];
    return sum;
  }
};

MelMatrix empty_features(std::size_t n_mels) {
  return {.rows = 0, .cols = n_mels, .data = {}};
}

// One row per frame. The order of steps shapes the result: scale, pre-emphasise, window,
// transform.
MelMatrix filterbank_features(std::span<const float> samples, const MelConfig &config) {
  std::vector<float> scaled(samples.begin(), samples.end());
  if (!config.pre_scaled)
    for (float &x : scaled)
      x *= 32768.0f;

  const std::size_t count = scaled.size();
  const std::size_t win = config.win_length;
  const std::size_t hop = config.hop_length;
  std::size_t frames = 0;
  // For 1000 samples, a window of 400 and a hop of 160, whole frames only gives 600 / 160 + 1 = 4,
  // while the other mode rounds 1000 / 160 up to 7. Testing `count < win` first keeps the unsigned
  // subtraction from wrapping.
  if (config.snip_edges)
    frames = count < win ? 0 : (count - win) / hop + 1;
  else
    frames = (count + hop - 1) / hop;
  if (frames == 0) return empty_features(config.n_mels);

  // The bank is built for the padded size, not the window: 400 samples become a 512-point
  // transform with 257 bins.
  const std::size_t n_fft = next_power_of_two(win);
  const std::vector<float> window = make_window(config.window, win);
  const float f_max = config.f_max.value_or(static_cast<float>(config.sample_rate) / 2.0f);
  const BandedFilterbank bank(
      mel_filterbank(config.n_mels, n_fft, config.sample_rate, config.f_min, f_max));
  ForwardFft fft(n_fft);

  MelMatrix out{.rows = frames, .cols = config.n_mels, .data = {}};
  out.data.resize(frames * config.n_mels);
  std::vector<float> power;
  std::vector<float> frame(win);
  for (std::size_t t = 0; t < frames; ++t) {
    const std::size_t begin = t * hop;
    std::fill(frame.begin(), frame.end(), 0.0f);
    // Without `snip_edges` the last frames can run past the end. In the 1000-sample example frame
    // 6 begins at 960, takes 40 samples and leaves the rest zero.
    const std::size_t take = begin < count ? std::min(win, count - begin) : 0;
    std::copy_n(scaled.begin() + static_cast<std::ptrdiff_t>(begin), take, frame.begin());

    // Runs from the end down so that `frame[i - 1]` is still the unmodified sample when it is
    // used.
    for (std::size_t i = win; i-- > 1;)
      frame[i] -= config.preemphasis * frame[i - 1];
    // The first sample has no predecessor in the frame, so it serves as its own: x - 0.97x leaves
    // 0.03x.
    if (!frame.empty()) frame[0] *= 1.0f - config.preemphasis;
    for (std::size_t i = 0; i < win; ++i)
      frame[i] *= window[i];

    fft.power(frame, power);
    // The floor keeps a silent band finite, at log(1e-10), about -23.03.
    for (std::size_t j = 0; j < config.n_mels; ++j)
      out.data[t * config.n_mels + j] = std::log(std::max(bank.energy(j, power), 1e-10f));
  }
  return out;
}

// One column per frame, with the window length itself as the transform size, so 400 samples give
// 201 bins. `log_mel` has already ruled out a hop of 0, which is divided by below.
MelMatrix spectrogram_features(std::span<const float> samples, const MelConfig &config) {
  const std::size_t count = samples.size();
  const std::size_t win = config.win_length;
  if (count < win || win == 0) return empty_features(config.n_mels);
  const std::size_t frames = (count - win) / config.hop_length + 1;

  const std::vector<float> window = make_window(config.window, win);
  const float f_max = config.f_max.value_or(static_cast<float>(config.sample_rate) / 2.0f);
  const BandedFilterbank bank(
      mel_filterbank(config.n_mels, win, config.sample_rate, config.f_min, f_max));
  ForwardFft fft(win);

  MelMatrix out{.rows = config.n_mels, .cols = frames, .data = {}};
  out.data.resize(frames * config.n_mels);
  std::vector<float> frame(win);
  std::vector<float> power;
  for (std::size_t t = 0; t < frames; ++t) {
    const std::size_t begin = t * config.hop_length;
    // No bounds check is needed: the frame count guarantees that `begin + win` is at most `count`.
    for (std::size_t i = 0; i < win; ++i)
      frame[i] = samples[begin + i] * window[i];
    fft.power(frame, power);
    for (std::size_t j = 0; j < config.n_mels; ++j) {
      const float energy = bank.energy(j, power);
      // The clamp limits results to about -20.7 to 20.7. The index puts a band's frames next to
      // each other, the transpose of the filterbank layout.
      out.data[j * frames + t] = std::log(std::clamp(energy, 1e-9f, 1e9f));
    }
  }
  return out;
}

} // namespace

// Hamming divides by length - 1, so length 1 is set to 1 to avoid 0 / 0. Hann divides by the full
// length: length 4 gives 0, 0.5, 1, 0.5.
std::vector<float> make_window(WindowKind kind, std::size_t length) {
  std::vector<float> window(length);
  const auto n_total = static_cast<float>(length);
  for (std::size_t n = 0; n < length; ++n) {
    const auto x = static_cast<float>(n);
    if (kind == WindowKind::Hamming)
      window[n] = length == 1 ? 1.0f : 0.54f - 0.46f * std::cos(kTwoPi * x / (n_total - 1.0f));
    else
      window[n] = 0.5f * (1.0f - std::cos(kTwoPi * x / n_total));
  }
  return window;
}

// Places n_mels + 2 edges evenly on the mel scale. Band j rises from edge j to j + 1 and falls to
// j + 2, so neighbouring triangles overlap.
MelMatrix mel_filterbank(std::size_t n_mels, std::size_t n_fft, std::uint32_t sample_rate,
                         float f_min, float f_max) {
  const float m_lo = hz_to_mel(f_min);
  const float m_hi = hz_to_mel(f_max);
  std::vector<float> bins(n_mels + 2);
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const float mel = static_cast<float>(i) * (m_hi - m_lo) / static_cast<float>(n_mels + 1) + m_lo;
    // Edges stay fractional bin positions and are not rounded: 1000 Hz at 16000 Hz with 512 points
    // is bin 32.
    bins[i] = mel_to_hz(mel) * static_cast<float>(n_fft) / static_cast<float>(sample_rate);
  }

  MelMatrix bank{.rows = n_mels, .cols = n_fft / 2 + 1, .data = {}};
  bank.data.assign(bank.rows * bank.cols, 0.0f);
  for (std::size_t j = 0; j < n_mels; ++j) {
    const float left = bins[j];
    const float centre = bins[j + 1];
    const float right = bins[j + 2];
    for (std::size_t k = 0; k < bank.cols; ++k) {
      const auto bin = static_cast<float>(k);
      float weight = 0.0f;
      // The comparisons also guard the divisions, since a branch is entered only when its side has
      // a width above 0. With edges 2, 4 and 8, bin 3 weighs 0.5, bin 4 weighs 1, bin 6 weighs 0.5
      // and bin 8 weighs 0. A triangle that falls between two whole bins gets no weight.
      if (left < bin && bin < centre)
        weight = (bin - left) / (centre - left);
      else if (centre <= bin && bin < right)
        weight = (right - bin) / (right - centre);
      bank.data[j * bank.cols + k] = weight;
    }
  }
  return bank;
}

// A hop of 0 is turned away here because both layouts divide by it.
MelMatrix log_mel(std::span<const float> samples, const MelConfig &config) {
  if (config.hop_length == 0) return empty_features(config.n_mels);
  return config.fbank ? filterbank_features(samples, config)
                      : spectrogram_features(samples, config);
}

} // namespace tessaly::engine
