// The tuning record is built once per process, by the first caller from any thread; later calls
// read immutable values. Also the names of the hardware classes.
#include "src/engine/text/tuning.h"

#include "src/common/once_cell.h"

namespace tessaly::engine {
namespace {

EngineTuning init_engine_tuning() {
  return EngineTuning{};
}

} // namespace

const EngineTuning &engine_tuning() {
  static OnceCell<EngineTuning> cell;
  return cell.get_or_init(init_engine_tuning);
}

std::string_view hardware_class_name(HardwareClass hardware) {
  switch (hardware) {
  case HardwareClass::AppleSilicon: return "apple_silicon";
  case HardwareClass::Gpu: return "gpu";
  case HardwareClass::CpuOnly: return "cpu_only";
  }
  return "cpu_only";
}

HardwareClass hardware_class_for_devices(std::size_t gpu_devices) {
  return gpu_devices > 0 ? HardwareClass::Gpu : HardwareClass::CpuOnly;
}

} // namespace tessaly::engine
