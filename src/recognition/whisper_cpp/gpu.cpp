// GPU devices from ggml's device registry. The ranking works on plain device records so that it
// can be checked without a GPU; only list_gpu_devices touches ggml.
#include "src/recognition/whisper_cpp/gpu.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/recognition/whisper_cpp.h"
#include "src/recognition/whisper_cpp/backends.h"

#include <ggml-backend.h>

#include <fmt/format.h>

#include <cstdlib>
#include <tuple>

namespace tessaly::recognition {
namespace {

constexpr Logger logger{"sonvelle::whisper_cpp::gpu"};

// Valid UTF-8 stays; each byte that starts no valid sequence becomes U+FFFD.
std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const text::CodePoint cp = text::code_point_at(text, pos);
    if (cp.length == 1 && cp.value == U'\uFFFD')
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(pos, cp.length));
    pos += cp.length;
  }
  return out;
}

ReportedDeviceType reported_type(enum ggml_backend_dev_type type) {
  switch (type) {
  case GGML_BACKEND_DEVICE_TYPE_CPU: return ReportedDeviceType::Cpu;
  case GGML_BACKEND_DEVICE_TYPE_GPU: return ReportedDeviceType::Gpu;
  case GGML_BACKEND_DEVICE_TYPE_IGPU: return ReportedDeviceType::IntegratedGpu;
  default: return ReportedDeviceType::Accelerator;
  }
}

} // namespace

std::string_view gpu_kind_name(GpuKind kind) {
  return kind == GpuKind::Dedicated ? "Dedicated" : "Integrated";
}

std::vector<GpuDevice> gpu_devices_from(std::span<const ReportedDevice> reported) {
  std::vector<GpuDevice> devices;
  for (const ReportedDevice &device : reported) {
    if (device.type != ReportedDeviceType::Gpu && device.type != ReportedDeviceType::IntegratedGpu)
      continue;
    const auto index = static_cast<std::int32_t>(devices.size());
    devices.push_back({
        .name = device.description ? replace_invalid_utf8(*device.description)
                                   : fmt::format("GPU {}", index),
        .total_memory = device.total_memory,
        .free_memory = device.free_memory,
        .index = index,
        .kind = device.type == ReportedDeviceType::Gpu ? GpuKind::Dedicated : GpuKind::Integrated,
    });
  }
  return devices;
}

std::vector<GpuDevice> list_gpu_devices() {
  // Only a module beside ggml's library, or the one GGML_BACKEND_PATH names, brings a device
  // other than the processor. Without one nothing is loaded: the CPU modules wait for the first
  // model, as loading and scoring each of them would hold up the start by tens of milliseconds.
  if (const auto folder = ggml_module_folder(); folder && !holds_other_backend_modules(*folder) &&
                                                std::getenv("GGML_BACKEND_PATH") == nullptr)
    return {};
  std::vector<ReportedDevice> reported;
  route_whisper_log();
  // A failure is logged where it happens; the registry then lists no device.
  (void)load_ggml_backends();
  const std::size_t count = ggml_backend_dev_count();
  for (std::size_t i = 0; i < count; ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    if (device == nullptr) continue;
    std::size_t free_memory = 0;
    std::size_t total_memory = 0;
    ggml_backend_dev_memory(device, &free_memory, &total_memory);
    const char *description = ggml_backend_dev_description(device);
    reported.push_back({
        .description = description ? std::optional<std::string>(description) : std::nullopt,
        .type = reported_type(ggml_backend_dev_type(device)),
        .free_memory = free_memory,
        .total_memory = total_memory,
    });
  }
  return gpu_devices_from(reported);
}

std::int32_t select_gpu_device_from(std::span<const GpuDevice> devices) {
  if (devices.empty()) return 0;
  const auto key = [](const GpuDevice &d) {
    return std::make_tuple(d.kind == GpuKind::Dedicated, d.total_memory);
  };
  const GpuDevice *best = &devices.front();
  for (const GpuDevice &device : devices)
    if (key(device) >= key(*best)) best = &device;
  logger.info("Auto-selected GPU device {} '{}' ({}, {} MB VRAM)", best->index, best->name,
              gpu_kind_name(best->kind), best->total_memory / 1048576);
  return best->index;
}

std::int32_t select_gpu_device() {
  return select_gpu_device_from(list_gpu_devices());
}

} // namespace tessaly::recognition
