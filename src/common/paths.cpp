#include "src/common/paths.h"

#include "src/common/app_identity.h"

#include <cstdlib>
#include <optional>

namespace tessaly {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

Result<std::filesystem::path> home_relative(const char* what, const char* relative) {
  if (auto home = env_path("HOME")) return *home / relative;
  return fail("paths: no folder for {}: HOME is not set", what);
}

} // namespace

Result<std::filesystem::path> local_app_data_root() {
  if (auto path = env_path("LOCALAPPDATA")) return *path;
  if (auto path = env_path("XDG_DATA_HOME")) return *path;
  return home_relative("local application data", ".local/share");
}

Result<std::filesystem::path> roaming_app_data_root() {
  if (auto path = env_path("APPDATA")) return *path;
  if (auto path = env_path("XDG_CONFIG_HOME")) return *path;
  return home_relative("roaming application data", ".config");
}

Result<std::filesystem::path> user_profile_dir() {
  if (auto path = env_path("USERPROFILE")) return *path;
  if (auto path = env_path("HOME")) return *path;
  return fail("paths: no user profile folder: HOME is not set");
}

Result<std::filesystem::path> local_data_dir() {
  return local_app_data_root().map([](auto root) { return root / kAppIdentifier; });
}

Result<std::filesystem::path> roaming_data_dir() {
  return roaming_app_data_root().map([](auto root) { return root / kAppIdentifier; });
}

} // namespace tessaly
