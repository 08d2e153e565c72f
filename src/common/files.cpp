#include "src/common/files.h"

#include "src/common/unicode_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

bool list_dir_entries(std::filesystem::directory_iterator listing) {
  std::error_code error;
  for (const std::filesystem::directory_iterator end; listing != end; listing.increment(error)) {
    if (error) return false; // the listing itself failed: nothing more to read
    if (text::to_valid_utf8(listing->path().filename().string()).ends_with("tessaly")) return true;
  }
  return false;
}

} // namespace tessaly
