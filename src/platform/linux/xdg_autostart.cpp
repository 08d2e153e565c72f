// The entry is written to a temporary file and renamed into place, so the session never reads
// half an entry. An entry that says Hidden=true is the user's own "off" and counts as off.
#include "src/platform/linux/xdg_autostart.h"

#include "src/common/app_identity.h"
#include "src/common/files.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace tessaly::platform::linux_backend {
namespace {

constexpr std::string_view kEntryName = "tessaly.desktop";

Result<std::filesystem::path> autostart_folder() {
  if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return std::filesystem::path(config) / "autostart";
  if (const char *home = std::getenv("HOME"); home && *home == '/')
    return std::filesystem::path(home) / ".config" / "autostart";
  return fail("autostart: no HOME to find the autostart folder in");
}

class XdgAutostart final : public Autostart {
public:
  explicit XdgAutostart(std::filesystem::path program) : program_(std::move(program)) {}

  Result<bool> is_enabled() override {
    TRY(folder, autostart_folder());
    auto text = read_file_bytes(folder / kEntryName);
    if (!text) return false;
    return text->find("\nHidden=true") == std::string::npos;
  }

  Status enable() override {
    TRY(folder, autostart_folder());
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail("autostart: {}: {}", folder.string(), error.message());
    const std::filesystem::path entry = folder / kEntryName;
    const std::filesystem::path temporary = folder / (std::string(kEntryName) + ".tmp");
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << kProductName << "\n"
          << "Exec=" << desktop_exec_line(program_) << "\n"
          << "Terminal=false\n"
          << "X-GNOME-Autostart-enabled=true\n";
      out.flush();
      if (!out) return fail("autostart: could not write {}", temporary.string());
    }
    std::filesystem::rename(temporary, entry, error);
    if (error) return fail("autostart: {}: {}", entry.string(), error.message());
    return {};
  }

  Status disable() override {
    TRY(folder, autostart_folder());
    std::error_code error;
    std::filesystem::remove(folder / kEntryName, error);
    if (error) return fail("autostart: {}: {}", (folder / kEntryName).string(), error.message());
    return {};
  }

private:
  std::filesystem::path program_;
};

} // namespace

std::string desktop_exec_line(const std::filesystem::path &program) {
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%'; // a field code otherwise
    quoted += c;
  }
  quoted += '"';
  // The entry file's own escaping of the backslash comes on top of the quoting's.
  std::string line;
  for (char c : quoted) {
    if (c == '\\') line += '\\';
    line += c;
  }
  // GIO looks for the program the line names before it reads the field codes, so it never finds
  // one whose path holds a "%" (the "%%" it would read as one): such a path is handed to env.
  if (program.string().find('%') != std::string::npos) return "/usr/bin/env " + line;
  return line;
}

std::unique_ptr<Autostart> make_xdg_autostart(std::filesystem::path program) {
  if (program.empty()) {
    std::error_code error;
    program = std::filesystem::read_symlink("/proc/self/exe", error);
  }
  return std::make_unique<XdgAutostart>(std::move(program));
}

} // namespace tessaly::platform::linux_backend
