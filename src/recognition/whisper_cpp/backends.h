// ggml's CPU code is not linked into the program: it comes as one module per x86-64 level
// (from the baseline to AVX-512) beside ggml's own library, and the best one this processor
// runs is loaded before whisper.cpp asks for a CPU device. So a program built on a new machine
// still runs on an older one, and each machine gets its fastest paths.
#pragma once

#include "src/common/result.h"

#include <filesystem>

namespace tessaly::recognition {

// The folder ggml's library was loaded from, where its back-end modules are.
Result<std::filesystem::path> ggml_module_folder();

// Whether `folder` holds a back-end module of ggml other than its CPU ones (a GPU's or an
// accelerator's, such as "libggml-vulkan.so"). Without one, and without the module that
// GGML_BACKEND_PATH names (which ggml loads too), ggml can see no device but the processor.
bool holds_other_backend_modules(const std::filesystem::path &folder);

// Loads ggml's back-ends from ggml_module_folder() the first time it is called in the process;
// an error when no CPU back-end is registered afterwards (none of the modules is there, or
// none runs on this processor). Every later call returns the first call's result.
Status load_ggml_backends();

} // namespace tessaly::recognition
