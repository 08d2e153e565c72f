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
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) one environment variable and restores it on destruction.
class ScopedEnv {
public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Pins the process's time zone for one test: sets TZ and runs tzset(). `move_to` changes TZ
// alone, as when the zone changes while the application runs, so the code under test has to
// notice it by itself. At the end the zone before is put back first, then tzset() runs, so later
// tests see it.
class ScopedTimeZone {
public:
  explicit ScopedTimeZone(const std::string &zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone &) = delete;
  ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

  void move_to(const std::string &zone);

private:
  std::optional<std::string> previous_;
};

// Points every folder variable (LOCALAPPDATA, APPDATA, USERPROFILE, HOME, XDG_*) into `root`,
// so code under test finds its data folders there.
class ScopedDataFolders {
public:
  explicit ScopedDataFolders(const std::filesystem::path& root);
  std::filesystem::path local() const { return root_ / "local"; }
  std::filesystem::path roaming() const { return root_ / "roaming"; }
  std::filesystem::path profile() const { return root_ / "home"; }

private:
  std::filesystem::path root_;
  ScopedEnv local_, roaming_, profile_, home_, xdg_data_, xdg_config_;
};

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view content);

// The source tree (for fixtures) and the Silero model, from ctest's environment.
std::filesystem::path source_dir();
std::filesystem::path silero_model_path();

} // namespace tessaly::testing
