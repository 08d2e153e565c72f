// Session building on ONNX Runtime. The accelerator byte is read afresh at each step that
// depends on it, so a session takes whatever was written last before its build.
#include "src/engine/onnx/session.h"

#include "src/engine/onnx/runtime.h"

#include "src/common/log.h"

#include <cpu_provider_factory.h>
#include <fmt/format.h>

#include <atomic>
#include <mutex>

namespace tessaly::engine {
namespace {

// Builds ONNX Runtime sessions and reports what they declare. `build_session` turns the stored
// accelerator byte into a `SessionPlan`, applies it to the options, registers the providers in
// order, creates the session in the shared environment and has `describe_session` record its
// ports. Runtime exceptions leave it as an `OnnxError`. The runtime's log records come back
// through `log_from_onnx` into the program's own log.
constexpr Logger logger{"sonvelle::onnx::session"};

// The byte stands alone and publishes no other data, so relaxed loads and stores are enough.
std::atomic<std::uint8_t> g_accelerator{0};

// The runtime's own records, as the log filter knows them.
constexpr std::string_view kOnnxTarget = "ort";

// Error, fatal and any unknown severity all end as `Error`.
LogLevel our_level(OrtLoggingLevel severity) {
  switch (severity) {
  case ORT_LOGGING_LEVEL_VERBOSE: return LogLevel::Trace;
  case ORT_LOGGING_LEVEL_INFO: return LogLevel::Info;
  case ORT_LOGGING_LEVEL_WARNING: return LogLevel::Warn;
  case ORT_LOGGING_LEVEL_ERROR:
  case ORT_LOGGING_LEVEL_FATAL: break;
  }
  return LogLevel::Error;
}

// Tries levels from the most detailed up and returns the first one admitted: a filter that passes
// warnings and above rejects verbose and info, then yields warning. If none passes, the runtime is
// set to its quietest level.
OrtLoggingLevel onnx_threshold() {
  for (OrtLoggingLevel level : {ORT_LOGGING_LEVEL_VERBOSE, ORT_LOGGING_LEVEL_INFO,
                                ORT_LOGGING_LEVEL_WARNING, ORT_LOGGING_LEVEL_ERROR})
    if (log_filter_admits(our_level(level), kOnnxTarget)) return level;
  return ORT_LOGGING_LEVEL_FATAL;
}

// Has the signature the runtime requires of a logging callback. The user pointer, category and
// code location are dropped.
void ORT_API_CALL log_from_onnx(void *, OrtLoggingLevel severity, const char *, const char *logid,
                                const char *, const char *message) {
  forward_onnx_log(severity, logid, message);
}

const char *element_type_name(ONNXTensorElementDataType type) {
  switch (type) {
  case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "float";
  case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "uint8";
  case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "int8";
  case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return "uint16";
  case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return "int16";
  case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "int32";
  case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "int64";
  case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "string";
  case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
  case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "float16";
  case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "double";
  case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return "uint32";
  case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64: return "uint64";
  case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return "bfloat16";
  default: return "other";
  }
}

// A port that is not a tensor, such as a sequence or map, keeps an undefined element type and
// empty `dims`, so check `is_tensor` before using them.
PortInfo describe_port(std::string name, const Ort::TypeInfo &info) {
  PortInfo port;
  port.name = std::move(name);
  if (info.GetONNXType() != ONNX_TYPE_TENSOR) {
    port.type_text = "non-tensor";
    return port;
  }
  const auto tensor = info.GetTensorTypeAndShapeInfo();
  port.is_tensor = true;
  port.element_type = tensor.GetElementType();
  port.dims = tensor.GetShape();
  // A port of shape [-1, 512] reads "tensor(int64)[-1,512]", and a scalar has empty brackets.
  port.type_text = fmt::format("tensor({})[{}]", element_type_name(port.element_type),
                               fmt::join(port.dims, ","));
  return port;
}

// The handle takes ownership before any port is read, so if a query throws, `out` still releases
// the session. Queries go through an unowned view.
OnnxSession describe_session(Ort::Session session) {
  OnnxSession out{.handle = own_session(std::move(session)), .inputs = {}, .outputs = {}};
  const auto ort = ort_session(out);
  Ort::AllocatorWithDefaultOptions allocator;
  for (std::size_t i = 0; i < ort.GetInputCount(); ++i) {
    // The runtime allocates the name and `name` frees it at the end of each pass, so
    // `describe_port` takes its own string copy.
    auto name = ort.GetInputNameAllocated(i, allocator);
    out.inputs.push_back(describe_port(name.get(), ort.GetInputTypeInfo(i)));
  }
  for (std::size_t i = 0; i < ort.GetOutputCount(); ++i) {
    auto name = ort.GetOutputNameAllocated(i, allocator);
    out.outputs.push_back(describe_port(name.get(), ort.GetOutputTypeInfo(i)));
  }
  return out;
}

// Returns the first exact match, or null when there is none. The pointer refers to an element of
// `ports` and must not outlive it.
const PortInfo *find_port(const std::vector<PortInfo> &ports, std::string_view name) {
  for (const auto &port : ports)
    if (port.name == name) return &port;
  return nullptr;
}

// Registers one provider; a provider this runtime cannot take is skipped, not an error.
void register_provider(Ort::SessionOptions &options, const std::string &provider) {
  // The C interface reports failure by returning a status object that the caller must release;
  // null means success.
  OrtStatus *status = nullptr;
  if (provider == "CPU") {
    // The 1 turns on the CPU provider's memory arena.
    status = OrtSessionOptionsAppendExecutionProvider_CPU(options, 1);
  } else {
    // Keys and values are parallel arrays, and the count of 1 passed below must match their
    // length. Device "0" is the default adapter.
    const char *keys[] = {"device_id"};
    const char *values[] = {"0"};
    status = Ort::GetApi().SessionOptionsAppendExecutionProvider(options, provider.c_str(), keys,
                                                                 values, 1);
  }
  if (status != nullptr) {
    // The message text belongs to the status, so it must be logged before the release.
    logger.warn("execution provider {} could not be registered, skipped: {}", provider,
                Ort::GetApi().GetErrorMessage(status));
    Ort::GetApi().ReleaseStatus(status);
  }
}

} // namespace

// The suffix has no dot; `resolve_model_file` adds it. The return after the switch covers a value
// outside the enum.
std::string_view quantization_suffix(Quantization variant) {
  switch (variant) {
  case Quantization::Plain: return "";
  case Quantization::Fp16: return "fp16";
  case Quantization::Int8: return "int8";
  case Quantization::Int4: return "int4";
  }
  return "";
}

// Counterpart of `own_session`, which takes the raw pointer out of the C++ wrapper and leaves its
// release to this deleter.
void ReleaseOrtSession::operator()(OrtSession *session) const {
  if (session != nullptr) Ort::GetApi().ReleaseSession(session);
}

// Null when the model declares no input of that name, so callers must test the result. The pointer
// is valid only while this session's list exists.
const PortInfo *OnnxSession::input(std::string_view name) const {
  return find_port(inputs, name);
}
const PortInfo *OnnxSession::output(std::string_view name) const {
  return find_port(outputs, name);
}

// Works from its arguments alone and touches no runtime state. Byte 3 gives the providers "DML",
// "CPU"; byte 2 gives only "CPU" and a CUDA warning; 0, 1 and unknown bytes give "CPU" with no
// warning.
SessionPlan plan_session(std::uint8_t accelerator, std::optional<unsigned> intra_threads) {
  SessionPlan plan;
  // Absent and 0 mean the same: the runtime picks the thread count.
  if (intra_threads && *intra_threads != 0) plan.intra_threads = intra_threads;
  // ONNX Runtime's DirectML provider supports neither parallel execution nor memory patterns, so
  // both are switched off together with it.
  const bool directml = accelerator == static_cast<std::uint8_t>(Accelerator::DirectMl);
  plan.sequential = directml;
  plan.memory_pattern_off = directml;
  const char *missing = nullptr;
  switch (accelerator) {
  case 2: missing = "CUDA"; break;
  case 4: missing = "ROCm"; break;
  case 5: missing = "CoreML"; break;
  case 6: missing = "WebGPU"; break;
  case 7: missing = "TensorRT"; break;
  case 8: missing = "XNNPACK"; break;
  default: break;
  }
  if (directml) plan.providers.emplace_back("DML");
  if (missing != nullptr)
    plan.warning =
        fmt::format("{} acceleration is not built into this program, falling back to CPU", missing);
  // Registration order is priority order, so the CPU comes last and takes the operators that the
  // provider before it does not.
  plan.providers.emplace_back("CPU");
  return plan;
}

void set_onnx_accelerator(Accelerator accelerator) {
  g_accelerator.store(static_cast<std::uint8_t>(accelerator), std::memory_order_relaxed);
}

std::uint8_t onnx_accelerator() {
  return g_accelerator.load(std::memory_order_relaxed);
}

// The static is initialised once, even when several threads arrive together. The log threshold is
// therefore fixed at first use, and a later filter change does not alter what the runtime sends.
Ort::Env &onnx_env() {
  // The runtime is told the lowest level our filter lets through for it, so it does not build
  // records that would only be dropped.
  static Ort::Env env{onnx_threshold(), "tessaly", log_from_onnx, nullptr};
  return env;
}

// Checks the filter for each record as well, since the environment's threshold was set only once.
// Null text is replaced by an empty string, and an empty id drops the "id: " prefix.
void forward_onnx_log(OrtLoggingLevel severity, const char *logid, const char *message) {
  const LogLevel level = our_level(severity);
  if (!log_filter_admits(level, kOnnxTarget)) return;
  const std::string_view id = logid != nullptr ? logid : "";
  log_record(level, kOnnxTarget,
             id.empty() ? std::string(message != nullptr ? message : "")
                        : fmt::format("{}: {}", id, message != nullptr ? message : ""));
}

// Only `Ort::Exception` becomes an error value; other exceptions pass through to the caller.
tl::expected<OnnxSession, OnnxError> build_session(const std::filesystem::path &path,
                                                   std::optional<unsigned> intra_threads) {
  try {
    Ort::SessionOptions options;
    // Level 3: basic, extended and layout optimisations (newer than these headers' names).
    options.SetGraphOptimizationLevel(static_cast<GraphOptimizationLevel>(3));
    if (intra_threads && *intra_threads != 0)
      options.SetIntraOpNumThreads(static_cast<int>(*intra_threads));
    // The setting is read afresh for each choice that depends on it.
    options.SetExecutionMode(
        plan_session(onnx_accelerator(), intra_threads).sequential ? ORT_SEQUENTIAL : ORT_PARALLEL);
    if (plan_session(onnx_accelerator(), intra_threads).memory_pattern_off)
      options.DisableMemPattern();
    // This third plan supplies the warning and the providers. Warnings in the two plans above are
    // ignored, so a build logs it at most once.
    const auto plan = plan_session(onnx_accelerator(), intra_threads);
    if (plan.warning) logger.warn("{}", *plan.warning);
    for (const auto &provider : plan.providers)
      register_provider(options, provider);
    // The model file is read here, so a missing or invalid one throws and ends in the catch below.
    // `c_str()` has the character type the runtime expects on each platform, wide on Windows.
    auto session = describe_session(Ort::Session(onnx_env(), path.c_str(), options));
    for (const auto &port : session.inputs)
      logger.info("Model input: name={}, type={}", port.name, port.type_text);
    for (const auto &port : session.outputs)
      logger.info("Model output: name={}, type={}", port.name, port.type_text);
    return session;
  } catch (const Ort::Exception &error) {
    return tl::unexpected(OnnxError{error.what()});
  }
}

// Leaves the thread count to the runtime.
tl::expected<OnnxSession, OnnxError> open_onnx_session(const std::filesystem::path &path) {
  return build_session(path, std::nullopt);
}

// For the name "encoder" and `Int8`, this looks for "encoder.int8.onnx" and falls back to
// "encoder.onnx". `Plain` returns without touching the disk.
std::filesystem::path resolve_model_file(const std::filesystem::path &dir, std::string_view name,
                                         Quantization variant) {
  const auto plain = dir / fmt::format("{}.onnx", name);
  if (variant == Quantization::Plain) return plain;
  const auto suffix = quantization_suffix(variant);
  const auto candidate = dir / fmt::format("{}.{}.onnx", name, suffix);
  // Metadata that can be read means the file exists and is reachable.
  std::error_code error;
  // The error-code form of `status` does not throw on a file system error. A status that could not
  // be determined counts as not existing, which leads to the fallback.
  if (std::filesystem::exists(std::filesystem::status(candidate, error))) {
    logger.info("Loading {} model: {}", suffix, candidate.string());
    return candidate;
  }
  logger.warn("{} model not found at {}, falling back to {}.onnx", suffix, candidate.string(),
              name);
  // If this file is missing too, that shows only when the session is built.
  return plain;
}

// The message is all an `OnnxError` carries, so nothing is lost here.
TranscribeError to_transcribe_error(const OnnxError &error) {
  return TranscribeError::inference(error.message);
}
TranscribeError to_transcribe_error(const Ort::Exception &error) {
  return TranscribeError::inference(error.what());
}
TranscribeError shape_error(std::string description) {
  return TranscribeError::inference(std::move(description));
}
// File system errors keep their code and become the Io kind, so callers can tell them from
// failures of the model or runtime.
TranscribeError to_transcribe_error(const std::error_code &error) {
  return TranscribeError::io(error);
}

} // namespace tessaly::engine
