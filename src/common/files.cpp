#include "src/common/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tessaly {

Result<std::string> read_file_bytes(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return fail("read failed");
  return content.str();
}

} // namespace tessaly
