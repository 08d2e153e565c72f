// What the main window's first frame shows, as a static page a bare WebKitGTK window can load:
// the built page's markup without its script (the two marks the script puts on the page's root
// written in), its style sheet and fonts as files beside it. The anchors of the first-paint
// benchmarks show this page.
#pragma once

#include "src/config/context.h"
#include "src/shell/assets.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::bench {

// Writes the page and its files into `folder`; the page's path, or nothing when the built page
// is not as expected.
inline std::optional<std::filesystem::path>
write_first_frame_page(const config::ShellContext &context, const std::filesystem::path &folder) {
  for (const config::EmbeddedFile &file : context.assets->files) {
    if (!file.key.starts_with("/assets/") && !file.key.starts_with("/fonts/")) continue;
    const std::filesystem::path path = folder / std::string(file.key).substr(1);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << shell::serve_asset(context, file.key).body;
  }
  std::string html = shell::serve_asset(context, "/index.html").body;
  const std::size_t script = html.find("<script>"), end = html.find("</script>", script);
  const std::size_t root = html.find("<html");
  if (script == std::string::npos || end == std::string::npos || root == std::string::npos)
    return std::nullopt;
  html.erase(script, end + std::string_view("</script>").size() - script);
  html.insert(root + std::string_view("<html").size(), R"( data-window="main" data-theme="light")");
  const std::filesystem::path page = folder / "index.html";
  std::ofstream(page, std::ios::binary) << html;
  return page;
}

} // namespace tessaly::bench
