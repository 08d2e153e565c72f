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

// Read with the system's calls so that every failure keeps its own text: a stream would read
// a folder as an empty file.
Result<std::string> read_file_bytes(const std::filesystem::path &file) {
  const Descriptor in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return fail(std::strerror(errno));
  std::string content;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return content;
    } else if (errno != EINTR) {
      return fail(std::strerror(errno));
    }
  }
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
