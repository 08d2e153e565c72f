// The program's updater: it reads the update manifest on the download host, downloads the
// package of a newer version, checks its minisign signature against the build's key, and
// installs it over the running program's files.
//
// The manifest ("update-manifest.json") is one JSON object:
//   {"version": "1.6.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../tessaly-1.6.0.zip",
//                                   "signature": "<base64 of the package's .minisig file>"}}}
// "notes" and "pub_date" may be missing or null. An update is offered when its version is
// newer than the running one.
//
// The package is a ZIP archive of exactly two files, the executable "tessaly" and its desktop
// library under the name that version gives it ("libtessaly_desktop.so.1.6.0"). Each
// executable loads only the library of its own version, so the pair changes at one rename:
// the new library is written beside the old one under its new name (the old program never
// looks at it), then the new executable replaces the old one. Before that rename the old pair
// is whole and runs; after it the new pair does; no moment mixes the two.
#pragma once

#include "src/common/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::commands {

inline constexpr std::string_view kUpdateTarget = "linux-x86_64";
inline constexpr std::string_view kExecutableFile = "tessaly";

struct UpdaterSettings {
  std::vector<std::string> endpoints; // manifest addresses, tried in order
  std::string public_key;             // base64 of a minisign public-key file
  std::string current_version;
  std::chrono::milliseconds timeout{60'000}; // for each request, the download included
};

struct OfferedUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date; // "2026-12-01 10:00:00 +00:00"
  std::string url;
  std::string signature; // base64 of the minisign signature file
};

// The checked contents of a package.
struct UpdatePackage {
  std::string version;
  std::string executable;
  std::string library;
};

class Updater {
public:
  // Fails when no manifest address or no valid key was configured.
  static Result<Updater> build(UpdaterSettings settings);

  // Nothing when the manifest offers no newer version.
  Result<std::optional<OfferedUpdate>> check() const;
  // The package's bytes, once its signature is verified and it holds the pair of the offered
  // version.
  Result<std::string> download(const OfferedUpdate &update) const;

private:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}
  UpdaterSettings settings_;
};

// -1, 0 or 1 by semantic-version precedence; an unreadable version sorts before every other.
int compare_versions(std::string_view a, std::string_view b);

// "2026-12-01T10:00:00Z" or with an offset ("+02:00") as "2026-12-01 10:00:00 +02:00".
std::optional<std::string> release_date_text(std::string_view rfc3339);

// Reads a package: both files, nothing else, the library named for a valid version.
Result<UpdatePackage> read_update_package(std::string_view bytes);

// Installs the pair in `folder` (the installed executable's own folder). On failure the old
// pair is left as it was and what was written beside it is removed.
Status install_update_package(const UpdatePackage &package, const std::filesystem::path &folder);

} // namespace tessaly::commands
