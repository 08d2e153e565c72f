// The program's updater: it reads the update manifest on the download host, downloads the
// package of a newer version, checks its minisign signature against the build's key, and
// installs it over the running program's files.
//
// The manifest ("update-manifest.json") is one JSON object:
//   {"version": "1.6.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../tessaly-1.6.0.zip",
//                                   "signature": "<base64 of the package's .minisig file>"}}}
// "notes" and "pub_date" may be missing or null; a platform may also give the package's "size"
// in bytes, which the download then never passes. An update is offered when its version is
// newer than the running one, and its package address is https (or plain http to this
// machine, for tests).
//
// The package is a ZIP archive of exactly two files, the executable "tessaly" and its desktop
// library under the name that version gives it ("libtessaly_desktop.so.1.6.0"). It is streamed
// to a file like a voice model (resumed with Range after a cut, stopped by a stall, with no
// limit on the whole time) and is never held in memory. Each executable loads only the
// library of its own version, so the pair changes at one rename: the new library is written
// beside the old one under its new name (the old program never looks at it), then the new
// executable replaces the old one. Before that rename the old pair is whole and runs; after it
// the new pair does; no moment mixes the two. Installs into one folder take turns, and the new
// executable is asked which library it loads before the switch, so a pair that does not belong
// together is refused while the old one still runs.
#pragma once

#include "src/common/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::commands {

inline constexpr std::string_view kUpdateTarget = "linux-x86_64";
inline constexpr std::string_view kExecutableFile = "tessaly";
// A package, and each of its two files, is at most this long.
inline constexpr std::uint64_t kMostPackageBytes = std::uint64_t{1} << 30;

struct UpdaterSettings {
  std::vector<std::string> endpoints; // manifest addresses, tried in order
  std::string public_key;             // base64 of a minisign public-key file
  std::string current_version;
  std::chrono::milliseconds timeout{60'000}; // for each manifest request; the download has none
};

struct OfferedUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date; // "2026-12-01 10:00:00 +00:00"
  std::string url;
  std::string signature;             // base64 of the minisign signature file
  std::optional<std::uint64_t> size; // the package's bytes, when the manifest says
};

// A checked package file: the version its library is named for, and where the two files are.
struct UpdatePackage {
  std::string version;
  std::filesystem::path file;
  std::uint64_t executable_index = 0;
  std::uint64_t library_index = 0;
};

class Updater {
public:
  // Fails when no manifest address or no valid key was configured.
  static Result<Updater> build(UpdaterSettings settings);

  // Nothing when the manifest offers no newer version.
  Result<std::optional<OfferedUpdate>> check() const;
  // Downloads the package into `folder` ("tessaly-{version}.zip", through a ".part" that a
  // later call resumes) and gives its path once its signature is verified and it holds the
  // pair of the offered version. A package already there and verified is not downloaded again;
  // other packages in the folder are removed.
  Result<std::filesystem::path> download(const OfferedUpdate &update,
                                         const std::filesystem::path &folder) const;

private:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}
  UpdaterSettings settings_;
};

// -1, 0 or 1 by semantic-version precedence; an unreadable version sorts before every other.
int compare_versions(std::string_view a, std::string_view b);

// "2026-12-01T10:00:00Z" or with an offset ("+02:00") as "2026-12-01 10:00:00 +02:00".
std::optional<std::string> release_date_text(std::string_view rfc3339);

// The package file's minisign signature against the key (both as base64 text).
Status verify_package_file(const std::filesystem::path &file, std::string_view signature_text,
                           std::string_view key_text);

// Reads a package file: both files, nothing else, the library named for a valid version.
Result<UpdatePackage> read_update_package(const std::filesystem::path &file);

// Whether an update may replace the program in `folder`: the folder and its executable are
// writable, and they are not the system's package manager's (under /usr, outside /usr/local),
// whose list of files an update would leave wrong. Otherwise the refusal says to update
// through the package manager.
Status check_update_folder(const std::filesystem::path &folder);

// Installs the pair in `folder` (the installed executable's own folder), one install at a time
// (a lock file in the folder). On failure the old pair is left as it was and what this install
// wrote beside it is removed.
Status install_update_package(const UpdatePackage &package, const std::filesystem::path &folder);

// At start: removes what a killed install left in `folder`, its part files and the libraries
// of other versions than `version` (the running executable's), unless an install runs now.
void remove_install_leftovers(const std::filesystem::path &folder, std::string_view version);

} // namespace tessaly::commands
