#include "src/app/desktop_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tessaly::app {
namespace {

[[noreturn]] void stop(const std::string &why) {
  std::fprintf(stderr, "startup: could not load the desktop application: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// The folder of the running executable, with a trailing "/". The library is looked for there
// and nowhere else: no search path can put another library in its place.
std::string own_folder() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) stop("the program's own path is unknown");
  const std::string exe(path, static_cast<std::size_t>(length));
  return exe.substr(0, exe.rfind('/') + 1);
}

} // namespace

void run_desktop_library(std::span<const char *const> arguments, const BuildSettings &build,
                         std::string_view version) {
  if (arguments.size() == 2 && arguments[1] != nullptr && arguments[1] == kDesktopLibraryQuestion) {
    std::printf("%s\n", desktop_library_file(version).c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  const std::string library = own_folder() + desktop_library_file(version);
  // Bound at once, so a missing symbol fails here and not in the middle of a run.
  void *handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) stop(::dlerror());
  using Entry = void (*)(int, const char *const *, const BuildSettings *);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kDesktopEntryName));
  if (entry == nullptr) stop(library + " has no " + kDesktopEntryName);
  entry(static_cast<int>(arguments.size()), arguments.data(), &build);
  std::_Exit(101); // not reached: the desktop start-up ends the process itself
}

} // namespace tessaly::app
