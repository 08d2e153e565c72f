/*
 * Connects Tessaly to Claude Desktop and Cursor by editing the "mcpServers" object in each
 * application's JSON configuration, or by opening an extension bundle or install link. Adding and
 * removing share one path: resolve the application and its folders, read the file strictly, change
 * only the "tessaly" member, then back up and replace the file. A file that cannot be read or
 * parsed stops the change before anything is written. No state is kept between calls; paths and
 * configuration are looked up afresh each time, and the status call reads the same files without
 * changing them.
 */
#include "src/mcp/ai_apps/ai_apps.h"

#include "src/common/app_identity.h"
#include "src/common/files.h"
#include "src/common/paths.h"
#include "src/common/strict_json.h"
#include "src/mcp/bundle/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tessaly::mcp::ai_apps {
namespace {

namespace fs = std::filesystem;

// A path ending in a slash has no file name; "config.json" then stands in, so backup and temporary
// names never start with a bare suffix.
std::string file_name_or_default(const fs::path &path) {
  const std::string name = path.filename().string();
  return name.empty() ? "config.json" : name;
}

fs::path beside(const fs::path &path, const std::string &name) {
  return path.parent_path().empty() ? fs::path(name) : path.parent_path() / name;
}

// "{name}.tessaly-backup-{stamp}", with "-2", "-3", … when a backup of that second exists, so
// two writes in one second keep both earlier files.
fs::path free_backup_path(const fs::path &path, const std::string &stamp) {
  const std::string base = file_name_or_default(path) + ".tessaly-backup-" + stamp;
  fs::path candidate = beside(path, base);
  std::error_code ec;
  for (int n = 2; fs::exists(candidate, ec); ++n)
    candidate = beside(path, base + "-" + std::to_string(n));
  return candidate;
}

// The file that a configuration path stands for. People keep these files in a dotfiles folder
// and link them into place: the write must replace the link's final target, not the link.
fs::path followed_links(const fs::path &path) {
  // A relative target counts from the link's own folder: "/a/mcp.json" pointing to "../b/mcp.json"
  // gives "/a/../b/mcp.json". A link to a file that does not exist yet yields that target, so the
  // write creates it there. The 40 hops bound a loop of links.
  fs::path file = path;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(file, ec); ++hops) {
    const fs::path target = fs::read_symlink(file, ec);
    if (ec) break;
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  return file;
}

// Writes the whole text to a new file readable by its owner only.
Status write_private_file(const fs::path &file, const std::string &text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  ::fchmod(fd, 0600); // an older temporary file may have had wider permissions
  // One write may accept only part of the text, so the loop drops what was taken and goes on; an
  // interrupted call is simply repeated.
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Closing may change errno, so the write's own error is saved first.
      const int saved = errno;
      ::close(fd);
      return fail(std::strerror(saved));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The bytes are flushed to disk before the caller renames the file into place, so a crash should
  // not leave the real name on half-written content.
  if (::fsync(fd) != 0 || ::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

// The full shape of a configuration holding only this server, for showing to the user. Merging
// into an existing file uses `mcp_server_entry` alone, so the other servers stay.
Json snippet_for(const std::string &exe) {
  return Json{{"mcpServers", Json{{"tessaly", mcp_server_entry(exe)}}}};
}

std::string uuid_v4() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  // The version and variant bits of a random UUID: the high half of byte 6 becomes 4 (0xAB turns
  // into 0x4B) and the top two bits of byte 8 become 10 (0xFF turns into 0xBF). The dashes before
  // bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

struct AppContext {
  AiApp app;
  AiAppPaths paths;
  std::string exe;
};

// The id is checked first, so an unknown application is reported before any trouble with folders
// or the program's path.
Result<AppContext> app_context(std::string_view id) {
  TRY(app, parse_ai_app(id));
  TRY(paths, ai_app_paths());
  TRY(exe, own_exe_path());
  return AppContext{app, std::move(paths), std::move(exe)};
}

} // namespace

// The match is exact and case-sensitive. These ids are also what `ai_apps_status` reports as
// "app", so the two must change together.
Result<AiApp> parse_ai_app(std::string_view id) {
  if (id == "claude") return AiApp::Claude;
  if (id == "cursor") return AiApp::Cursor;
  return fail("Unknown app: {}", id);
}

std::string_view ai_app_display_name(AiApp app) {
  return app == AiApp::Claude ? "Claude Desktop" : "Cursor";
}

Result<AiAppPaths> ai_app_paths() {
  auto roaming = roaming_app_data_root();
  auto local = local_app_data_root();
  auto profile = user_profile_dir();
  if (!roaming || !local || !profile) return fail("Couldn't find your home folder.");
  AiAppPaths paths;
  paths.claude_config = *roaming / "Claude";
  paths.cursor_config = *profile / ".cursor";
  // The Windows install folders, then where Linux packages put the two applications.
  paths.claude_installs = {*local / "AnthropicClaude", *local / "Programs/Claude", "/opt/Claude",
                           "/usr/lib/claude-desktop"};
  paths.cursor_installs = {*local / "Programs/cursor", "/opt/cursor", "/usr/share/cursor"};
  paths.is_pc = false;
  return paths;
}

fs::path ai_app_config_file(AiApp app, const AiAppPaths &paths) {
  return app == AiApp::Claude ? paths.claude_config / "claude_desktop_config.json"
                              : paths.cursor_config / "mcp.json";
}

// The configuration folder alone counts as installed, which covers an application put somewhere
// not listed. `write_ai_app_config` creates that folder, so this test has to come before a write:
// afterwards it would always succeed.
bool ai_app_installed(AiApp app, const AiAppPaths &paths) {
  std::error_code ec;
  for (const fs::path &folder :
       app == AiApp::Claude ? paths.claude_installs : paths.cursor_installs)
    if (fs::exists(folder, ec)) return true;
  return fs::exists(ai_app_config_file(app, paths).parent_path(), ec);
}

Result<std::string> own_exe_path() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("Couldn't find Tessaly's own path: {}", ec.message());
  return exe.string();
}

Result<Json> read_ai_app_config(const fs::path &path) {
  // Only a path that is certainly not there reads as empty: one whose kind cannot be told (a
  // loop of links, a folder we may not search) goes on to the read and fails there.
  std::error_code ec;
  // The status follows links, so a link to a missing file also reads as empty, in step with
  // `followed_links`, which then creates the target.
  if (fs::status(path, ec).type() == fs::file_type::not_found) return Json::object();
  auto text = read_file_bytes(path);
  if (!text) return fail("Couldn't read {}: {}", path.string(), text.error().message);
  std::string_view body = *text;
  // The strict parser gets the text without a UTF-8 byte order mark. The mark is not put back when
  // the file is written.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  auto parsed = parse_ordered_json_strict(body);
  // Valid JSON that is not an object, such as [], is refused too: it has no place for a member,
  // and replacing it would lose the user's content.
  if (!parsed || !parsed->is_object())
    return fail("{} isn't valid JSON, so Tessaly left it alone. Fix or remove it, then try again.",
                path.string());
  return std::move(*parsed);
}

// The pointer leads into `config`, so changes through it are what gets written. It holds only
// while `config` lives and gains no further members, since an insertion can move the existing
// ones. A present "mcpServers" of null is refused, not replaced.
Result<Json *> mcp_servers_object(Json &config, const fs::path &path) {
  if (!config.contains("mcpServers")) config["mcpServers"] = Json::object();
  Json &servers = config["mcpServers"];
  if (!servers.is_object())
    return fail("{} has an mcpServers that isn't an object, so Tessaly left it alone.",
                path.string());
  return &servers;
}

Json mcp_server_entry(const std::string &exe) {
  return Json{{"command", exe}, {"args", Json::array({"--mcp"})}};
}

// Local time to the second; `free_backup_path` settles two backups with the same stamp.
std::string backup_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Copies the old file aside, writes the new text to a temporary file and renames that over the
// target, so a reader sees either the old text or the new, never a part. Returns the backup's
// path, or nothing when there was no earlier file.
Result<std::optional<std::string>> write_ai_app_config(const fs::path &path, const Json &config,
                                                       const std::string &stamp) {
  auto failure = [&](const std::string &why) {
    return fail("Couldn't write {}: {}", path.string(), why);
  };
  // The backup lies beside the path the application uses; the temporary file beside the file
  // it replaces, so that the rename stays within one folder.
  const fs::path file = followed_links(path);
  std::error_code ec;
  // The two folders differ when the path is a link. An empty parent means the current folder, and
  // a folder that already exists is no error.
  for (const fs::path &folder : {path.parent_path(), file.parent_path()}) {
    fs::create_directories(folder.empty() ? fs::path(".") : folder, ec);
    if (ec) return failure(ec.message());
  }

  std::optional<std::string> backup;
  const bool had_file = fs::exists(file, ec);
  if (had_file) {
    const fs::path backup_path = free_backup_path(path, stamp);
    // A failed backup ends the call while the original is still untouched.
    fs::copy_file(file, backup_path, fs::copy_options::overwrite_existing, ec);
    if (ec) return failure(ec.message());
    backup = backup_path.string();
  }

  const fs::path temporary = beside(file, file_name_or_default(file) + ".tessaly-tmp");
  // Invalid UTF-8, which a program path may contain, is written as the replacement character; the
  // library's default would throw.
  if (Status written = write_private_file(
          temporary, config.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
      !written)
    return failure(written.error().message);
  if (had_file) {
    // The file may hold other servers' keys: keep exactly the permissions it had.
    struct stat original {};
    // The mask drops the file-type bits and keeps the permissions: 0100644 becomes 0644. A file
    // that did not exist before stays at 0600.
    if (::stat(file.c_str(), &original) == 0) ::chmod(temporary.c_str(), original.st_mode & 07777);
  }
  fs::rename(temporary, file, ec);
  if (ec) return failure(ec.message());
  return backup;
}

Result<Json> ai_apps_status() {
  TRY(paths, ai_app_paths());
  Json statuses = Json::array();
  for (AiApp app : {AiApp::Claude, AiApp::Cursor}) {
    const fs::path file = ai_app_config_file(app, paths);
    bool added = false;
    // A configuration that cannot be read or parsed shows as not added, so one broken file does
    // not hide the other application's status.
    if (auto config = read_ai_app_config(file)) {
      auto servers = config->find("mcpServers");
      added = servers != config->end() && servers->is_object() && servers->contains("tessaly");
    }
    statuses.push_back(Json{
        {"app", app == AiApp::Claude ? "claude" : "cursor"},
        {"name", ai_app_display_name(app)},
        {"installed", ai_app_installed(app, paths)},
        {"added", added},
        {"extension",
         app == AiApp::Claude && mcp::bundle::claude_extension_status(file.parent_path())},
        {"path", file.string()},
    });
  }
  return statuses;
}

Result<Json> ai_apps_snippet() {
  TRY(exe, own_exe_path());
  // The result is a JSON string holding the indented text, not the object itself.
  return Json(snippet_for(exe).dump(2, ' ', false, Json::error_handler_t::replace));
}

Result<Json> ai_app_add(std::string_view id) {
  TRY(context, app_context(id));
  const std::string stamp = backup_stamp();
  // Refused before the write, which would otherwise create a configuration folder for an absent
  // application.
  if (!ai_app_installed(context.app, context.paths))
    return fail("{} isn't installed on this {}.", ai_app_display_name(context.app),
                context.paths.is_pc ? "PC" : "computer");

  const fs::path file = ai_app_config_file(context.app, context.paths);
  TRY(config, read_ai_app_config(file));
  TRY(servers, mcp_servers_object(config, file));
  (*servers)["tessaly"] = mcp_server_entry(context.exe);
  // An earlier "tessaly" entry has been replaced whole by now, including any members the user
  // added to it; the other servers are unchanged.
  TRY(backup, write_ai_app_config(file, config, stamp));
  return Json{
      {"path", file.string()},
      {"entry", snippet_for(context.exe).dump(2, ' ', false, Json::error_handler_t::replace)},
      {"backup", backup ? Json(*backup) : Json(nullptr)}};
}

// Cursor is handed an install link; Claude gets a bundle written to a new temporary folder, whose
// path is opened. Neither way edits the configuration here.
Result<Json> ai_app_install(std::string_view id, platform::SystemOpener &opener) {
  TRY(context, app_context(id));
  if (!ai_app_installed(context.app, context.paths)) {
    if (context.app == AiApp::Claude)
      return fail("Claude Desktop isn't installed. Get it from https://claude.ai/download.");
    return fail("Cursor isn't installed. Get it from https://cursor.com.");
  }
  std::string target;
  if (context.app == AiApp::Cursor) {
    target = mcp::bundle::cursor_install_link(context.exe);
  } else {
    const fs::path folder = fs::temp_directory_path() / ("tessaly-" + uuid_v4());
    std::error_code ec;
    // An existing folder makes `create_directory` return false without an error code, so both are
    // tested; the bundle only goes into a folder this call made.
    if (!fs::create_directory(folder, ec) || ec)
      return fail("Couldn't prepare the Claude extension: {}",
                  ec ? ec.message() : std::string("the folder already exists"));
    const fs::path bundle = folder / "Tessaly.mcpb";
    if (Status written =
            mcp::bundle::write_claude_extension(bundle, std::string(kProductVersion), context.exe);
        !written)
      return tl::unexpected(written.error());
    target = bundle.string();
  }
  if (!opener.open_target(target)) return fail("Couldn't open it. Try Advanced below.");
  return Json(nullptr);
}

// Does not ask whether the application is installed, so an entry can be removed after the
// application has gone. False means there was no entry, and then neither the file nor a backup is
// written.
Result<Json> ai_app_remove(std::string_view id) {
  TRY(app, parse_ai_app(id));
  TRY(paths, ai_app_paths());
  const std::string stamp = backup_stamp();
  const fs::path file = ai_app_config_file(app, paths);
  TRY(config, read_ai_app_config(file));
  auto servers = config.find("mcpServers");
  if (servers == config.end() || !servers->is_object() || !servers->contains("tessaly"))
    return Json(false);
  // ordered_json's erase keeps the other servers in the user's order.
  servers->erase("tessaly");
  // An "mcpServers" left empty stays in the file. The backup is still made, though its path is not
  // returned.
  TRY_VOID(write_ai_app_config(file, config, stamp));
  return Json(true);
}

} // namespace tessaly::mcp::ai_apps
