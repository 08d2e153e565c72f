// The tool server as other AI applications meet it, a whole process per session: start
// "tessaly --mcp", send initialize and one list_meetings call, read both answers, close its
// input and wait for it to end. The anchor is the sqlite3 shell, also a whole process, running
// the statement list_meetings runs (its arguments written in) on the same "notes.db" of 5,000
// meetings with 20 lines each. The two run interleaved; the medians and their ratio are printed.
//   tessaly_mcp_process_bench [rounds]   (default 21)
#include "bench/meetings_db.h"
#include "src/common/paths.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tessaly;
using Clock = std::chrono::steady_clock;

constexpr const char *kRequests =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_meetings",)"
    R"("arguments":{}}})"
    "\n";

// list_meetings with no arguments: no day range, no project, the default limit of 20.
constexpr const char *kListSql =
    "SELECT n.id, n.title, n.started_at, n.duration_s, n.status, "
    "(SELECT COUNT(DISTINCT CASE WHEN s.stream = 'mic' THEN 0 ELSE COALESCE(s.speaker, -1) END) "
    "FROM segments s WHERE s.note_id = n.id) FROM notes n "
    "WHERE (NULL IS NULL OR n.started_at >= NULL) AND (NULL IS NULL OR n.started_at < NULL) "
    "AND (NULL IS NULL OR EXISTS (SELECT 1 FROM note_projects np JOIN projects p ON "
    "p.id = np.project_id WHERE np.note_id = n.id AND p.name = NULL COLLATE NOCASE)) "
    "ORDER BY n.started_at DESC, n.id DESC LIMIT 20;\n";

[[noreturn]] void stop(const std::string &why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(1);
}

double tool_server_ms() {
  const auto start = Clock::now();
  testing::ChildProcess server({TESSALY_EXE, "--mcp"});
  if (!server.write(kRequests)) stop("tessaly --mcp took no input");
  const auto initialized = server.read_line();
  const auto listed = server.read_line();
  const int status = server.wait();
  const auto end = Clock::now();
  if (!initialized || !listed || listed->find("Meeting 4999") == std::string::npos || status != 0)
    stop("tessaly --mcp did not list the meetings: " + listed.value_or("(no answer)"));
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double sqlite_shell_ms(const std::string &notes_db) {
  const auto start = Clock::now();
  testing::ChildProcess shell({"sqlite3", "-batch", "-init", "/dev/null", "-readonly", notes_db});
  if (!shell.write(kListSql)) stop("the sqlite3 shell took no input");
  shell.close_input();
  const std::string rows = shell.read_all();
  const int status = shell.wait();
  const auto end = Clock::now();
  if (status != 0 || std::count(rows.begin(), rows.end(), '\n') != 20)
    stop("the sqlite3 shell (Debian's sqlite3 package) did not list the meetings: " + rows);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  testing::TempDir dir;
  testing::ScopedDataFolders folders(dir.path());
  const auto local = local_data_dir();
  const auto roaming = roaming_data_dir();
  if (!local || !roaming) stop("no data folders");
  bench::make_meetings_db(*local / "notes.db");
  testing::write_file(*roaming / "settings.json", R"({"aiAppsEnabled": true})");
  const std::string notes_db = (*local / "notes.db").string();

  // One of each first, so both find the files in the page cache.
  tool_server_ms();
  sqlite_shell_ms(notes_db);
  std::vector<double> server, shell;
  for (int round = 0; round < rounds; ++round) {
    // Each goes first in every other round.
    if (round % 2 == 0) server.push_back(tool_server_ms());
    shell.push_back(sqlite_shell_ms(notes_db));
    if (round % 2 == 1) server.push_back(tool_server_ms());
  }
  const double ours = median(server), anchor = median(shell);
  std::printf(
      "tessaly --mcp, initialize and list_meetings, whole process: %.1f ms (median of %d)\n", ours,
      rounds);
  std::printf(
      "sqlite3 shell, the same statement, whole process:           %.1f ms (median of %d)\n",
      anchor, rounds);
  std::printf("ratio: %.2f\n", ours / anchor);
}
