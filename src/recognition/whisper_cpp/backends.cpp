/*
 * Loads ggml's back-end modules once per process from the folder that holds ggml's own library.
 * load_ggml_backends runs load_once a single time and hands its stored Status to every caller.
 * holds_other_backend_modules goes by file names alone and loads nothing.
 */
#include "src/recognition/whisper_cpp/backends.h"

#include "src/common/log.h"

#include <ggml-backend.h>

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace tessaly::recognition {
namespace {

constexpr Logger logger{"sonvelle::whisper_cpp::backends"};

Status load_once() {
  TRY(folder, ggml_module_folder());
  ggml_backend_load_all_from_path(folder.c_str());
  // The load call returns nothing, so success is judged by whether a CPU device is now registered.
  ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
  if (cpu == nullptr)
    return fail("no CPU back-end of ggml in {} runs on this processor", folder.string());
  const char *description = ggml_backend_dev_description(cpu);
  logger.debug("CPU back-end from {}: {}", folder.string(), description ? description : "?");
  return {};
}

} // namespace

Result<std::filesystem::path> ggml_module_folder() {
  Dl_info info{};
  // Any function of ggml's own library names the file it was loaded from.
  if (::dladdr(reinterpret_cast<void *>(&ggml_backend_load_all_from_path), &info) == 0 ||
      info.dli_fname == nullptr)
    return fail("the file of ggml's library is unknown");
  std::error_code error;
  // Resolves symbolic links, so the folder is that of the real file.
  const auto file = std::filesystem::canonical(info.dli_fname, error);
  if (error) return fail("ggml's library {}: {}", info.dli_fname, error.message());
  return file.parent_path();
}

bool holds_other_backend_modules(const std::filesystem::path &folder) {
  std::error_code error;
  // A folder that cannot be opened gives an empty loop and so false.
  for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
    // ggml loads "libggml-{name}.so" and "libggml-{name}-{variant}.so" for each back-end name.
    const std::string name = entry.path().filename().string();
    // "libggml.so" fails the prefix test, and a versioned "libggml-vulkan.so.0" has the extension
    // ".0".
    if (!name.starts_with("libggml-") || entry.path().extension() != ".so") continue;
    if (name == "libggml-base.so" || name == "libggml-cpu.so" || name.starts_with("libggml-cpu-"))
      continue;
    return true;
  }
  return false;
}

Status load_ggml_backends() {
  static std::once_flag once;
  static Status loaded;
  std::call_once(once, [] {
    // A failure is stored too: it is logged once and never retried.
    loaded = load_once();
    if (!loaded) logger.error("{}", loaded.error().message);
  });
  return loaded;
}

} // namespace tessaly::recognition
