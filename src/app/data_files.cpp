// The data-file move. A database's "-wal" and "-shm" files hold pages of that one database:
// they never join a folder where another file of that name would pick them up. One left
// without its database moves all the same: beside an empty database SQLite drops it.
#include "src/app/data_files.h"

#include "src/common/log.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

// As the file system reports it; an error counts as "not there".
bool present(const std::filesystem::path &file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  return !ec && std::filesystem::exists(status);
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

Status flush_to_disk(const std::filesystem::path &file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail("could not open {}: {}", file.string(), std::strerror(errno));
  const int rc = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return fail("could not flush {}: {}", file.string(), std::strerror(saved));
  return {};
}

std::string quoted_list(const std::vector<std::string> &names) {
  std::vector<std::string> quoted;
  for (const auto &name : names)
    quoted.push_back(fmt::format("\"{}\"", name));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

} // namespace

std::vector<std::string> data_file_group(std::string_view name) {
  const std::string n(name);
  if (ends_with(name, ".db")) return {n + "-wal", n + "-shm", n + "-journal", n};
  if (name == "dictionary") return {"dictionary-declined", n};
  return {n};
}

Status move_data_file(const std::filesystem::path &from, const std::filesystem::path &to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (!ec) return {};
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    return fail("could not copy {} to {}: {}", from.string(), to.string(), ec.message());
  }
  if (auto flushed = flush_to_disk(to); !flushed) {
    std::filesystem::remove(to, ec);
    return flushed;
  }
  std::filesystem::remove(from, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    return fail("could not remove {}: {}", from.string(), ec.message());
  }
  return {};
}

DataFileMove move_data_files(const std::filesystem::path &roaming,
                             const std::filesystem::path &local) {
  DataFileMove outcome;
  std::error_code ec;
  if (roaming == local || std::filesystem::equivalent(roaming, local, ec)) return outcome;
  for (std::string_view name : kDataFiles) {
    const auto group = data_file_group(name);
    bool any_roaming = false, any_both = false;
    for (const auto &member : group) {
      const bool here = present(roaming / member);
      any_roaming = any_roaming || here;
      any_both = any_both || (here && present(local / member));
    }
    if (!any_roaming) continue;
    if (present(local / std::string(name))) {
      outcome.in_both.emplace_back(name);
      continue;
    }
    // A companion already in the local folder without its database would be paired with a
    // database it did not come with.
    const bool local_companion = std::any_of(group.begin(), group.end() - 1,
                                             [&](const auto &m) { return present(local / m); });
    if (any_both || local_companion) {
      outcome.not_moved.emplace_back(name);
      continue;
    }
    bool failed = false;
    std::vector<std::string> moved_members;
    for (const auto &member : group) {
      if (!present(roaming / member)) continue;
      if (auto moved = move_data_file(roaming / member, local / member); !moved) {
        logger.warn("data: {}", moved.error().message);
        failed = true;
        break;
      }
      moved_members.push_back(member);
    }
    if (!failed) {
      ++outcome.moved;
      continue;
    }
    // Only what this move brought goes back, so no file of the local folder joins the group.
    for (const auto &member : moved_members) {
      if (auto back = move_data_file(local / member, roaming / member); !back)
        logger.error("data: {} is split between the two folders: {}", name, back.error().message);
    }
    outcome.not_moved.emplace_back(name);
  }
  if (outcome.moved > 0 || !outcome.not_moved.empty() || !outcome.in_both.empty())
    logger.info("data: {} moved to the local data folder; not moved (tried again next launch): "
                "{}; in both folders, the old one left: {}",
                outcome.moved, quoted_list(outcome.not_moved), quoted_list(outcome.in_both));
  return outcome;
}

std::filesystem::path data_file_folder(const std::filesystem::path &roaming,
                                       const std::filesystem::path &local, std::string_view name) {
  if (present(local / std::string(name))) return local;
  for (const auto &member : data_file_group(name))
    if (present(roaming / member)) return roaming;
  return local;
}

} // namespace tessaly::app
