// Opening ONNX models as ONNX Runtime sessions. One process-wide accelerator byte steers every
// session built after it is written (the engine writes Cpu right before each load); a provider
// that cannot register on this machine is skipped and the session runs on the CPU. Also the
// choice of a model's quantised file and the conversions of runtime errors into the
// recognition layer's error. Only ONNX Runtime's C declarations are named here; the files that
// run a session include "src/engine/onnx/runtime.h" for the C++ interface.
#pragma once

#include "src/engine/transcribe_error.h"

#include <onnxruntime_c_api.h>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessaly::engine {

enum class Accelerator : std::uint8_t {
  Default = 0,
  Cpu = 1,
  Cuda = 2,
  DirectMl = 3,
  Rocm = 4,
  CoreMl = 5,
  WebGpu = 6,
  TensorRt = 7,
  Xnnpack = 8,
};

enum class Quantization : std::uint8_t { Plain = 0, Fp16 = 1, Int8 = 2, Int4 = 3 };

// "" for Plain, else "fp16", "int8", "int4".
std::string_view quantization_suffix(Quantization variant);

// An error of ONNX Runtime: its message only.
struct OnnxError {
  std::string message;
};

// One declared input or output of a session.
struct PortInfo {
  std::string name;
  bool is_tensor = false;
  ONNXTensorElementDataType element_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<std::int64_t> dims; // -1 for a dimension left open
  std::string type_text;          // e.g. "tensor(float)[1,-1]"
};

// Releases a session of the runtime (nothing for null).
struct ReleaseOrtSession {
  void operator()(OrtSession *session) const;
};
// One owned session of the runtime; ort_session() in runtime.h runs it.
using OrtSessionHandle = std::unique_ptr<OrtSession, ReleaseOrtSession>;

// A session with its declared ports, kept readable for its owner.
struct OnnxSession {
  // Running does not change the model; ONNX Runtime allows concurrent runs on one session.
  OrtSessionHandle handle;
  std::vector<PortInfo> inputs;
  std::vector<PortInfo> outputs;

  const PortInfo *input(std::string_view name) const;
  const PortInfo *output(std::string_view name) const;
};

// What build_session does with the options for one accelerator setting and thread count.
struct SessionPlan {
  bool sequential = false; // execution mode; parallel otherwise
  bool memory_pattern_off = false;
  std::optional<unsigned> intra_threads;
  std::vector<std::string> providers; // in registration order; "CPU" is always last
  std::optional<std::string> warning; // logged before the providers are chosen
};

SessionPlan plan_session(std::uint8_t accelerator, std::optional<unsigned> intra_threads);

void set_onnx_accelerator(Accelerator accelerator);
std::uint8_t onnx_accelerator();

// The runtime's own log records, which onnx_env() sends through our logger under the target
// "ort"; that target's filter admits them from warning up.
void forward_onnx_log(OrtLoggingLevel severity, const char *logid, const char *message);

tl::expected<OnnxSession, OnnxError> build_session(const std::filesystem::path &path,
                                                   std::optional<unsigned> intra_threads);
tl::expected<OnnxSession, OnnxError> open_onnx_session(const std::filesystem::path &path);

// The variant's file ("{name}.{suffix}.onnx") when it exists, else "{name}.onnx" unchecked.
std::filesystem::path resolve_model_file(const std::filesystem::path &dir, std::string_view name,
                                         Quantization variant);

// Conversions into the recognition layer's error.
TranscribeError to_transcribe_error(const OnnxError &error);       // Inference
TranscribeError shape_error(std::string description);              // Inference
TranscribeError to_transcribe_error(const std::error_code &error); // Io

} // namespace tessaly::engine
