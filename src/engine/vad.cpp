// The Silero step feeds one 480-sample frame with the model's recurrent state ("h", "c") and
// keeps the state it returns, so frames must come in order; reset starts a new stream. The
// session runs on one intra- and one inter-operation thread, with no execution provider added,
// whatever the recognition sessions use. The smoothing on top turns the per-frame flags into
// speech spans: two speech frames to start, fifteen quiet frames of hangover to end.
#include "src/engine/vad.h"

#include "src/common/result.h"
#include "src/engine/onnx/runtime.h"
#include "src/engine/text/tuning.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>

namespace tessaly::engine {
namespace {

// The runtime's level 3: basic, extended and layout optimisations (not 99, which adds all).
constexpr auto kOptimizationLevel = static_cast<GraphOptimizationLevel>(3);

const Ort::MemoryInfo &cpu_memory() {
  // Built on the first call and shared by the tensors made here. It only describes where the
  // memory lives and owns none of the sample data.
  static const Ort::MemoryInfo info =
      Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return info;
}

// Each setting runs as its own step, so a runtime exception comes back as a config error that
// names the setting, and TRY_VOID leaves at the first one that fails.
tl::expected<Ort::SessionOptions, TranscribeError> vad_session_options() {
  // Starts as an empty handle because the real constructor can throw, and the object has to
  // outlive the try block.
  Ort::SessionOptions options{nullptr};
  try {
    options = Ort::SessionOptions{};
  } catch (const Ort::Exception &e) {
    return tl::unexpected(
        TranscribeError::config(fmt::format("ort session builder: {}", e.what())));
  }
  const auto step = [&](const char *what, auto &&apply) -> tl::expected<void, TranscribeError> {
    try {
      apply();
      return {};
    } catch (const Ort::Exception &e) {
      return tl::unexpected(TranscribeError::config(fmt::format("{}: {}", what, e.what())));
    }
  };
  TRY_VOID(step("ort optimization level",
                [&] { options.SetGraphOptimizationLevel(kOptimizationLevel); }));
  TRY_VOID(step("ort intra threads", [&] { options.SetIntraOpNumThreads(1); }));
  TRY_VOID(step("ort inter threads", [&] { options.SetInterOpNumThreads(1); }));
  return options;
}

// The shape the model declares for "sr", open dimensions taken as 1.
std::vector<std::int64_t> declared_sr_shape(const Ort::UnownedSession &session) {
  // Looks the input up by name, since its position is up to the model. Open dimensions are
  // reported as -1, so {-1} becomes {1}; a scalar has no dimensions, and its empty shape is
  // returned unchanged.
  for (std::size_t i = 0; i < session.GetInputCount(); ++i) {
    Ort::AllocatorWithDefaultOptions allocator;
    if (std::string(session.GetInputNameAllocated(i, allocator).get()) != "sr") continue;
    auto shape = session.GetInputTypeInfo(i).GetTensorTypeAndShapeInfo().GetShape();
    for (auto &d : shape)
      d = d < 1 ? 1 : d;
    return shape;
  }
  // With no such input declared, a one-element vector is the fallback.
  return {1};
}

// Keeps the model's own output order. The same list is passed to the run, which returns its values
// in that order, so a name's index here is also the index of its value.
std::vector<std::string> present_outputs(const Ort::UnownedSession &session) {
  std::vector<std::string> names;
  Ort::AllocatorWithDefaultOptions allocator;
  for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
    std::string name = session.GetOutputNameAllocated(i, allocator).get();
    if (name == "output" || name == "hn" || name == "cn") names.push_back(std::move(name));
  }
  return names;
}

// Wraps the caller's memory without copying it. The data must stay alive and in place until the
// run that uses the tensor has finished.
template <class T>
tl::expected<Ort::Value, TranscribeError> make_tensor(const char *what, T *data, std::size_t count,
                                                      std::span<const std::int64_t> shape) {
  try {
    return Ort::Value::CreateTensor<T>(cpu_memory(), data, count, shape.data(), shape.size());
  } catch (const Ort::Exception &e) {
    return tl::unexpected(TranscribeError::inference(fmt::format("tensor {}: {}", what, e.what())));
  }
}

// Reads a float output; `expected` elements when given (the recurrent state's [2, 1, 64]).
tl::expected<std::span<const float>, TranscribeError>
read_output(std::vector<Ort::Value> &values, const std::vector<std::string> &names,
            std::string_view name, std::optional<std::size_t> expected) {
  // Relies on `names` being the list the run was given: the position found in it selects the
  // value.
  const auto at = std::find(names.begin(), names.end(), name);
  if (at == names.end())
    return tl::unexpected(TranscribeError::inference(fmt::format("missing output: {}", name)));
  Ort::Value &value = values[static_cast<std::size_t>(at - names.begin())];
  std::size_t count = 0;
  std::size_t dims = 0;
  const float *data = nullptr;
  try {
    const auto info = value.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      return tl::unexpected(TranscribeError::inference(
          fmt::format("extract {}: the tensor does not hold 32-bit floats", name)));
    count = info.GetElementCount();
    dims = info.GetDimensionsCount();
    data = value.GetTensorData<float>();
  } catch (const Ort::Exception &e) {
    return tl::unexpected(
        TranscribeError::inference(fmt::format("extract {}: {}", name, e.what())));
  }
  // Only the total is compared, so a state of 128 values passes whatever its dimensions are.
  if (expected && count != *expected)
    return tl::unexpected(TranscribeError::inference(
        fmt::format("reshape {}: {} values do not make [2, 1, 64]", name, count)));
  // Demanding at least one value here is what lets the caller take the first element without
  // checking.
  if (!expected && (dims != 2 || count == 0))
    return tl::unexpected(TranscribeError::inference(
        fmt::format("extract {}: expected a two-dimensional tensor with a value", name)));
  // The span points into the tensor's own memory, so it is valid only while `values` lives.
  return std::span<const float>(data, count);
}

} // namespace

// The session member is declared before the shape and the output names, so it is already
// initialised when those two are read from it. Both queries can throw a runtime exception, which
// load_vad catches.
SileroVad::SileroVad(OrtSessionHandle session, float threshold)
    : session_(std::move(session)), sr_shape_(declared_sr_shape(ort_session(session_))),
      output_names_(present_outputs(ort_session(session_))), threshold_(threshold) {}

tl::expected<float, TranscribeError> silero_step(SileroVad &vad, std::span<const float> frame) {
  if (frame.size() != SileroVad::kFrameSize)
    return tl::unexpected(TranscribeError::audio(
        fmt::format("expected {} samples, got {}", SileroVad::kFrameSize, frame.size())));

  const std::array<std::int64_t, 2> input_shape = {1, static_cast<std::int64_t>(frame.size())};
  const std::array<std::int64_t, 3> state_shape = {2, 1, 64};
  // The runtime's tensor call wants a mutable pointer even for an input; the cast drops the const
  // without copying the frame.
  TRY(input, make_tensor("input", const_cast<float *>(frame.data()), frame.size(), input_shape));
  TRY(sr, make_tensor("sr", &vad.sr_, 1, vad.sr_shape_));
  TRY(h, make_tensor("h", vad.h_.data(), vad.h_.size(), state_shape));
  TRY(c, make_tensor("c", vad.c_.data(), vad.c_.size(), state_shape));

  const std::array<const char *, 4> input_names = {"input", "sr", "h", "c"};
  std::array<Ort::Value, 4> inputs = {std::move(input), std::move(sr), std::move(h), std::move(c)};
  // Borrows the strings' characters from the detector, whose name list does not change during the
  // run.
  std::vector<const char *> output_names;
  for (const auto &name : vad.output_names_)
    output_names.push_back(name.c_str());
  std::vector<Ort::Value> outputs;
  try {
    outputs = ort_session(vad.session_)
                  .Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(), inputs.size(),
                       output_names.data(), output_names.size());
  } catch (const Ort::Exception &e) {
    return tl::unexpected(TranscribeError::inference(e.what()));
  }

  // The state is overwritten only after the run has returned, because the "h" and "c" inputs were
  // lent these same arrays. A run that throws therefore leaves the earlier state in place.
  TRY(hn, read_output(outputs, vad.output_names_, "hn", SileroVad::kStateSize));
  std::copy(hn.begin(), hn.end(), vad.h_.begin());
  TRY(cn, read_output(outputs, vad.output_names_, "cn", SileroVad::kStateSize));
  std::copy(cn.begin(), cn.end(), vad.c_.begin());
  // Read last, so the recurrent state has already advanced if this output turns out to be missing
  // or malformed.
  TRY(probability, read_output(outputs, vad.output_names_, "output", std::nullopt));
  return probability.front();
}

tl::expected<bool, TranscribeError> SileroVad::push_frame(std::span<const float> frame) {
  return silero_step(*this, frame).map([this](float p) { return p > threshold_; });
}

// All zeros is the state a new detector starts with, so the next frame is judged without any
// memory of the earlier stream.
void SileroVad::reset() {
  h_.fill(0.0f);
  c_.fill(0.0f);
}

SmoothedVad::SmoothedVad(std::unique_ptr<SpeechDetector> inner, SmoothingCounts counts)
    : inner_(std::move(inner)), onset_frames_(counts.onset_frames),
      hangover_frames_(counts.hangover_frames), preroll_frames_(counts.preroll_frames) {}

tl::expected<bool, TranscribeError> SmoothedVad::push_frame(std::span<const float> frame) {
  // The frame is stored before the detector runs. One more than the pre-roll count is kept because
  // take_preroll drops the newest: with a count of 15, 16 frames are held and 15 handed out. A
  // count of 0 stores nothing.
  if (preroll_frames_ > 0) {
    recent_frames_.emplace_back(frame.begin(), frame.end());
    while (recent_frames_.size() > preroll_frames_ + 1)
      recent_frames_.pop_front();
  }
  TRY(speech, inner_->push_frame(frame));

  if (in_speech_) {
    // A speech frame refills the hangover in full, so only an unbroken run of quiet frames ends
    // the span. With a hangover of 15, quiet frames 1 to 15 still return true and the 16th returns
    // false.
    if (speech) {
      hangover_left_ = hangover_frames_;
      return true;
    }
    if (hangover_left_ > 0) {
      --hangover_left_;
      return true;
    }
    in_speech_ = false;
    return false;
  }
  if (!speech) {
    // One quiet frame cancels the onset, so the speech frames that start a span must be
    // consecutive.
    onset_count_ = 0;
    return false;
  }
  // With an onset count of 2, the first speech frame returns false and the second opens the span.
  // The first is not lost, as it sits in the pre-roll. A count of 0 acts like 1.
  if (++onset_count_ < onset_frames_) return false;
  in_speech_ = true;
  preroll_pending_ = true;
  hangover_left_ = hangover_frames_;
  onset_count_ = 0;
  return true;
}

// Call it right after the push that opened the span, before pushing another frame: it takes the
// newest stored frame to be the one that completed the onset and drops it.
std::vector<float> SmoothedVad::take_preroll() {
  if (!preroll_pending_) return {};
  preroll_pending_ = false;
  // The newest frame started the speech; the caller already has it.
  if (!recent_frames_.empty()) recent_frames_.pop_back();
  std::vector<float> joined;
  for (const auto &frame : recent_frames_)
    joined.insert(joined.end(), frame.begin(), frame.end());
  // Emptied so that these frames are not handed out a second time at a later onset.
  recent_frames_.clear();
  return joined;
}

void SmoothedVad::reset() {
  recent_frames_.clear();
  hangover_left_ = 0;
  onset_count_ = 0;
  in_speech_ = false;
  preroll_pending_ = false;
  inner_->reset();
}

tl::expected<SmoothedVad, TranscribeError> load_vad(const std::filesystem::path &model_file) {
  const EngineTuning &tuning = engine_tuning();
  TRY(options, vad_session_options());
  std::error_code error;
  // The error-code overload does not throw; a check that fails is reported as a missing model too.
  if (!std::filesystem::exists(model_file, error))
    return tl::unexpected(TranscribeError::model_not_found(model_file));
  // Covers the detector's constructor as well as the session's, since both talk to the runtime.
  try {
    Ort::Session session{onnx_env(), model_file.c_str(), options};
    auto silero =
        std::make_unique<SileroVad>(own_session(std::move(session)), tuning.vad_threshold);
    return SmoothedVad{std::move(silero),
                       {.onset_frames = tuning.vad_onset_frames,
                        .hangover_frames = tuning.vad_hangover_frames,
                        .preroll_frames = tuning.vad_preroll_frames}};
  } catch (const Ort::Exception &e) {
    return tl::unexpected(
        TranscribeError::inference(fmt::format("failed to load VAD model: {}", e.what())));
  }
}

bool vad_speech_chunks(SpeechDetector &detector, std::span<const float> samples) {
  detector.reset();
  const std::size_t n = detector.frame_size();
  // A zero step would never advance the loop below.
  if (n == 0) return false;
  // Takes whole frames only: 1000 samples with a frame size of 480 give frames at 0 and 480, and
  // the last 40 samples are not looked at. Input shorter than one frame gives false.
  for (std::size_t at = 0; at + n <= samples.size(); at += n) {
    const auto speech = detector.push_frame(samples.subspan(at, n));
    if (!speech || *speech) return true;
  }
  return false;
}

} // namespace tessaly::engine
