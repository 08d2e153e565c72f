// The model runs of the diarization. Each model is used through its first input and first
// output whatever their names. A segmentation output is read defensively: frames whose audio
// would begin past the window buffer are ignored, a class outside the powerset table marks
// nobody, and an empty output is a window without activity.
#include "src/engine/diarize/diarize.h"

#include "src/engine/cluster/similarity.h"
#include "src/engine/diarize/turns.h"
#include "src/engine/features/mel.h"
#include "src/engine/model_session.h"
#include "src/engine/onnx/runtime.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

namespace tessaly::engine {
namespace {

using namespace diarization;

const Ort::MemoryInfo &cpu_memory() {
  static const Ort::MemoryInfo info =
      Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return info;
}

// The first output as f32 with its shape.
struct Output {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

// Runs `session` on one f32 tensor at its first input.
Result<Output, std::string> run_first(const speech::OnnxSession &session, std::span<float> data,
                                      std::span<const std::int64_t> shape) {
  if (session.inputs.empty() || session.outputs.empty())
    return tl::unexpected(std::string("the model has no input or no output"));
  const char *input_name = session.inputs.front().name.c_str();
  const char *output_name = session.outputs.front().name.c_str();
  try {
    Ort::Value input = Ort::Value::CreateTensor<float>(cpu_memory(), data.data(), data.size(),
                                                       shape.data(), shape.size());
    std::vector<Ort::Value> outputs = speech::ort_session(session).Run(
        Ort::RunOptions{nullptr}, &input_name, &input, 1, &output_name, 1);
    const auto info = outputs.front().GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      return tl::unexpected(std::string("the model's output does not hold 32-bit floats"));
    Output out{.shape = info.GetShape(), .values = {}};
    const float *values = outputs.front().GetTensorData<float>();
    out.values.assign(values, values + info.GetElementCount());
    return out;
  } catch (const Ort::Exception &e) {
    return tl::unexpected(std::string(e.what()));
  }
}

// Segments window `window` and appends its kept local speakers to `kept`.
Result<void, std::string> segment_window(const Diarizer &diarizer, std::span<const float> samples,
                                         std::size_t window, std::vector<float> &buffer,
                                         std::vector<LocalSpeaker> &kept) {
  const std::size_t start = std::min(window * kWindowStep, samples.size());
  const std::size_t end = std::min(window * kWindowStep + kWindow, samples.size());
  std::fill(std::copy(samples.begin() + static_cast<std::ptrdiff_t>(start),
                      samples.begin() + static_cast<std::ptrdiff_t>(end), buffer.begin()),
            buffer.end(), 0.0f);

  const std::array<std::int64_t, 3> shape = {1, 1, static_cast<std::int64_t>(kWindow)};
  auto output = run_first(diarizer.segmentation(), buffer, shape);
  if (!output) return tl::unexpected(std::move(output.error()));

  // Index 0 of the first axis: F frames of C class scores.
  const std::vector<std::int64_t> &dims = output->shape;
  if (dims.size() != 3 || dims[0] < 1 || dims[1] < 1 || dims[2] < 1) return {};
  const auto classes = static_cast<std::size_t>(dims[2]);
  const std::size_t frames = std::min(static_cast<std::size_t>(dims[1]), kFramesInBuffer);

  std::array<std::vector<bool>, kLocalSpeakers> activity;
  activity.fill(std::vector<bool>(frames, false));
  for (std::size_t f = 0; f < frames; ++f) {
    const auto active =
        active_speakers(std::span<const float>(output->values).subspan(f * classes, classes));
    for (std::size_t j = 0; j < kLocalSpeakers; ++j)
      activity[j][f] = active[j];
  }

  std::vector<float> audio;
  for (std::size_t j = 0; j < kLocalSpeakers; ++j) {
    if (static_cast<std::size_t>(std::count(activity[j].begin(), activity[j].end(), true)) <
        kMinActiveFrames)
      continue;
    audio.clear();
    for (std::size_t f = 0; f < frames; ++f) {
      if (!activity[j][f]) continue;
      const auto from = buffer.begin() + static_cast<std::ptrdiff_t>(f * kFrameStep);
      const auto to = buffer.begin() +
                      static_cast<std::ptrdiff_t>(std::min(f * kFrameStep + kFrameStep, kWindow));
      audio.insert(audio.end(), from, to);
    }
    auto embedding = speaker_embedding(diarizer, audio);
    if (!embedding) return tl::unexpected(std::move(embedding.error()));
    kept.push_back({.start_frame = window * kWindowStep / kFrameStep,
                    .activity = std::move(activity[j]),
                    .embedding = std::move(*embedding)});
  }
  return {};
}

} // namespace

Diarizer::Diarizer(speech::OnnxSession segmentation, speech::OnnxSession embedding)
    : segmentation_(std::move(segmentation)), embedding_(std::move(embedding)) {}

bool diarization_models_present(const std::filesystem::path &models_dir) {
  std::error_code error;
  for (std::string_view name : {kSegmentationModel, kEmbeddingModel}) {
    const auto status = std::filesystem::status(models_dir / name / "model.onnx", error);
    if (error || !std::filesystem::exists(status)) return false;
  }
  return true;
}

Result<Diarizer, std::string> load_diarizer(const std::filesystem::path &models_dir) {
  speech::set_onnx_accelerator(speech::Accelerator::Cpu);
  auto segmentation = open_model_session(models_dir, kSegmentationModel);
  if (!segmentation) return tl::unexpected(std::move(segmentation.error()));
  auto embedding = open_model_session(models_dir, kEmbeddingModel);
  if (!embedding) return tl::unexpected(std::move(embedding.error()));
  return Diarizer(std::move(*segmentation), std::move(*embedding));
}

Result<std::vector<float>, std::string> speaker_embedding(const Diarizer &diarizer,
                                                          std::span<const float> samples) {
  speech::MelMatrix features = speech::log_mel(samples, speech::kSpeakerEmbeddingMel);
  if (features.rows == 0) return tl::unexpected(std::string("too little audio to fingerprint"));

  for (std::size_t band = 0; band < features.cols; ++band) {
    float sum = 0.0f;
    for (std::size_t t = 0; t < features.rows; ++t)
      sum += features.at(t, band);
    const float mean = sum / static_cast<float>(features.rows);
    for (std::size_t t = 0; t < features.rows; ++t)
      features.data[t * features.cols + band] -= mean;
  }

  const std::array<std::int64_t, 3> shape = {1, static_cast<std::int64_t>(features.rows),
                                             static_cast<std::int64_t>(features.cols)};
  auto output = run_first(diarizer.embedding(), features.data, shape);
  if (!output) return tl::unexpected(std::move(output.error()));
  std::vector<float> e = std::move(output->values);
  scale_to_unit_length(e);
  return e;
}

Result<std::vector<float>, std::string> voice_fingerprint(const Diarizer &diarizer,
                                                          std::span<const float> samples) {
  return speaker_embedding(diarizer, samples);
}

Result<Diarization, std::string> diarize(const Diarizer &diarizer, std::span<const float> samples) {
  std::vector<float> buffer(kWindow);
  std::vector<LocalSpeaker> kept;
  const std::size_t windows = window_count(samples.size());
  for (std::size_t k = 0; k < windows; ++k) {
    auto window = segment_window(diarizer, samples, k, buffer, kept);
    if (!window) return tl::unexpected(std::move(window.error()));
  }
  return assemble_turns(samples.size(), kept);
}

} // namespace tessaly::engine
