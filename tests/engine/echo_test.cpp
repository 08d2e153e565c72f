// The echo canceller: its framing and reference alignment against a processor that records what
// it is handed, and the real module on spoken English played back through a known delay and
// gain, with render and capture calls interleaved on a scripted clock as the two capture
// threads make them.
#include "src/engine/echo/echo.h"

#include "tests/support/audio_fixtures.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace tessaly::engine {
namespace {

using namespace std::chrono_literals;
using Samples = std::vector<std::int16_t>;

struct FakeNow {
  std::chrono::steady_clock::time_point at{std::chrono::hours(5)};
  EchoNow fn() {
    return [this] { return at; };
  }
  void set(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds since) {
    at = start + since;
  }
};

// What the canceller handed the processor, in order: 'R' for a reference frame, 'C' for a
// microphone frame, each with the frame's first sample.
struct Handed {
  char side;
  std::int16_t first;
  bool operator==(const Handed &) const = default;
};

// Cleans a microphone frame into its negation (a silent one into 7s); fails the microphone frames
// whose numbers (from 0) are listed.
class RecordingProcessor final : public EchoProcessor {
public:
  RecordingProcessor(std::vector<Handed> &handed, std::set<std::size_t> failing = {})
      : handed_(handed), failing_(std::move(failing)) {}
  void render_frame(EchoFrame frame) override { handed_.push_back({'R', frame[0]}); }
  tl::expected<void, std::string> capture_frame(EchoFrame frame,
                                                std::span<std::int16_t, kEchoFrame> out) override {
    handed_.push_back({'C', frame[0]});
    if (failing_.contains(captures_++)) return tl::unexpected(std::string("bad data length (-8)"));
    std::transform(frame.begin(), frame.end(), out.begin(),
                   [](std::int16_t s) { return static_cast<std::int16_t>(s == 0 ? 7 : -s); });
    return {};
  }

private:
  std::vector<Handed> &handed_;
  std::set<std::size_t> failing_;
  std::size_t captures_ = 0;
};

// A canceller over a RecordingProcessor, on a scripted clock.
struct Scripted {
  explicit Scripted(std::set<std::size_t> failing = {})
      : canceller(clock.fn(), std::make_unique<RecordingProcessor>(handed, std::move(failing))) {}
  // Moves the clock to `since` after the canceller's creation.
  void at(std::chrono::nanoseconds since) { clock.set(start, since); }

  std::vector<Handed> handed;
  FakeNow clock;
  std::chrono::steady_clock::time_point start = clock.at;
  EchoCanceller canceller;
};

std::size_t microphone_frames(const std::vector<Handed> &handed) {
  return static_cast<std::size_t>(
      std::count_if(handed.begin(), handed.end(), [](const Handed &h) { return h.side == 'C'; }));
}

// 1, 2, 3, ... wrapping before the 16-bit limit, never 0.
Samples ramp(std::size_t n, std::int16_t from = 1) {
  Samples out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::int16_t>(1 + (from - 1 + static_cast<int>(i)) % 30'000);
  return out;
}

Samples negated(Samples samples) {
  for (auto &s : samples)
    s = static_cast<std::int16_t>(-s);
  return samples;
}

// Feeds `input` in chunks of `chunk` samples; checks every chunk's length and returns the whole
// output stream.
Samples process_in_chunks(EchoCanceller &canceller, const Samples &input, std::size_t chunk) {
  Samples out;
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    const auto piece = std::span(input).subspan(at, std::min(chunk, input.size() - at));
    const auto cleaned = canceller.process_capture(piece);
    EXPECT_EQ(cleaned.size(), piece.size()) << "chunk " << chunk << " at " << at;
    out.insert(out.end(), cleaned.begin(), cleaned.end());
  }
  return out;
}

Samples delayed_by_a_frame(const Samples &stream) {
  Samples out(kEchoFrame, 0);
  out.insert(out.end(), stream.begin(), stream.end() - kEchoFrame);
  return out;
}

TEST(EchoCanceller, AnyChunkSizeComesBackAsLongAndOneFrameLate) {
  const Samples input = ramp(9'600);
  for (const std::size_t chunk : {1u, 100u, 239u, 240u, 241u, 1'000u, 1'200u, 4'799u}) {
    // Untouched while no reference was heard: the real module, which would change it, is not
    // called.
    FakeNow clock;
    EchoCanceller passing(clock.fn());
    passing.push_render(Samples(480, 0));
    EXPECT_FALSE(passing.render_active());
    EXPECT_EQ(process_in_chunks(passing, input, chunk), delayed_by_a_frame(input))
        << "chunk " << chunk;

    // Processed once a reference was heard: the processor's frames, one frame late.
    Scripted active;
    active.canceller.push_render(ramp(240));
    EXPECT_EQ(process_in_chunks(active.canceller, input, chunk), delayed_by_a_frame(negated(input)))
        << "chunk " << chunk;
    EXPECT_EQ(microphone_frames(active.handed), input.size() / kEchoFrame) << "chunk " << chunk;
  }
}

TEST(EchoCanceller, FirstCallsGiveTheInitialSilenceAndCountFrames) {
  Scripted t;
  t.canceller.push_render(ramp(240));
  EXPECT_EQ(t.canceller.process_capture(ramp(100)), Samples(100, 0));
  EXPECT_TRUE(t.handed.empty()); // fewer than 240 samples: no frame, no reference handed over
  EXPECT_EQ(t.canceller.process_capture(ramp(1'000, 101)).size(), 1'000u);
  // 100 + 1000 pending: four whole frames, 140 samples left over.
  EXPECT_EQ(microphone_frames(t.handed), 4u);
}

TEST(EchoCanceller, TheReferenceQueueKeepsTheLastTwoSeconds) {
  Scripted t;
  t.at(3s);
  t.canceller.push_render(ramp(60'000));
  EXPECT_EQ(t.canceller.render_queued(), kRenderQueueLimit);
  (void)t.canceller.process_capture(ramp(240));
  ASSERT_FALSE(t.handed.empty());
  // Sample 12000 of the push (value 12001) is the oldest kept.
  EXPECT_EQ(t.handed.front(), (Handed{'R', 12'001}));
}

TEST(EchoCanceller, TheReferenceIsHandedOverByArrivalTime) {
  Scripted t;
  auto &handed = t.handed;

  // Two reference frames ending at 0.99 s and 1.00 s, two microphone frames of the same times:
  // each microphone frame follows the reference that ended by its time.
  t.at(1s);
  t.canceller.push_render(ramp(480, 1));
  (void)t.canceller.process_capture(ramp(480, 5'001));
  EXPECT_EQ(handed, (std::vector<Handed>{{'R', 1}, {'C', 5'001}, {'R', 241}, {'C', 5'241}}));

  // The microphone runs 100 ms behind: its frames (2.91 ... 3.00 s) are older than the
  // reference (ending 2.99 and 3.00 s), which waits for the frames of its own time.
  handed.clear();
  t.at(3s);
  t.canceller.push_render(ramp(480, 1'001));
  (void)t.canceller.process_capture(ramp(2'400, 10'001));
  std::vector<Handed> expected;
  for (int i = 0; i < 8; ++i)
    expected.push_back({'C', static_cast<std::int16_t>(10'001 + 240 * i)});
  expected.insert(expected.end(), {{'R', 1'001}, {'C', 11'921}, {'R', 1'241}, {'C', 12'161}});
  EXPECT_EQ(handed, expected);

  // A reference newer than every pending frame waits for a later call.
  handed.clear();
  t.at(5s);
  t.canceller.push_render(ramp(240, 2'001));
  (void)t.canceller.process_capture(ramp(2'520, 20'001)); // the last whole frame ends at 4.995 s
  EXPECT_EQ(std::count(handed.begin(), handed.end(), Handed{'R', 2'001}), 0);
  t.at(5s + 5ms);
  (void)t.canceller.process_capture(ramp(120, 1));
  ASSERT_GE(handed.size(), 2u);
  EXPECT_EQ(handed[handed.size() - 2], (Handed{'R', 2'001}));
  EXPECT_EQ(handed.back().side, 'C');
}

TEST(EchoCanceller, SilentAndFailedFramesPassThroughAndTheFirstFailureIsLogged) {
  testing::LogCapture log;
  Scripted t({2, 3});
  t.canceller.push_render(ramp(240));
  Samples input = ramp(1'200);
  std::fill(input.begin(), input.begin() + 240, 0); // frame 0 is silent
  Samples out = t.canceller.process_capture(input);
  const Samples rest = t.canceller.process_capture(Samples(240, 9));
  out.insert(out.end(), rest.begin(), rest.end());

  // Frame 0: zeros (the processor's 7s for it unused); 1 and 4 cleaned; 2 and 3 failed and
  // passed through.
  Samples expected(240, 0);
  expected.insert(expected.end(), 240, 0);
  for (std::size_t frame = 1; frame < 5; ++frame) {
    const auto part = std::span(input).subspan(240 * frame, 240);
    const Samples original(part.begin(), part.end());
    const Samples used = (frame == 2 || frame == 3) ? original : negated(original);
    expected.insert(expected.end(), used.begin(), used.end());
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(microphone_frames(t.handed), 6u);
  EXPECT_EQ(t.canceller.failed_frames(), 2u);
  EXPECT_EQ(log.count("engine: echo cancellation failed on a frame: bad data length (-8)"), 1u);
}

// ---- the real module --------------------------------------------------------------------

struct Call {
  Samples far;  // what the loudspeakers play
  Samples near; // the user's own voice at the microphone
  std::chrono::milliseconds echo_delay{50};
  double echo_gain = 0.5;
};

struct Heard {
  Samples mic; // what the microphone captured
  Samples out; // the canceller's output, moved back by its one-frame delay
  std::uint64_t failed_frames = 0;
};

std::chrono::nanoseconds at_sample(std::size_t sample) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(sample) * 1'000'000'000 /
                                  kEchoSampleRate);
}

// Plays the call: the loopback delivers 20 ms blocks 2 ms after they play, the microphone
// blocks of 10 to 20 ms 8 ms after they are heard, each pushed at its own time in time order.
Heard play(const Call &call) {
  const std::size_t n = std::max(call.far.size(), call.near.size());
  const auto delay = static_cast<std::size_t>(call.echo_delay.count()) * kEchoSampleRate / 1000;
  Heard heard;
  heard.mic.assign(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    double x = k < call.near.size() ? call.near[k] : 0.0;
    if (k >= delay && k - delay < call.far.size()) x += call.echo_gain * call.far[k - delay];
    heard.mic[k] = static_cast<std::int16_t>(std::clamp(std::lround(x), -32768L, 32767L));
  }
  Samples far = call.far;
  far.resize(n, 0);

  FakeNow clock;
  const auto start = clock.at;
  EchoCanceller canceller(clock.fn());
  constexpr std::size_t kRenderBlock = 480;
  const std::size_t mic_blocks[] = {360, 480, 240, 400, 300};
  std::size_t rendered = 0;
  std::size_t captured = 0;
  std::size_t next_block = 0;
  Samples out;
  while (captured < n) {
    const std::size_t mic_len = std::min(mic_blocks[next_block % 5], n - captured);
    const auto mic_at = at_sample(captured + mic_len) + 8ms;
    const auto render_at = at_sample(rendered + kRenderBlock) + 2ms;
    if (rendered + kRenderBlock <= n && render_at <= mic_at) {
      clock.set(start, render_at);
      canceller.push_render(std::span(far).subspan(rendered, kRenderBlock));
      rendered += kRenderBlock;
      continue;
    }
    clock.set(start, mic_at);
    const auto cleaned = canceller.process_capture(std::span(heard.mic).subspan(captured, mic_len));
    EXPECT_EQ(cleaned.size(), mic_len);
    out.insert(out.end(), cleaned.begin(), cleaned.end());
    captured += mic_len;
    ++next_block;
  }
  heard.out.assign(out.begin() + kEchoFrame, out.end());
  heard.mic.resize(heard.out.size());
  heard.failed_frames = canceller.failed_frames();
  return heard;
}

double energy(const Samples &s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to && i < s.size(); ++i)
    sum += static_cast<double>(s[i]) * s[i];
  return sum;
}

double db(double ratio) {
  return 10.0 * std::log10(ratio);
}

Samples repeated(const Samples &s, int times) {
  Samples out;
  for (int i = 0; i < times; ++i)
    out.insert(out.end(), s.begin(), s.end());
  return out;
}

const Samples &far_speech() {
  static const Samples speech =
      testing::speak("Good morning everyone, thanks for joining the call. Today we look at the "
                     "budget for the next quarter and at the plans for the launch. Please keep "
                     "your questions until the end, and we will take them one by one.",
                     kEchoSampleRate)
          .samples;
  return speech;
}

const Samples &near_speech() {
  static const Samples speech =
      testing::speak("Hello, this is the person in the room, speaking into the microphone about "
                     "the weather and the train times for tomorrow morning.",
                     kEchoSampleRate, "en-us+f3")
          .samples;
  return speech;
}

constexpr std::size_t kSecond = kEchoSampleRate;

TEST(EchoCancellerModule, RemovesTheEchoOfTheFarEndAfterConvergence) {
  const Samples far = repeated(far_speech(), 2);
  for (const auto delay : {30ms, 50ms, 80ms}) {
    const Heard heard = play({.far = far, .near = {}, .echo_delay = delay, .echo_gain = 0.5});
    EXPECT_EQ(heard.failed_frames, 0u);
    // The last 5 seconds of the far end's talk.
    const std::size_t to = far.size() - kSecond / 2;
    const std::size_t from = to - 5 * kSecond;
    const double erle =
        db(energy(heard.mic, from, to) / std::max(energy(heard.out, from, to), 1.0));
    std::printf("echo delay %lld ms: ERLE %.1f dB\n", static_cast<long long>(delay.count()), erle);
    // 10 dB is what the recording needs; the module reaches about 50 dB here, while a reference
    // broken up by a wrongly reported stream delay leaves under 20.
    EXPECT_GE(erle, 30.0) << delay.count() << " ms";
  }
}

TEST(EchoCancellerModule, TheUsersVoiceAloneKeepsItsLevel) {
  const Samples far = far_speech();
  const Samples &near = near_speech();
  struct Case {
    const char *name;
    Samples far;
    double echo_gain;
    double within_db;
  };
  // The near voice starts once the far end has talked for a while (and the module has
  // adapted): it is all the microphone hears from then on.
  const std::size_t near_from = far.size() + kSecond;
  Samples far_then_quiet = far;
  far_then_quiet.resize(near_from + near.size(), 0);
  Samples far_on_a_headset = repeated(far, 3);
  far_on_a_headset.resize(near_from + near.size());
  const Case cases[] = {
      {"the far end talked, then fell silent", far_then_quiet, 0.5, 1.0},
      // A loud far end with no echo path (a headset): the module's suppression still takes a
      // little of the user's voice where both talk.
      {"the far end talks on, but none of it reaches the microphone", far_on_a_headset, 0.0, 2.0},
  };
  for (const auto &c : cases) {
    Samples near_track(near_from, 0);
    near_track.insert(near_track.end(), near.begin(), near.end());
    const Heard heard = play({.far = c.far, .near = near_track, .echo_gain = c.echo_gain});
    const std::size_t to = heard.out.size();
    const double loss = db(energy(heard.mic, near_from, to) / energy(heard.out, near_from, to));
    std::printf("%s: near-end level change %.2f dB\n", c.name, -loss);
    EXPECT_LE(std::abs(loss), c.within_db) << c.name;
  }
}

} // namespace
} // namespace tessaly::engine
