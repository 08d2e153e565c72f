// Session building, the accelerator plan, model-file resolution and the error texts, on a real
// ONNX Runtime with a generated model.
#include "src/engine/onnx/session.h"

#include "src/engine/onnx/runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::engine {
namespace {

using testing::LogCapture;

// Checks how an accelerator setting becomes a session plan, then opens real sessions and reads
// back their ports, log records and errors. The plan is tested as a plain value, so providers that
// this machine lacks can be covered too. The accelerator is shared state that open_onnx_session
// picks up without a parameter, so a test that changes it must put it back. Model-file resolution,
// error texts and log forwarding are tested without opening a model.
const std::filesystem::path kModels = TESSALY_TRANSDUCER_MODELS;

// Restores the default in its destructor, so the setting does not leak into later tests even when
// an ASSERT returns early.
class AcceleratorReset {
public:
  ~AcceleratorReset() { set_onnx_accelerator(Accelerator::Default); }
};

TEST(SessionPlan, FollowsTheAcceleratorSetting) {
  struct Case {
    std::uint8_t accelerator;
    std::optional<unsigned> threads;
    bool sequential;
    std::vector<std::string> providers;
    std::string warning_start; // "" for none
    std::optional<unsigned> intra;
  };
  // Settings are raw bytes, so unknown ones such as 9 and 255 must plan for the CPU without a
  // warning. A thread count of 0 means no explicit count. Accelerators that cannot be planned also
  // end on the CPU, but with a warning.
  const std::vector<Case> cases = {
      {0, std::nullopt, false, {"CPU"}, "", std::nullopt},
      {1, 0u, false, {"CPU"}, "", std::nullopt},
      {9, 4u, false, {"CPU"}, "", 4u},
      {255, std::nullopt, false, {"CPU"}, "", std::nullopt},
      {3, std::nullopt, true, {"DML", "CPU"}, "", std::nullopt},
      {2, std::nullopt, false, {"CPU"}, "CUDA", std::nullopt},
      {4, std::nullopt, false, {"CPU"}, "ROCm", std::nullopt},
      {8, std::nullopt, false, {"CPU"}, "XNNPACK", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.accelerator));
    const auto plan = plan_session(c.accelerator, c.threads);
    EXPECT_EQ(plan.sequential, c.sequential);
    // DirectML needs both sequential execution and memory patterns off, so the two flags go
    // together.
    EXPECT_EQ(plan.memory_pattern_off, c.sequential);
    EXPECT_EQ(plan.providers, c.providers);
    EXPECT_EQ(plan.intra_threads, c.intra);
    if (c.warning_start.empty()) {
      EXPECT_FALSE(plan.warning);
    } else {
      ASSERT_TRUE(plan.warning);
      EXPECT_TRUE(plan.warning->starts_with(c.warning_start)) << *plan.warning;
      EXPECT_TRUE(plan.warning->ends_with("falling back to CPU")) << *plan.warning;
    }
  }
}

TEST(BuildSession, OpensOnTheCpuAndLogsItsPorts) {
  AcceleratorReset reset;
  for (const auto accelerator : {Accelerator::Cpu, Accelerator::DirectMl, Accelerator::Cuda}) {
    // A new capture for each accelerator keeps the warning counts below from adding up.
    LogCapture log;
    set_onnx_accelerator(accelerator);
    auto session = open_onnx_session(kModels / "plain" / "nemo128.onnx");
    ASSERT_TRUE(session) << session.error().message;
    ASSERT_EQ(session->inputs.size(), 2u);
    EXPECT_EQ(session->inputs[0].name, "waveforms");
    EXPECT_EQ(session->inputs[0].element_type, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    // -1 marks a dimension whose length is only known at run time.
    EXPECT_EQ(session->inputs[0].dims, (std::vector<std::int64_t>{1, -1}));
    EXPECT_NE(session->output("features_lens"), nullptr);
    const auto info = log.messages(LogLevel::Info);
    // Inputs are logged before outputs: two input lines fill indices 0 and 1, so the first output
    // is at index 2.
    ASSERT_GE(info.size(), 4u);
    EXPECT_TRUE(info[0].starts_with("Model input: name=waveforms, type=")) << info[0];
    EXPECT_TRUE(info[2].starts_with("Model output: name=features, type=")) << info[2];
    const auto warnings = log.messages(LogLevel::Warn);
    if (accelerator == Accelerator::Cpu) {
      EXPECT_TRUE(warnings.empty());
    }
    if (accelerator == Accelerator::Cuda) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find("CUDA"), std::string::npos);
    }
    if (accelerator == Accelerator::DirectMl) {
      // Not available here: skipped with a message, and the session still opened.
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find("DML"), std::string::npos);
    }
  }
}

TEST(BuildSession, AThreadCountIsAccepted) {
  EXPECT_TRUE(build_session(kModels / "plain" / "nemo128.onnx", 4u));
  EXPECT_TRUE(build_session(kModels / "plain" / "nemo128.onnx", 0u));
}

TEST(BuildSession, AMissingOrInvalidFileIsTheRuntimesError) {
  testing::TempDir dir;
  testing::write_file(dir / "junk.onnx", "not a model");
  // A path that does not exist and a file that is no model must both come back as an error value
  // with a message, not as an exception.
  for (const auto &path : {dir / "missing.onnx", dir / "junk.onnx"}) {
    auto session = open_onnx_session(path);
    ASSERT_FALSE(session);
    EXPECT_FALSE(session.error().message.empty());
    const auto text = format_transcribe_error(to_transcribe_error(session.error()));
    EXPECT_TRUE(text.starts_with("inference error: ")) << text;
  }
}

TEST(ResolveModelFile, PrefersTheVariantAndFallsBackToThePlainName) {
  testing::TempDir dir;
  // Only the int8 encoder exists, so each other lookup below has to take another path.
  testing::write_file(dir / "encoder-model.int8.onnx", "x");
  {
    LogCapture log;
    EXPECT_EQ(resolve_model_file(dir.path(), "encoder-model", Quantization::Int8),
              dir / "encoder-model.int8.onnx");
    EXPECT_EQ(log.messages(LogLevel::Info),
              std::vector<std::string>{"Loading int8 model: " +
                                       (dir / "encoder-model.int8.onnx").string()});
  }
  {
    LogCapture log;
    // The plain file does not exist either: it is returned unchecked.
    EXPECT_EQ(resolve_model_file(dir.path(), "decoder_joint-model", Quantization::Fp16),
              dir / "decoder_joint-model.onnx");
    // The warning names the full path that was tried but only the file name of the fallback.
    EXPECT_EQ(log.messages(LogLevel::Warn),
              std::vector<std::string>{"fp16 model not found at " +
                                       (dir / "decoder_joint-model.fp16.onnx").string() +
                                       ", falling back to decoder_joint-model.onnx"});
  }
  {
    LogCapture log;
    // The plain variant has nothing to fall back from, so it logs nothing and even a missing
    // folder is accepted.
    EXPECT_EQ(resolve_model_file("/nonexistent", "encoder-model", Quantization::Plain),
              std::filesystem::path("/nonexistent/encoder-model.onnx"));
    EXPECT_TRUE(log.records().empty());
  }
}

TEST(TranscribeErrorText, EachKindHasItsText) {
  struct Case {
    TranscribeError error;
    std::string text;
  };
  // An invalid byte in a path becomes the replacement character U+FFFD, so the text stays valid
  // UTF-8. Shape errors share the inference prefix, while system errors carry the system's text
  // with no prefix.
  const std::vector<Case> cases = {
      {TranscribeError::model_not_found("/m/x\xff.bin"), "model not found: /m/x\xEF\xBF\xBD.bin"},
      {to_transcribe_error(OnnxError{"bad graph"}), "inference error: bad graph"},
      {shape_error("incompatible shapes"), "inference error: incompatible shapes"},
      {to_transcribe_error(std::make_error_code(std::errc::no_such_file_or_directory)),
       "No such file or directory"},
      {TranscribeError::audio("short"), "audio error: short"},
      {TranscribeError::config("bad"), "config error: bad"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(format_transcribe_error(c.error), c.text);
}

// The runtime's records reach our log under "ort", which admits them from warning up.
TEST(OnnxLog, RuntimeRecordsGoThroughTheOrtFilter) {
  LogCapture log;
  forward_onnx_log(ORT_LOGGING_LEVEL_VERBOSE, "tessaly", "graph partitioned");
  forward_onnx_log(ORT_LOGGING_LEVEL_INFO, "tessaly", "session initialised");
  forward_onnx_log(ORT_LOGGING_LEVEL_WARNING, "tessaly", "initializer x is unused");
  forward_onnx_log(ORT_LOGGING_LEVEL_ERROR, "", "run failed");
  // Null strings must be accepted: the record is still kept, with an empty message, and fatal is
  // mapped to error.
  forward_onnx_log(ORT_LOGGING_LEVEL_FATAL, nullptr, nullptr);
  const auto records = log.records();
  // Five records went in; the verbose and info ones are dropped by the filter.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].target, "ort");
  EXPECT_EQ(records[0].level, LogLevel::Warn);
  // A non-empty logger id is put before the message; an empty one leaves no stray colon.
  EXPECT_EQ(records[0].message, "tessaly: initializer x is unused");
  EXPECT_EQ(records[1].level, LogLevel::Error);
  EXPECT_EQ(records[1].message, "run failed");
  EXPECT_EQ(records[2].level, LogLevel::Error);
  EXPECT_EQ(records[2].message, "");
  EXPECT_NO_THROW(onnx_env()); // the environment takes the forwarding logger
}

} // namespace
} // namespace tessaly::engine
