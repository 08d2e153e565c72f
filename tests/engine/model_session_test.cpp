// Opening an engine model by name inside the models folder.
#include "src/engine/model_session.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::engine {
namespace {

// Copies a real model to vad/model.onnx in a temporary folder and opens it by the name "vad";
// finding its "sr" input shows that this file was loaded. A name without a folder must fail with
// the runtime's own text, without the "inference error" prefix.
TEST(OpenModelSession, OpensNameSlashModelOnnxAndPassesTheRuntimeTextOn) {
  testing::TempDir models;
  std::filesystem::create_directories(models / "vad");
  std::filesystem::copy_file(testing::silero_model_path(), models / "vad" / "model.onnx");
  const auto opened = open_model_session(models.path(), "vad");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_NE(opened->input("sr"), nullptr);

  const auto missing = open_model_session(models.path(), "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().empty());
  EXPECT_EQ(missing.error().find("inference error"), std::string::npos); // the bare text
  EXPECT_EQ(runtime_error_text({"boom"}), "boom");
}

} // namespace
} // namespace tessaly::engine
