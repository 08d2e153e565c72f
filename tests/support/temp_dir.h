// Temporary folders and environment variables for tests, undone when the test ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessaly::testing {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) one environment variable and restores it on destruction.
class ScopedEnv {
public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Points every folder variable (LOCALAPPDATA, APPDATA, USERPROFILE, HOME, XDG_*) into `root`,
// so code under test finds its data folders there.
class ScopedDataFolders {
public:
  explicit ScopedDataFolders(const std::filesystem::path &root);
  std::filesystem::path local() const { return root_ / "local"; }
  std::filesystem::path roaming() const { return root_ / "roaming"; }
  std::filesystem::path profile() const { return root_ / "home"; }

private:
  std::filesystem::path root_;
  ScopedEnv local_, roaming_, profile_, home_, xdg_data_, xdg_config_;
};

std::string read_file(const std::filesystem::path &file);
void write_file(const std::filesystem::path &file, std::string_view content);

// The source tree (for fixtures) and the Silero model, from ctest's environment.
std::filesystem::path source_dir();
std::filesystem::path silero_model_path();

} // namespace tessaly::testing
