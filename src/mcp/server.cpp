#include "src/mcp/server.h"

#include "src/common/paths.h"
#include "src/mcp/dispatcher.h"
#include "src/platform/signals.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace tessaly::mcp {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Reads up to and including the next line feed; false at the end of input or on a read error.
bool read_line(std::FILE *input, std::string &line) {
  line.clear();
  int c;
  while ((c = std::fgetc(input)) != EOF) {
    line += static_cast<char>(c);
    if (c == '\n') return true;
  }
  return !line.empty() && !std::ferror(input);
}

// The reply in one write where the stream takes it whole (the standard library would cut a long
// one into pieces of the pipe's block size, each waking the client).
bool write_whole(std::FILE *output, std::string_view text) {
  if (std::fflush(output) != 0) return false;
  const int fd = ::fileno(output);
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

} // namespace

std::optional<McpPaths> mcp_paths() {
  auto local = local_data_dir();
  auto roaming = roaming_data_dir();
  if (!local || !roaming) return std::nullopt;
  return McpPaths{*local / "notes.db", *roaming / "settings.json"};
}

int serve_mcp(const McpPaths &paths, std::FILE *input, std::FILE *output, std::FILE *errors) {
  McpSession session(paths);
  std::string line;
  while (read_line(input, line)) {
    std::string_view text = line;
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    while (text.starts_with(kByteOrderMark))
      text.remove_prefix(kByteOrderMark.size());
    if (is_blank(text)) continue;

    // A line that is not valid UTF-8 is answered with a parse error like any unreadable line.
    std::optional<std::string> reply = mcp_reply_line(session, text);
    if (!reply) continue;
    std::string out = std::move(*reply);
    out += '\n';
    if (!write_whole(output, out)) {
      std::fprintf(errors, "tessaly --mcp: %s\n", std::strerror(errno));
      return 1;
    }
  }
  return 0;
}

int run_mcp_server() {
  // A client that goes away closes our standard output; the next reply must fail as a write
  // error with its status 1, not kill the process by SIGPIPE.
  platform::ignore_broken_pipe();
  const std::optional<mcp::McpPaths> paths = mcp::mcp_paths();
  if (!paths) {
    std::fputs("tessaly --mcp: no home folder\n", stderr);
    return 1;
  }
  return mcp::serve_mcp(*paths, stdin, stdout, stderr);
}

} // namespace tessaly::mcp
