/*
 * Gives tests a scratch folder, scoped environment variables and plain file helpers. Constructors
 * make the change and destructors undo it, so scopes over the same variable must nest: the inner
 * one has to end first, since each puts back the value it found.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessaly::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tessaly-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so afterwards `pattern` holds the name of the created
  // folder.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away its own rights on the folder, which would stop the removal. Errors
  // go to `ec` because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied, since a later setenv may invalidate getenv's pointer. An unset variable leaves
  // `previous_` empty, unlike one set to "".
  if (const char *old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedDataFolders::ScopedDataFolders(const fs::path &root)
    : root_(root), local_("LOCALAPPDATA", (root / "local").string()),
      roaming_("APPDATA", (root / "roaming").string()),
      profile_("USERPROFILE", (root / "home").string()), home_("HOME", (root / "home").string()),
      xdg_data_("XDG_DATA_HOME", std::nullopt), xdg_config_("XDG_CONFIG_HOME", std::nullopt) {}

std::string read_file(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path &file, std::string_view content) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

fs::path source_dir() {
  const char *dir = std::getenv("TESSALY_SOURCE_DIR");
  if (dir == nullptr) throw std::runtime_error("TESSALY_SOURCE_DIR is not set (run through ctest)");
  return dir;
}

fs::path silero_model_path() {
  if (const char *path = std::getenv("TESSALY_SILERO_MODEL")) return path;
  return source_dir() / "third_party/models/silero_vad_v4.onnx";
}

} // namespace tessaly::testing
