// The manifest is read over the program's HTTP client on a connection of its own; the package is
// held whole in memory (a few tens of megabytes) and checked before anything is written. Each
// file of the pair is written beside its place, flushed to the disk and renamed in, so a crash
// at any point leaves either the old pair or the new one.
#include "src/commands/updater.h"

#include "src/cloud/api/http_client.h"
#include "src/common/app_identity.h"
#include "src/common/strict_json.h"
#include "src/config/app_config.h"
#include "src/recognition/voice_model/manifest.h"
#include "src/recognition/voice_model/minisign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

namespace tessaly::commands {
namespace {

namespace fs = std::filesystem;

// A package far larger than the program is refused before it is unpacked.
constexpr zip_uint64_t kMostFileBytes = 1ull << 30;
constexpr std::string_view kLibraryPrefix = "libtessaly_desktop.so.";

Result<std::string> member_text(const Json &object, const char *name, bool required) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    if (required) return fail("the update manifest has no \"{}\"", name);
    return std::string();
  }
  if (!it->is_string()) return fail("\"{}\" of the update manifest is not a text", name);
  return it->get<std::string>();
}

bool web_address(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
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
  if (!web_address(url)) return fail("the update's address is not a web address");
  TRY(signature, member_text(*target, "signature", true));
  update.url = std::move(url);
  update.signature = std::move(signature);
  return update;
}

Status verify_package(std::string_view bytes, std::string_view signature_text,
                      std::string_view key_text) {
  TRY(key_file, voice_model::decode_base64_text(key_text));
  TRY(key, voice_model::parse_minisign_public_key(key_file));
  TRY(signature_file, voice_model::decode_base64_text(signature_text));
  TRY(signature, voice_model::parse_minisign_signature(signature_file));
  return voice_model::verify_minisign(
      key, signature,
      std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()));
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

Status error_status(std::string_view what, const fs::path &path) {
  return fail("{} {}: {}", what, path.filename().string(), std::strerror(errno));
}

// Writes `bytes` to `path` as an executable file and flushes it to the disk.
Status write_durably(const fs::path &path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return error_status("could not write", path);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const Status failed = error_status("could not write", path);
      ::close(fd);
      return failed;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) {
    const Status failed = error_status("could not finish", path);
    ::close(fd);
    return failed;
  }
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

Status put_in_place(const fs::path &part, const fs::path &target, std::string_view bytes) {
  TRY_VOID(write_durably(part, bytes));
  if (::rename(part.c_str(), target.c_str()) != 0) return error_status("could not replace", target);
  return {};
}

// The libraries of earlier versions go once the new pair is in place; the running process keeps
// what it has mapped.
void remove_old_libraries(const fs::path &folder, const std::string &library) {
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kLibraryPrefix) && name != library && entry.is_regular_file(ignored))
      fs::remove(entry.path(), ignored);
  }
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

Result<UpdatePackage> read_update_package(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return fail("the update package cannot be read");
  zip_t *archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    zip_error_fini(&error);
    return fail("the update package is not a ZIP archive");
  }
  const std::unique_ptr<zip_t, decltype(&zip_discard)> owned(archive, &zip_discard);
  UpdatePackage package;
  bool have_executable = false, have_library = false;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
        (stat.valid & ZIP_STAT_NAME) == 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
      return fail("the update package cannot be read");
    const std::string_view name = stat.name;
    std::string *into = nullptr;
    if (name == kExecutableFile && !have_executable) {
      have_executable = true;
      into = &package.executable;
    } else if (name.starts_with(kLibraryPrefix) && !have_library &&
               config::parse_semver(name.substr(kLibraryPrefix.size()))) {
      have_library = true;
      package.version = std::string(name.substr(kLibraryPrefix.size()));
      into = &package.library;
    } else {
      return fail("the update package holds an unexpected file {}", name);
    }
    if (stat.size == 0 || stat.size > kMostFileBytes)
      return fail("{} in the update package has an impossible size", name);
    const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
        zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0), &zip_fclose);
    if (!file) return fail("{} in the update package cannot be read", name);
    into->resize(stat.size);
    if (zip_fread(file.get(), into->data(), stat.size) != static_cast<zip_int64_t>(stat.size))
      return fail("{} in the update package cannot be read", name);
  }
  // One file without the other would leave a program whose halves do not belong together.
  if (!have_executable || !have_library)
    return fail("the update package must hold both the program and its desktop library");
  return package;
}

Result<Updater> Updater::build(UpdaterSettings settings) {
  if (settings.endpoints.empty()) return fail("the updater has no update address");
  auto key = voice_model::decode_base64_text(settings.public_key);
  if (!key || !voice_model::parse_minisign_public_key(*key))
    return fail("the updater's public key is not valid");
  return Updater(std::move(settings));
}

Result<std::optional<OfferedUpdate>> Updater::check() const {
  auto client = api::HttpClient::build(api::standalone_settings(settings_.timeout));
  if (!client) return fail("Could not check for updates: {}", client.error().message);
  std::string last_error;
  for (const std::string &endpoint : settings_.endpoints) {
    api::HttpRequest request;
    request.url = endpoint;
    request.follow_redirects = true;
    request.header("Accept", "application/json").time_limit(settings_.timeout);
    auto response = client->send(request);
    if (!response) {
      last_error = response.error().text;
      continue;
    }
    if (response->status == 204) return std::optional<OfferedUpdate>();
    if (response->status < 200 || response->status >= 300) {
      last_error =
          fmt::format("the update manifest answered {}", api::status_text(response->status));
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

Result<std::string> Updater::download(const OfferedUpdate &update) const {
  auto client = api::HttpClient::build(api::standalone_settings(settings_.timeout));
  if (!client) return fail("Download failed: {}", client.error().message);
  api::HttpRequest request;
  request.url = update.url;
  request.follow_redirects = true;
  request.header("Accept", "application/octet-stream").time_limit(settings_.timeout);
  auto response = client->send(request);
  if (!response) return fail("Download failed: {}", response.error().text);
  if (response->status < 200 || response->status >= 300)
    return fail("Download request failed with status: {}", api::status_text(response->status));
  if (auto verified = verify_package(response->body, update.signature, settings_.public_key);
      !verified)
    return fail("The update's signature is not valid: {}", verified.error().message);
  auto package = read_update_package(response->body);
  if (!package) return fail("The update package is not valid: {}", package.error().message);
  if (package->version != update.version)
    return fail("The update package holds version {} instead of {}", package->version,
                update.version);
  return std::move(response->body);
}

Status install_update_package(const UpdatePackage &package, const fs::path &folder) {
  const std::string library_name = desktop_library_file(package.version);
  const fs::path executable = folder / kExecutableFile;
  const fs::path library = folder / library_name;
  const fs::path library_part = folder / ("." + library_name + ".part");
  const fs::path executable_part = folder / ".tessaly.part";
  std::error_code ignored;
  if (!fs::is_regular_file(executable, ignored))
    return fail("Could not install the update: no program in {}", folder.string());
  const auto undo = [&] {
    fs::remove(library_part, ignored);
    fs::remove(executable_part, ignored);
    fs::remove(library, ignored);
  };
  // The new library first, under a name the old executable never loads.
  if (auto placed = put_in_place(library_part, library, package.library); !placed) {
    undo();
    return fail("Could not install the update: {}", placed.error().message);
  }
  // This rename is the switch from the old pair to the new one.
  if (auto placed = put_in_place(executable_part, executable, package.executable); !placed) {
    undo();
    return fail("Could not install the update: {}", placed.error().message);
  }
  (void)sync_folder(folder);
  remove_old_libraries(folder, library_name);
  return {};
}

} // namespace tessaly::commands
