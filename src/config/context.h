// The shell context: the one record the desktop shell is built from. It joins the built-in
// configuration, the package details, the embedded front end handed in by the start-up, the
// window icon and the access authority. Built once per run, on the start-up's big-stack thread.
#pragma once

#include "src/common/result.h"
#include "src/config/app_config.h"
#include "src/config/window_table.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tessaly::config {

struct EmbeddedFile {
  std::string_view key; // "/index.html", "/assets/app.js"
  std::span<const std::uint8_t> brotli;
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// The front end compiled into the executable; the tables live in static storage and are sorted
// by key, so a lookup is a binary search that allocates nothing.
struct EmbeddedFrontEnd {
  std::span<const EmbeddedFile> files;
  std::span<const std::string_view> script_hashes; // "'sha256-...'" for script-src
  std::span<const PageHashes> page_hashes;

  const EmbeddedFile *find(std::string_view key) const;
};

inline constexpr int kIconSize = 16;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>; // RGBA, top row first

struct ShellContext {
  AppConfiguration configuration;
  PackageDetails package;
  std::unique_ptr<const EmbeddedFrontEnd> assets;
  const IconPixels *default_window_icon = nullptr;
  AccessAuthority authority;
};

const IconPixels &default_window_icon();

// `developer_tools` lets "plugin:webview|internal_toggle_devtools" through; the start-up sets
// it only in a development build.
Result<ShellContext> build_app_context(EmbeddedFrontEnd assets, bool developer_tools = false);

} // namespace tessaly::config
