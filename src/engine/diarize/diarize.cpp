// The model runs of the diarization. Each model is used through its first input and first
// output whatever their names. A segmentation output is read defensively: frames whose audio
// would begin past the window buffer are ignored, a class outside the powerset table marks
// nobody, and an empty output is a window without activity.
#include "src/engine/diarize/diarize.h"

#include "src/engine/cluster/similarity.h"
#include "src/engine/diarize/speaker_features.h"
#include "src/engine/diarize/turns.h"
#include "src/engine/model_session.h"
#include "src/engine/onnx/runtime.h"

#include <algorithm>
#include <array>
#include <system_error>

namespace tessaly::engine {
namespace {

using namespace diarization;

// Built on the first call and shared afterwards; C++ makes the initialisation of a local static
// thread-safe, so callers on several threads may meet here.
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
Result<Output, std::string> run_first(const OnnxSession &session, std::span<float> data,
                                      std::span<const std::int64_t> shape) {
  // Guards the front() calls below, which are undefined on an empty list.
  if (session.inputs.empty() || session.outputs.empty())
    return tl::unexpected(std::string("the model has no input or no output"));
  // Both pointers borrow the session's own strings, so the session must stay in place until Run
  // returns.
  const char *input_name = session.inputs.front().name.c_str();
  const char *output_name = session.outputs.front().name.c_str();
  try {
    // The tensor wraps `data` without copying it, so the caller's buffer must stay alive and
    // unchanged until Run returns.
    Ort::Value input = Ort::Value::CreateTensor<float>(cpu_memory(), data.data(), data.size(),
                                                       shape.data(), shape.size());
    std::vector<Ort::Value> outputs =
        ort_session(session).Run(Ort::RunOptions{nullptr}, &input_name, &input, 1, &output_name, 1);
    const auto info = outputs.front().GetTensorTypeAndShapeInfo();
    // Checked before the read, because GetTensorData<float> would otherwise reinterpret the bytes
    // of another element type.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      return tl::unexpected(std::string("the model's output does not hold 32-bit floats"));
    Output out{.shape = info.GetShape(), .values = {}};
    const float *values = outputs.front().GetTensorData<float>();
    // Copied out because the runtime's tensor is freed with `outputs` when this function returns.
    out.values.assign(values, values + info.GetElementCount());
    return out;
  } catch (const Ort::Exception &e) {
    // Only the runtime's own exceptions become an error text; others, such as a failed allocation,
    // pass through to the caller.
    return tl::unexpected(std::string(e.what()));
  }
}

// Segments window `window` and appends its kept local speakers to `kept`.
Result<void, std::string> segment_window(const Diarizer &diarizer, std::span<const float> samples,
                                         std::size_t window, std::vector<float> &buffer,
                                         std::vector<LocalSpeaker> &kept) {
  // Rewrites the whole buffer, zeros included, so nothing of the previous window remains in it.
  fill_window(samples, window, buffer);
  const std::array<std::int64_t, 3> shape = {1, 1, static_cast<std::int64_t>(kWindow)};
  auto output = run_first(diarizer.segmentation(), buffer, shape);
  if (!output) return tl::unexpected(std::move(output.error()));

  auto activity = activity_table(output->values, output->shape);
  for (std::vector<bool> &column : activity) {
    // Too few active frames drop a local speaker before the costlier embedding run. An unusable
    // output arrives here as three empty columns, which count 0 and are skipped the same way.
    if (static_cast<std::size_t>(std::count(column.begin(), column.end(), true)) < kMinActiveFrames)
      continue;
    // Must come before `column` is moved away below. A frame where two speakers overlap is active
    // in both columns, so its audio goes into both embeddings.
    auto embedding = speaker_embedding(diarizer, active_audio(buffer, column));
    if (!embedding) return tl::unexpected(std::move(embedding.error()));
    // `start_frame` puts the window on the global grid: local frame f becomes global frame
    // start_frame + f, so frame 10 of window 1, which starts at 296, is global frame 306.
    kept.push_back({.start_frame = window * kWindowStep / kFrameStep,
                    .activity = std::move(column),
                    .embedding = std::move(*embedding)});
  }
  return {};
}

} // namespace

Diarizer::Diarizer(OnnxSession segmentation, OnnxSession embedding)
    : segmentation_(std::move(segmentation)), embedding_(std::move(embedding)) {}

bool diarization_models_present(const std::filesystem::path &models_dir) {
  return missing_diarization_models(models_dir).empty();
}

std::vector<std::string> missing_diarization_models(const std::filesystem::path &models_dir) {
  std::vector<std::string> missing;
  for (std::string_view name : {kSegmentationModel, kEmbeddingModel}) {
    // With an error_code the status call does not throw; a path that cannot be examined is listed
    // as missing.
    std::error_code error;
    const auto status = std::filesystem::status(models_dir / name / "model.onnx", error);
    if (error || !std::filesystem::exists(status))
      missing.push_back(std::string(name) + "/model.onnx");
  }
  return missing;
}

Result<Diarizer, std::string> load_diarizer(const std::filesystem::path &models_dir) {
  // Set before either session is opened, so both open with the CPU already chosen.
  set_onnx_accelerator(Accelerator::Cpu);
  auto segmentation = open_model_session(models_dir, kSegmentationModel);
  if (!segmentation) return tl::unexpected(std::move(segmentation.error()));
  auto embedding = open_model_session(models_dir, kEmbeddingModel);
  if (!embedding) return tl::unexpected(std::move(embedding.error()));
  return Diarizer(std::move(*segmentation), std::move(*embedding));
}

Result<std::vector<float>, std::string> speaker_embedding(const Diarizer &diarizer,
                                                          std::span<const float> samples) {
  MelMatrix features = speaker_features(samples);
  // One 25 ms frame needs 400 samples at 16 kHz; with fewer there is no row, and the model would
  // be given an empty tensor.
  if (features.rows == 0) return tl::unexpected(std::string("too little audio to fingerprint"));

  // One batch of frames by bands, matching the row-major layout of `features.data`.
  const std::array<std::int64_t, 3> shape = {1, static_cast<std::int64_t>(features.rows),
                                             static_cast<std::int64_t>(features.cols)};
  auto output = run_first(diarizer.embedding(), features.data, shape);
  if (!output) return tl::unexpected(std::move(output.error()));
  std::vector<float> e = std::move(output->values);
  // Unit length lets cluster_embeddings use a plain dot product as the cosine similarity.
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
  // At least 1, so even empty audio runs the segmentation once, on a window of zeros.
  const std::size_t windows = window_count(samples.size());
  for (std::size_t k = 0; k < windows; ++k) {
    auto window = segment_window(diarizer, samples, k, buffer, kept);
    // The first failing window ends the run, and the speakers kept so far are discarded.
    if (!window) return tl::unexpected(std::move(window.error()));
  }
  // From here on no model runs: the kept speakers are clustered and voted into turns, which cannot
  // return an error.
  return assemble_turns(samples.size(), kept);
}

} // namespace tessaly::engine
