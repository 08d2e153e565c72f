// The machine's hardware class, worked out once per process from the GPU devices that the
// Whisper back-end's tensor library can see. The enumeration runs at most once; the start-up
// probe thread makes it happen early and off the main thread.
#include "src/recognition/hardware.h"

#include "src/common/once_cell.h"
#include "src/recognition/whisper_cpp/gpu.h"

namespace tessaly::engine {

HardwareClass detect_hardware_class() {
  return hardware_class_for_devices(speech::list_gpu_devices().size());
}

HardwareClass hardware_class() {
  static OnceCell<HardwareClass> cell;
  return cell.get_or_init(detect_hardware_class);
}

} // namespace tessaly::engine
