// The GPU devices that whisper.cpp's tensor library (ggml) can see, and the automatic choice of
// one: dedicated before integrated, then the larger memory, the last listed winning a tie. A
// CPU-only build lists none and chooses 0. The list is made afresh at each call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::recognition {

enum class GpuKind : std::uint8_t { Dedicated = 0, Integrated = 1 };

// "Dedicated" or "Integrated".
std::string_view gpu_kind_name(GpuKind kind);

struct GpuDevice {
  std::string name; // ggml's description (invalid UTF-8 replaced), or "GPU {index}"
  std::uint64_t total_memory = 0;
  std::uint64_t free_memory = 0;
  std::int32_t index = 0; // position among the GPU devices, from 0
  GpuKind kind = GpuKind::Dedicated;
};

// One device as ggml's registry reports it, before the GPU devices are picked out.
enum class ReportedDeviceType : std::uint8_t { Cpu, Gpu, IntegratedGpu, Accelerator };

struct ReportedDevice {
  std::optional<std::string> description;
  ReportedDeviceType type = ReportedDeviceType::Cpu;
  std::uint64_t free_memory = 0;
  std::uint64_t total_memory = 0;
};

// The GPU and integrated-GPU devices of `reported`, in order, numbered from 0.
std::vector<GpuDevice> gpu_devices_from(std::span<const ReportedDevice> reported);

// gpu_devices_from over ggml's device registry.
std::vector<GpuDevice> list_gpu_devices();

// The index of the preferred device of `devices` (0 for none, without logging); logs the choice.
std::int32_t select_gpu_device_from(std::span<const GpuDevice> devices);

// select_gpu_device_from(list_gpu_devices()).
std::int32_t select_gpu_device();

} // namespace tessaly::recognition
