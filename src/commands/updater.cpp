// The manifest is read over the program's HTTP client on a connection of its own, bounded like
// every manifest; the package comes through the voice models' download path into a file, and is
// checked there (its signature over the mapped file) before anything of the program's is
// written. Each file of the pair is streamed out of the archive beside its place, flushed to the
// disk and renamed in, so a crash at any point leaves either the old pair or the new one.
#include "src/commands/updater.h"

#include "src/cloud/api/http_client.h"
#include "src/common/app_identity.h"
#include "src/common/net/url_reader.h"
#include "src/common/strict_json.h"
#include "src/config/app_config.h"
#include "src/recognition/voice_model/download.h"
#include "src/recognition/voice_model/http.h"
#include "src/recognition/voice_model/manifest.h"
#include "src/recognition/voice_model/minisign.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <thread>

extern char **environ;

namespace tessaly::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLibraryPrefix = "libtessaly_desktop.so.";
constexpr std::string_view kLockFile = ".tessaly-update.lock";
constexpr std::string_view kPartSuffix = ".part";
// A cut download is taken up again this many times in one call while each try brings bytes;
// a later call resumes from the part file as well.
constexpr int kDownloadAttempts = 8;
// The question to a new executable of which library it loads; it answers at once.
constexpr std::chrono::seconds kLibraryQuestionLimit{20};

Result<std::string> member_text(const Json &object, const char *name, bool required) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    if (required) return fail("the update manifest has no \"{}\"", name);
    return std::string();
  }
  if (!it->is_string()) return fail("\"{}\" of the update manifest is not a text", name);
  return it->get<std::string>();
}

Result<std::optional<std::uint64_t>> member_size(const Json &object) {
  const auto it = object.find("size");
  if (it == object.end() || it->is_null()) return std::optional<std::uint64_t>();
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() == 0 ||
      it->get<std::uint64_t>() > kMostPackageBytes)
    return fail("\"size\" of the update manifest is not a package size");
  return std::optional<std::uint64_t>(it->get<std::uint64_t>());
}

Result<OfferedUpdate> read_manifest(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return fail("the update manifest is not a JSON object");
  const Json &manifest = *parsed;
  OfferedUpdate update;
  TRY(version, member_text(manifest, "version", true));
  if (!config::parse_semver(version)) return fail("\"{}\" is not a version", version);
  update.version = std::move(version);
  TRY(notes, member_text(manifest, "notes", false));
  if (manifest.contains("notes") && !manifest["notes"].is_null()) update.notes = std::move(notes);
  TRY(date, member_text(manifest, "pub_date", false));
  if (!date.empty()) {
    update.date = release_date_text(date);
    if (!update.date) return fail("\"{}\" is not a release date", date);
  }
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return fail("the update manifest has no \"platforms\"");
  const auto target = platforms->find(std::string(kUpdateTarget));
  if (target == platforms->end() || !target->is_object())
    return fail("the update manifest has no package for {}", kUpdateTarget);
  TRY(url, member_text(*target, "url", true));
  if (!is_download_address(url)) return fail("the update's address is not an https address");
  TRY(signature, member_text(*target, "signature", true));
  TRY(size, member_size(*target));
  update.url = std::move(url);
  update.signature = std::move(signature);
  update.size = size;
  return update;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const auto numeric = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (numeric(a) && numeric(b)) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  } else if (numeric(a) != numeric(b)) {
    return numeric(a) ? -1 : 1;
  }
  return a == b ? 0 : (a < b ? -1 : 1);
}

tl::unexpected<Error> error_status(std::string_view what, const fs::path &path) {
  return fail("{} {}: {}", what, path.filename().string(), std::strerror(errno));
}

using ZipPtr = std::unique_ptr<zip_t, decltype(&zip_discard)>;

Result<ZipPtr> open_package(const fs::path &file) {
  int error = 0;
  zip_t *archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) return fail("the update package is not a ZIP archive");
  return ZipPtr(archive, &zip_discard);
}

// Streams member `index` of the archive to `path` as an executable file and flushes it to the
// disk; libzip checks the member's CRC as its end is read.
Status write_durably(const fs::path &path, zip_t *archive, zip_uint64_t index) {
  const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> member(
      zip_fopen_index(archive, index, 0), &zip_fclose);
  if (!member) return fail("{} cannot be read from the update package", path.filename().string());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return error_status("could not write", path);
  const auto failed = [fd](Status status) {
    ::close(fd);
    return status;
  };
  std::array<char, 64 * 1024> buffer{};
  while (true) {
    const zip_int64_t got = zip_fread(member.get(), buffer.data(), buffer.size());
    if (got < 0)
      return failed(fail("{} cannot be read from the update package", path.filename().string()));
    if (got == 0) break;
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(got)) {
      const ssize_t n =
          ::write(fd, buffer.data() + written, static_cast<std::size_t>(got) - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failed(error_status("could not write", path));
      written += static_cast<std::size_t>(n);
    }
  }
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0)
    return failed(error_status("could not finish", path));
  if (::close(fd) != 0) return error_status("could not finish", path);
  return {};
}

Status sync_folder(const fs::path &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error_status("could not open", folder);
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced) return error_status("could not flush", folder);
  return {};
}

// The lock that makes installs into one folder, or downloads into one, take turns, across
// threads and processes: a lock on a file that stays in the folder (removing it would let a third
// install lock another file of the same name).
class InstallLock {
public:
  static Result<InstallLock> take(const fs::path &folder, bool wait) {
    const fs::path path = folder / kLockFile;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return error_status("could not open", path);
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const Status failed = error_status("could not lock", path);
      ::close(fd);
      return tl::unexpected(failed.error());
    }
    return InstallLock(fd);
  }
  InstallLock(InstallLock &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstallLock &operator=(InstallLock &&) = delete;
  ~InstallLock() {
    if (fd_ >= 0) ::close(fd_); // closing lets the lock go
  }

private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_;
};

// Starts `executable` with kDesktopLibraryQuestion and reads its answer, the file name of the
// library it loads. A new executable is written a moment before it is started: a process that
// forked meanwhile may still hold it open for writing ("text file busy") until it execs.
Result<std::string> library_loaded_by(const fs::path &executable) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return error_status("could not start", executable);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string program = executable.string();
  std::array<char *, 3> argv = {const_cast<char *>(program.c_str()),
                                const_cast<char *>(kDesktopLibraryQuestion.data()), nullptr};
  pid_t pid = 0;
  int spawned = ETXTBSY;
  for (int tries = 0; tries < 50; ++tries) {
    spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    if (spawned != ETXTBSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return fail("could not start {}: {}", executable.filename().string(), std::strerror(spawned));
  }
  // The answer is one short line; an executable that says more or takes long is no answer.
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + kLibraryQuestionLimit;
  bool ended = false;
  while (!ended && said.size() <= 256) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char buffer[128];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ended = true;
    else
      said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail("the new program does not say which library it loads");
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
    said.pop_back();
  return said;
}

// ".tessaly.part" and ".libtessaly_desktop.so.{version}.part", as an install writes them.
bool is_part_file(std::string_view name) {
  if (!name.starts_with(".") || !name.ends_with(kPartSuffix)) return false;
  name = name.substr(1, name.size() - 1 - kPartSuffix.size());
  return name == kExecutableFile || name.starts_with(kLibraryPrefix);
}

// The libraries of other versions go once the new pair is in place, and at start when a killed
// install left one; the running process keeps what it has mapped.
void remove_other_libraries(const fs::path &folder, const std::string &library) {
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kLibraryPrefix) && name != library && entry.is_regular_file(ignored))
      fs::remove(entry.path(), ignored);
  }
}

// A package in the download folder: "tessaly-{version}.zip", and its part while it comes.
bool is_package_file(std::string_view name) {
  return name.starts_with("tessaly-") && (name.ends_with(".zip") || name.ends_with(".zip.part"));
}

Status check_package(const fs::path &file, const OfferedUpdate &update, std::string_view key) {
  if (auto verified = verify_package_file(file, update.signature, key); !verified)
    return fail("The update's signature is not valid: {}", verified.error().message);
  auto package = read_update_package(file);
  if (!package) return fail("The update package is not valid: {}", package.error().message);
  if (package->version != update.version)
    return fail("The update package holds version {} instead of {}", package->version,
                update.version);
  return {};
}

} // namespace

int compare_versions(std::string_view a, std::string_view b) {
  const auto left = config::parse_semver(a);
  const auto right = config::parse_semver(b);
  if (!left || !right) return left ? 1 : (right ? -1 : 0);
  for (const auto &[x, y] : {std::pair{left->major, right->major},
                             {left->minor, right->minor},
                             {left->patch, right->patch}})
    if (x != y) return x < y ? -1 : 1;
  if (left->pre.empty() || right->pre.empty())
    return left->pre.empty() == right->pre.empty() ? 0 : (left->pre.empty() ? 1 : -1);
  std::string_view p = left->pre, q = right->pre;
  while (true) {
    const auto pd = p.find('.'), qd = q.find('.');
    if (const int c = compare_identifiers(p.substr(0, pd), q.substr(0, qd)); c != 0) return c;
    if (pd == std::string_view::npos || qd == std::string_view::npos)
      return pd == qd ? 0 : (pd == std::string_view::npos ? -1 : 1);
    p.remove_prefix(pd + 1);
    q.remove_prefix(qd + 1);
  }
}

std::optional<std::string> release_date_text(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  const auto digits = [&](std::size_t at, std::size_t count) {
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return true;
  };
  if (text.size() < 20 || !digits(0, 4) || text[4] != '-' || !digits(5, 2) || text[7] != '-' ||
      !digits(8, 2) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(11, 2) ||
      text[13] != ':' || !digits(14, 2) || text[16] != ':' || !digits(17, 2))
    return std::nullopt;
  std::size_t at = 19;
  if (text[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
      ++at;
    if (at == start) return std::nullopt;
  }
  std::string offset;
  const std::string_view rest = text.substr(at);
  if (rest == "Z" || rest == "z") {
    offset = "+00:00";
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && digits(at + 1, 2) &&
             rest[3] == ':' && digits(at + 4, 2)) {
    offset = std::string(rest);
  } else {
    return std::nullopt;
  }
  return std::string(text.substr(0, 10)) + " " + std::string(text.substr(11, at - 11)) + " " +
         offset;
}

Result<UpdatePackage> read_update_package(const fs::path &file) {
  TRY(archive, open_package(file));
  UpdatePackage package;
  package.file = file;
  bool have_executable = false, have_library = false;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
        (stat.valid & ZIP_STAT_NAME) == 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
      return fail("the update package cannot be read");
    const std::string_view name = stat.name;
    if (name == kExecutableFile && !have_executable) {
      have_executable = true;
      package.executable_index = static_cast<std::uint64_t>(i);
    } else if (name.starts_with(kLibraryPrefix) && !have_library &&
               config::parse_semver(name.substr(kLibraryPrefix.size()))) {
      have_library = true;
      package.version = std::string(name.substr(kLibraryPrefix.size()));
      package.library_index = static_cast<std::uint64_t>(i);
    } else {
      return fail("the update package holds an unexpected file {}", name);
    }
    if (stat.size == 0 || stat.size > kMostPackageBytes)
      return fail("{} in the update package has an impossible size", name);
  }
  // One file without the other would leave a program whose halves do not belong together.
  if (!have_executable || !have_library)
    return fail("the update package must hold both the program and its desktop library");
  return package;
}

Status verify_package_file(const fs::path &file, std::string_view signature_text,
                           std::string_view key_text) {
  TRY(key_file, recognition::voice_model::decode_base64_text(key_text));
  TRY(key, recognition::voice_model::parse_minisign_public_key(key_file));
  TRY(signature_file, recognition::voice_model::decode_base64_text(signature_text));
  TRY(signature, recognition::voice_model::parse_minisign_signature(signature_file));
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error_status("could not read", file);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const Status failed = error_status("could not read", file);
    ::close(fd);
    return failed;
  }
  const auto length = static_cast<std::size_t>(info.st_size);
  // Mapped, not read: the package is checked without being held in memory.
  void *mapped = length == 0 ? nullptr : ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return error_status("could not read", file);
  const Status verified = recognition::voice_model::verify_minisign(
      key, signature, std::span(static_cast<const std::uint8_t *>(mapped), length));
  if (mapped != nullptr) ::munmap(mapped, length);
  return verified;
}

Result<Updater> Updater::build(UpdaterSettings settings) {
  if (settings.endpoints.empty()) return fail("the updater has no update address");
  auto key = recognition::voice_model::decode_base64_text(settings.public_key);
  if (!key || !recognition::voice_model::parse_minisign_public_key(*key))
    return fail("the updater's public key is not valid");
  return Updater(std::move(settings));
}

Result<std::optional<OfferedUpdate>> Updater::check() const {
  auto client = cloud::api::HttpClient::build(cloud::api::standalone_settings(settings_.timeout));
  if (!client) return fail("Could not check for updates: {}", client.error().message);
  std::string last_error;
  for (const std::string &endpoint : settings_.endpoints) {
    cloud::api::HttpRequest request;
    request.url = endpoint;
    request.follow_redirects = true;
    request.header("Accept", "application/json").time_limit(settings_.timeout);
    request.most_body_bytes = recognition::voice_model::kMostManifestBytes;
    auto response = client->send(request);
    if (!response) {
      last_error = response.error().text;
      continue;
    }
    if (response->status == 204) return std::optional<OfferedUpdate>();
    if (response->status < 200 || response->status >= 300) {
      last_error =
          fmt::format("the update manifest answered {}", cloud::api::status_text(response->status));
      continue;
    }
    auto update = read_manifest(response->body);
    if (!update) return fail("Could not check for updates: {}", update.error().message);
    if (compare_versions(update->version, settings_.current_version) <= 0)
      return std::optional<OfferedUpdate>();
    return std::optional<OfferedUpdate>(std::move(*update));
  }
  return fail("Could not check for updates: {}", last_error);
}

Result<fs::path> Updater::download(const OfferedUpdate &update, const fs::path &folder) const {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("Download failed: {}: {}", folder.string(), error.message());
  // Two downloads at once would write the same part file.
  TRY_WITH(lock, InstallLock::take(folder, true),
           [](const Error &why) { return fail("Download failed: {}", why.message); });
  const fs::path package = folder / fmt::format("tessaly-{}.zip", update.version);
  fs::path part = package;
  part += kPartSuffix;
  // Older downloads, and what is left of them, go; this version's part is resumed.
  for (const auto &entry : fs::directory_iterator(folder, error)) {
    const fs::path name = entry.path().filename();
    if (is_package_file(name.string()) && name != package.filename() && name != part.filename())
      fs::remove(entry.path(), error);
  }
  if (fs::exists(package, error)) {
    if (check_package(package, update, settings_.public_key)) return package;
    fs::remove(package, error);
  }
  const recognition::voice_model::HttpClient client;
  auto streamed = recognition::voice_model::download_part(
      client, {.url = update.url,
               .headers = {{"Accept", "application/octet-stream"}},
               .part = part,
               .size = update.size.value_or(kMostPackageBytes),
               .attempts = kDownloadAttempts});
  if (!streamed) {
    const recognition::voice_model::PartError &failed = streamed.error();
    if (failed.overlong) return fail("Download failed: the package is longer than it may be");
    if (failed.refused != 0) {
      // A host that cannot serve the range asked for starts the next try from the beginning.
      if (failed.refused == 416) fs::remove(part, error);
      return fail("Download request failed with status: {}",
                  cloud::api::status_text(failed.refused));
    }
    return fail("Download failed: {}", failed.message);
  }
  if (auto checked = check_package(part, update, settings_.public_key); !checked) {
    fs::remove(part, error);
    return tl::unexpected(checked.error());
  }
  fs::rename(part, package, error);
  if (error) return fail("Download failed: {}: {}", package.string(), error.message());
  return package;
}

Status check_update_folder(const fs::path &folder) {
  const fs::path normal = folder.lexically_normal();
  const auto under = [&normal](const fs::path &tree) {
    return std::mismatch(tree.begin(), tree.end(), normal.begin(), normal.end()).first ==
           tree.end();
  };
  const bool packaged = under("/usr") && !under("/usr/local");
  // Root may write anywhere, so the permission alone would not keep it from the package's files.
  if (packaged)
    return fail("Could not install the update: Tessaly was installed by the package manager; "
                "install the new version's package with it (sudo apt install "
                "./tessaly_VERSION_amd64.deb)");
  if (::access(folder.c_str(), W_OK) != 0 ||
      ::access((folder / kExecutableFile).c_str(), W_OK) != 0)
    return fail("Could not install the update: {} is not writable; install the new version "
                "with the package manager that installed Tessaly",
                folder.string());
  return {};
}

Status install_update_package(const UpdatePackage &package, const fs::path &folder) {
  const std::string library_name = desktop_library_file(package.version);
  const fs::path executable = folder / kExecutableFile;
  const fs::path library = folder / library_name;
  const fs::path library_part = folder / ("." + library_name + std::string(kPartSuffix));
  const fs::path executable_part = folder / ("." + std::string(kExecutableFile) + ".part");
  const auto failed = [](const Error &why) {
    return fail("Could not install the update: {}", why.message);
  };
  std::error_code ignored;
  if (!fs::is_regular_file(executable, ignored))
    return fail("Could not install the update: no program in {}", folder.string());
  TRY_VOID(check_update_folder(folder));
  // Two installs at once would write the same part files and rename each other's halves.
  TRY_WITH(lock, InstallLock::take(folder, true), failed);
  TRY_WITH(archive, open_package(package.file), failed);
  // Only what this install wrote goes on failure: a library of this name that was there
  // before belongs to a pair that may be running.
  const bool library_was_there = fs::exists(library, ignored);
  bool library_placed = false;
  const auto undo = [&](const Error &why) {
    fs::remove(library_part, ignored);
    fs::remove(executable_part, ignored);
    if (library_placed && !library_was_there) fs::remove(library, ignored);
    return failed(why);
  };
  TRY_VOID_WITH(write_durably(library_part, archive.get(), package.library_index), undo);
  TRY_VOID_WITH(write_durably(executable_part, archive.get(), package.executable_index), undo);
  // The pair is a pair before the old one goes: the new executable loads this very library.
  TRY_WITH(loads, library_loaded_by(executable_part), undo);
  if (loads != library_name)
    return undo(Error{
        fmt::format("the new program loads {} instead of {}", loads.substr(0, 100), library_name)});
  // The new library first, under a name the old executable never loads.
  if (::rename(library_part.c_str(), library.c_str()) != 0)
    return undo(error_status("could not replace", library).value());
  library_placed = true;
  // This rename is the switch from the old pair to the new one.
  if (::rename(executable_part.c_str(), executable.c_str()) != 0)
    return undo(error_status("could not replace", executable).value());
  (void)sync_folder(folder);
  remove_other_libraries(folder, library_name);
  return {};
}

void remove_install_leftovers(const fs::path &folder, std::string_view version) {
  // No install writes there, and the lock file would be a file the package does not know.
  if (!check_update_folder(folder)) return;
  // An install under way in another process owns its part files.
  auto lock = InstallLock::take(folder, false);
  if (!lock) return;
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (is_part_file(name) && entry.is_regular_file(ignored)) fs::remove(entry.path(), ignored);
  }
  remove_other_libraries(folder, desktop_library_file(version));
}

} // namespace tessaly::commands
