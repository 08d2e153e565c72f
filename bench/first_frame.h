// What the main window's first frame shows, as a static page a bare WebKitGTK window can load:
// the built page's markup without its script (the two marks the script puts on the page's root
// written in), its style sheet and fonts as files beside it. The anchors of the first-paint
// benchmarks show this page. The built page names its files from the root of its origin
// ("/assets/...", "/fonts/..."), which for a file would be the root of the file system: the
// addresses are made relative, so the anchor draws with the same style sheet and fonts.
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
  const auto replace_all = [](std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  };
  for (const config::EmbeddedFile &file : context.assets->files) {
    if (!file.key.starts_with("/assets/") && !file.key.starts_with("/fonts/")) continue;
    const std::filesystem::path path = folder / std::string(file.key).substr(1);
    std::filesystem::create_directories(path.parent_path());
    std::string body = shell::serve_asset(context, file.key).body;
    // The style sheet's fonts, from beside the sheet's own folder.
    if (file.key.ends_with(".css"))
      body = replace_all(std::move(body), "url(/fonts/", "url(../fonts/");
    std::ofstream(path, std::ios::binary) << body;
  }
  std::string html = shell::serve_asset(context, "/index.html").body;
  for (const std::string_view folder_name : {"assets/", "fonts/"})
    html = replace_all(std::move(html), "=\"/" + std::string(folder_name),
                       "=\"" + std::string(folder_name));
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
