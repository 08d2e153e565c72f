// The machine's hardware class, worked out once per process from the GPU devices that the
// Whisper back-end's tensor library can see. The enumeration runs at most once; the start-up
// probe thread makes it happen early and off the main thread.
#include "src/recognition/hardware.h"

#include "src/common/once_cell.h"
#include "src/recognition/whisper_cpp/gpu.h"

namespace tessaly::recognition {

engine::HardwareClass detect_hardware_class() {
  return engine::hardware_class_for_devices(list_gpu_devices().size());
}

engine::HardwareClass hardware_class() {
  static OnceCell<engine::HardwareClass> cell;
  return cell.get_or_init(detect_hardware_class);
}

} // namespace tessaly::recognition
