// The GPU list and the automatic device choice, on device records made here (this machine has
// no GPU, and the build has only ggml's CPU back-end).
#include "src/recognition/whisper_cpp/gpu.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace tessaly::recognition {
namespace {

// Checks the GPU list and the device choice in two ways. Hand-made records go to
// `gpu_devices_from` and `select_gpu_device_from`, which take their input as an argument, while
// `list_gpu_devices` and `select_gpu_device` report on the build itself. A choice is judged by the
// returned index and by the log line that goes with it, so the `LogCapture` must be alive before
// the selection runs.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// What the device choice logged under its own target.
std::vector<std::string> choice_lines(const testing::LogCapture &log) {
  std::vector<std::string> out;
  // Lines under other targets are dropped, so they cannot upset the exact comparisons below.
  for (const auto &line : log.records())
    if (line.target == "sonvelle::whisper_cpp::gpu") out.push_back(line.message);
  return out;
}

// An empty `name` becomes "card " and the index, as in "card 1"; free memory is half the total.
GpuDevice device(std::int32_t index, GpuKind kind, std::uint64_t total, std::string name = "") {
  return {.name = name.empty() ? "card " + std::to_string(index) : name,
          .total_memory = total,
          .free_memory = total / 2,
          .index = index,
          .kind = kind};
}

TEST(GpuDevices, KeepsGpusInRegistryOrderAndNamesThem) {
  const std::vector<ReportedDevice> reported = {
      {.description = "CPU", .type = ReportedDeviceType::Cpu, .total_memory = 64 * kGiB},
      {.description = "Radeon",
       .type = ReportedDeviceType::Gpu,
       .free_memory = 3 * kGiB,
       .total_memory = 8 * kGiB},
      {.description = "NPU", .type = ReportedDeviceType::Accelerator},
      {.description = std::nullopt,
       .type = ReportedDeviceType::IntegratedGpu,
       .total_memory = 2 * kGiB},
      {.description = std::string("Iris \xFF\xFE"), .type = ReportedDeviceType::IntegratedGpu},
  };
  // The CPU and the accelerator drop out and the index counts only what is kept: Radeon, reported
  // second, gets 0. A missing description is named from that index ("GPU 1"), and each invalid
  // UTF-8 byte turns into U+FFFD.
  const auto devices = gpu_devices_from(reported);
  // Must stop the test on a mismatch: the loop below indexes `expected`, which has three entries,
  // by the size of `devices`.
  ASSERT_EQ(devices.size(), 3u);
  struct Expect {
    const char *name;
    std::int32_t index;
    GpuKind kind;
    std::uint64_t total;
  };
  const Expect expected[] = {{"Radeon", 0, GpuKind::Dedicated, 8 * kGiB},
                             {"GPU 1", 1, GpuKind::Integrated, 2 * kGiB},
                             {"Iris \xEF\xBF\xBD\xEF\xBF\xBD", 2, GpuKind::Integrated, 0}};
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(devices[i].name, expected[i].name);
    EXPECT_EQ(devices[i].index, expected[i].index);
    EXPECT_EQ(devices[i].kind, expected[i].kind);
    EXPECT_EQ(devices[i].total_memory, expected[i].total);
  }
  EXPECT_EQ(devices[0].free_memory, 3 * kGiB);
  EXPECT_EQ(gpu_kind_name(GpuKind::Dedicated), "Dedicated");
  EXPECT_EQ(gpu_kind_name(GpuKind::Integrated), "Integrated");
}

TEST(GpuDevices, RankingPrefersDedicatedThenMemoryThenTheLastListed) {
  struct Case {
    const char *name;
    std::vector<GpuDevice> devices;
    std::int32_t chosen;
    const char *log;
  };
  // Losers are placed to tempt a simpler rule: the integrated 16 GiB card is both larger and last,
  // yet 0 wins. In the rounding case 3145727 bytes are one short of 3 MB, so 2 is logged.
  const std::vector<Case> cases = {
      {"none", {}, 0, nullptr},
      {"dedicated 8 GiB over integrated 16 GiB",
       {device(0, GpuKind::Dedicated, 8 * kGiB, "Arc"), device(1, GpuKind::Integrated, 16 * kGiB)},
       0,
       "Auto-selected GPU device 0 'Arc' (Dedicated, 8192 MB VRAM)"},
      {"equal dedicated: the second",
       {device(0, GpuKind::Dedicated, 4 * kGiB), device(1, GpuKind::Dedicated, 4 * kGiB)},
       1,
       "Auto-selected GPU device 1 'card 1' (Dedicated, 4096 MB VRAM)"},
      {"integrated only: the larger",
       {device(0, GpuKind::Integrated, 3 * kGiB), device(1, GpuKind::Integrated, 1 * kGiB)},
       0,
       "Auto-selected GPU device 0 'card 0' (Integrated, 3072 MB VRAM)"},
      {"memory rounds down to whole MB",
       {device(0, GpuKind::Dedicated, 1048576 * 3 - 1, "Tiny")},
       0,
       "Auto-selected GPU device 0 'Tiny' (Dedicated, 2 MB VRAM)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    EXPECT_EQ(select_gpu_device_from(c.devices), c.chosen);
    // Index 0 is also a real device's index, so only the missing log line shows that nothing was
    // chosen.
    if (c.log == nullptr) {
      EXPECT_TRUE(choice_lines(log).empty());
    } else {
      EXPECT_EQ(choice_lines(log), std::vector<std::string>{c.log});
    }
  }
}

TEST(GpuDevices, CpuOnlyBuildListsNoneAndChoosesZeroSilently) {
  testing::LogCapture log;
  EXPECT_TRUE(list_gpu_devices().empty());
  EXPECT_EQ(select_gpu_device(), 0);
  EXPECT_TRUE(choice_lines(log).empty());
}

} // namespace
} // namespace tessaly::recognition
