// The machine's hardware class, from the compute devices whisper.cpp's tensor library can see.
#pragma once

#include "src/engine/text/tuning.h"

namespace tessaly::recognition {

// Detected on the first call, then fixed for the process.
engine::HardwareClass hardware_class();
// Asks the Whisper back-end's tensor library for its GPU and integrated-GPU devices.
engine::HardwareClass detect_hardware_class();

} // namespace tessaly::recognition
