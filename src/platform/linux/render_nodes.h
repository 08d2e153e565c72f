// Whether this machine has a graphics processor that programs may draw with: the kernel shows
// each as a DRM render node ("renderD128", ...) under /dev/dri. Without one, what GL there is
// comes from Mesa's software rasteriser, which draws on the processor too, only slower and with
// a thread pool and memory of its own. The folder is a parameter so tests read one of their own.
#pragma once

#include <filesystem>
#include <string_view>

namespace tessaly::platform::linux_backend {

inline constexpr std::string_view kRenderNodeRoot = "/dev/dri";

// False too when LIBGL_ALWAYS_SOFTWARE asks Mesa for its software rasteriser.
bool has_render_node(const std::filesystem::path &root = kRenderNodeRoot);

} // namespace tessaly::platform::linux_backend
