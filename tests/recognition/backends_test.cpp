// ggml's CPU back-end comes from the modules beside ggml's library, chosen for this processor.
#include "src/recognition/whisper_cpp/backends.h"

#include <ggml-backend.h>

#include <gtest/gtest.h>

#include <filesystem>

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

} // namespace
} // namespace tessaly::recognition
