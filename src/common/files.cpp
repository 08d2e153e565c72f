#include "src/common/files.h"

#include "src/common/unicode_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tessaly {
namespace {

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

} // namespace

namespace {

std::string not_regular(const std::filesystem::path &file) {
  return fmt::format("{} is not a regular file", text::to_valid_utf8(file.filename().string()));
}

} // namespace

// Read with the system's calls so that every failure keeps its own text: a stream would read
// a folder as an empty file. Opened without blocking, so a pipe with no writer answers at once
// and is then refused by its type; the flag is cleared for the read itself.
Result<std::string> read_file_bytes(const std::filesystem::path &file, std::uint64_t most_bytes) {
  const Descriptor in{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (in.fd < 0) {
    const int error = errno;
    // A socket does not open at all; it is refused as what it is.
    if (error == ENXIO && !check_regular_file(file)) return fail(not_regular(file));
    return fail(std::strerror(error));
  }
  struct stat info {};
  if (::fstat(in.fd, &info) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return fail(std::strerror(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(not_regular(file));
  (void)::fcntl(in.fd, F_SETFL, ::fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);
  const auto over = [&] {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const std::string name = text::to_valid_utf8(file.filename().string());
    if (most_bytes >= kMiB && most_bytes % kMiB == 0)
      return fail("{} is over {} MB", name, most_bytes / kMiB);
    return fail("{} is over {} bytes", name, most_bytes);
  };
  if (static_cast<std::uint64_t>(info.st_size) > most_bytes) return over();
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n > 0) {
      if (content.size() + static_cast<std::size_t>(n) > most_bytes) return over();
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return content;
    } else if (errno != EINTR) {
      return fail(std::strerror(errno));
    }
  }
}

Status check_regular_file(const std::filesystem::path &file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  if (!S_ISREG(info.st_mode)) return fail(not_regular(file));
  return {};
}

namespace {

std::filesystem::path replacement_of(const std::filesystem::path &file) {
  return file.string() + ".tmp";
}

Status replace_file_as(const std::filesystem::path &file, std::string_view content,
                       bool owner_only) {
  const std::filesystem::path temporary = replacement_of(file);
  std::error_code error;
  const auto kept = owner_only ? std::filesystem::perms::unknown
                               : std::filesystem::status(file, error).permissions();
  {
    // Made unreadable to others before the first byte goes in (a temporary file left from an
    // earlier run may have had wider permissions); a file that was there gets its own back below.
    const Descriptor made{
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (made.fd < 0 || ::fchmod(made.fd, 0600) != 0)
      return fail("could not write {}: {}", temporary.string(), std::strerror(errno));
  }
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary, error);
      return fail("could not write {}", temporary.string());
    }
  }
  if (kept != std::filesystem::perms::unknown) std::filesystem::permissions(temporary, kept, error);
  std::filesystem::rename(temporary, file, error);
  if (error) {
    const auto why = error.message();
    std::filesystem::remove(temporary, error);
    return fail("could not replace {}: {}", file.string(), why);
  }
  return {};
}

} // namespace

Status replace_file(const std::filesystem::path &file, std::string_view content) {
  return replace_file_as(file, content, false);
}

Status replace_private_file(const std::filesystem::path &file, std::string_view content) {
  return replace_file_as(file, content, true);
}

void remove_unfinished_replacement(const std::filesystem::path &file) {
  std::error_code ignored;
  std::filesystem::remove(replacement_of(file), ignored);
}

Status make_private_folder(const std::filesystem::path &folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error)
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
  if (error) return fail("could not make {} private: {}", folder.string(), error.message());
  return {};
}

bool list_dir_entries(std::filesystem::directory_iterator listing) {
  std::error_code error;
  for (const std::filesystem::directory_iterator end; listing != end; listing.increment(error)) {
    if (error) return false; // the listing itself failed: nothing more to read
    if (text::to_valid_utf8(listing->path().filename().string()).ends_with("tessaly")) return true;
  }
  return false;
}

} // namespace tessaly
