// Whole-process sessions of the tool-server benchmarks: "tessaly --mcp" initialized and then
// talked to, or the sqlite3 shell over a file, each timed from its start until it has ended
// after its input closed. A session that goes wrong ends the benchmark with the reason.
#pragma once

#include "tests/support/child_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tessaly::bench {

inline constexpr const char *kToolServerInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";

[[noreturn]] inline void stop(const std::string &why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(1);
}

// `talk(server)` after initialize, then the end of the process; seconds.
template <class Talk> double tool_server_session(Talk &&talk) {
  const auto start = std::chrono::steady_clock::now();
  testing::ChildProcess server({TESSALY_EXE, "--mcp"});
  if (!server.write(kToolServerInitialize) || !server.read_line())
    stop("tessaly --mcp did not initialize");
  talk(server);
  server.close_input();
  const int status = server.wait();
  const auto end = std::chrono::steady_clock::now();
  if (status != 0) stop("tessaly --mcp did not end well");
  return std::chrono::duration<double>(end - start).count();
}

// `talk(shell)` to Debian's sqlite3 shell reading `notes_db`, then the end of the process;
// seconds.
template <class Talk> double sqlite_shell_session(const std::string &notes_db, Talk &&talk) {
  const auto start = std::chrono::steady_clock::now();
  testing::ChildProcess shell({"sqlite3", "-batch", "-init", "/dev/null", "-readonly", notes_db});
  talk(shell);
  shell.close_input();
  const bool ended = shell.read_all().empty() && shell.wait() == 0;
  const auto end = std::chrono::steady_clock::now();
  if (!ended) stop("the sqlite3 shell did not end well");
  return std::chrono::duration<double>(end - start).count();
}

} // namespace tessaly::bench
