/*
 * Resolves the user's folders from environment variables, each lookup trying its sources in order
 * and taking the first absolute path. The Windows-style variables come first and fall back to the
 * XDG folders or to HOME, and the XDG folders fall back to a folder under HOME. The environment is
 * read again on each call and no folder is created, so a returned path may not exist yet.
 */
#include "src/common/paths.h"

#include "src/common/app_identity.h"
#include "src/common/files.h"

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

namespace tessaly {
namespace {

// A folder named by the environment. A relative one counts as unset, as the XDG rules say of
// theirs: it would name another folder in each working directory the program starts from.
std::optional<std::filesystem::path> env_path(const char *name) {
  const char *value = std::getenv(name);
  // On an empty value the first byte is the terminator, so this one test refuses it too.
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

Result<std::filesystem::path> home_relative(const char *what, const char *relative) {
  if (auto home = env_path("HOME")) return *home / relative;
  return fail("paths: no folder for {}: HOME is not set", what);
}

// The value of XDG_DOWNLOAD_DIR="..." in the user-dirs file; only "$HOME/" is expanded there.
std::optional<std::filesystem::path> user_dirs_download(const std::filesystem::path &file) {
  // A file that cannot be read counts as empty and yields nothing.
  std::istringstream in(read_file_bytes(file).value_or(""));
  std::string line;
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
  while (std::getline(in, line)) {
    // The length test stops a line that is only the key, whose last quote is the opening one: the
    // length computed below would wrap round.
    if (!line.starts_with(kKey) || line.size() <= kKey.size() || line.back() != '"') continue;
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    if (value.starts_with("$HOME/")) {
      auto home = env_path("HOME");
      if (!home) return std::nullopt;
      // The six characters dropped include the slash, since joining a path that starts with one
      // would discard the home folder.
      return *home / value.substr(6);
    }
    if (value.starts_with("/")) return std::filesystem::path(value);
  }
  return std::nullopt;
}

} // namespace

Result<std::filesystem::path> xdg_data_home() {
  if (auto path = env_path("XDG_DATA_HOME")) return *path;
  return home_relative("local application data", ".local/share");
}

Result<std::filesystem::path> xdg_config_home() {
  if (auto path = env_path("XDG_CONFIG_HOME")) return *path;
  return home_relative("roaming application data", ".config");
}

Result<std::filesystem::path> local_app_data_root() {
  if (auto path = env_path("LOCALAPPDATA")) return *path;
  return xdg_data_home();
}

Result<std::filesystem::path> roaming_app_data_root() {
  if (auto path = env_path("APPDATA")) return *path;
  return xdg_config_home();
}

Result<std::filesystem::path> user_profile_dir() {
  if (auto path = env_path("USERPROFILE")) return *path;
  if (auto path = env_path("HOME")) return *path;
  return fail("paths: no user profile folder: HOME is not set");
}

Result<std::filesystem::path> downloads_dir() {
  if (auto path = env_path("XDG_DOWNLOAD_DIR")) return *path;
  // A missing configuration folder is no error here, only one source fewer.
  if (auto config = xdg_config_home()) {
    if (auto listed = user_dirs_download(*config / "user-dirs.dirs")) return *listed;
  }
  return home_relative("downloads", "Downloads");
}

Result<std::filesystem::path> export_dir() {
  auto downloads = downloads_dir();
  std::error_code error;
  // The error_code overload does not throw on a file system error, and a folder that cannot be
  // examined counts as missing.
  if (downloads && std::filesystem::is_directory(*downloads, error)) return downloads;
  return user_profile_dir();
}

Result<std::filesystem::path> local_data_dir() {
  return local_app_data_root().map([](auto root) { return root / kAppIdentifier; });
}

Result<std::filesystem::path> roaming_data_dir() {
  return roaming_app_data_root().map([](auto root) { return root / kAppIdentifier; });
}

} // namespace tessaly
