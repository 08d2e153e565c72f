// ggml's CPU back-end comes from the modules beside ggml's library, chosen for this processor.
#include "src/recognition/whisper_cpp/backends.h"

#include "src/recognition/whisper_cpp/gpu.h"
#include "tests/support/temp_dir.h"

#include <ggml-backend.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessaly::recognition {
namespace {

namespace fs = std::filesystem;

std::size_t cpu_devices() {
  std::size_t count = 0;
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i)
    if (ggml_backend_dev_type(ggml_backend_dev_get(i)) == GGML_BACKEND_DEVICE_TYPE_CPU) ++count;
  return count;
}

TEST(GgmlBackends, LoadOneCpuBackendFromGgmlsOwnFolder) {
  const auto folder = ggml_module_folder();
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_TRUE(fs::exists(*folder / "libggml-base.so")) << *folder;
  EXPECT_TRUE(fs::exists(*folder / "libggml-cpu-x64.so")) << *folder;

  const Status loaded = load_ggml_backends();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(cpu_devices(), 1u);
}

// The start-up's hardware probe asks for the GPU devices; in a build with only CPU modules that
// loads nothing, and the CPU module is still chosen when a model needs it.
TEST(GgmlBackends, GpuDevicesOfACpuOnlyBuildAreListedWithoutLoadingAnyModule) {
  EXPECT_TRUE(list_gpu_devices().empty());
  EXPECT_EQ(ggml_backend_dev_count(), 0u);

  const Status loaded = load_ggml_backends();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(cpu_devices(), 1u);
}

TEST(GgmlBackends, OnlyAModuleOtherThanTheCpusCanBringAnotherDevice) {
  struct Case {
    std::vector<std::string> files;
    bool other;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"libggml.so", "libggml.so.0", "libggml-base.so", "libggml-base.so.0"}, false},
      {{"libggml-cpu-x64.so", "libggml-cpu-haswell.so", "libggml-cpu.so"}, false},
      {{"libggml-cpu-x64.so", "libggml-vulkan.so"}, true},
      {{"libggml-cuda.so"}, true},
      {{"libggml-blas.so"}, true},
      {{"libggml-vulkan.so.1", "libggml-vulkan.txt"}, false},
  };
  for (const Case &c : cases) {
    testing::TempDir folder;
    for (const std::string &file : c.files)
      testing::write_file(folder.path() / file, "");
    EXPECT_EQ(holds_other_backend_modules(folder.path()), c.other)
        << ::testing::PrintToString(c.files);
  }
}

} // namespace
} // namespace tessaly::recognition
