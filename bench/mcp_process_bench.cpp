// The tool server as other AI applications meet it, a whole process per session: start
// "tessaly --mcp", send initialize and one list_meetings call for 50 meetings, read both
// answers, close its input and wait for it to end. The anchor is the sqlite3 shell, also a whole
// process, running the tool's own statements on the same "notes.db" of 5,000 meetings with 20
// lines each: the list query with the limit of 50, then the project query for each of the 50
// meetings. The two run interleaved, each first in every other round; the medians and the median
// of the rounds' ratios are printed. A third, "initialize" alone, shows what the start of the
// process costs before any meeting is read.
//   tessaly_mcp_process_bench [rounds]   (default 21)
#include "bench/meetings_db.h"
#include "src/common/paths.h"
#include "src/mcp/meeting_tools.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace {

using namespace tessaly;
using Clock = std::chrono::steady_clock;

constexpr int kLimit = 50;

constexpr const char *kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";

const std::string kListMeetings =
    fmt::format(R"({{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{{"name":)"
                R"("list_meetings","arguments":{{"limit":{}}}}}}})"
                "\n",
                kLimit);

// A statement with its parameters written in, as the shell is given it: each "?N" in `sql`
// becomes values[N - 1].
std::string written_in(std::string sql, const std::vector<std::string> &values) {
  for (std::size_t n = values.size(); n >= 1; --n) {
    const std::string name = fmt::format("?{}", n);
    for (auto at = sql.find(name); at != std::string::npos; at = sql.find(name, at))
      sql.replace(at, name.size(), values[n - 1]);
  }
  return sql;
}

// What list_meetings runs with no day range and no project: the list query with the limit of
// 50, then the project query for each listed meeting, the newest 50 of the database.
std::string shell_script() {
  std::string script =
      written_in(mcp::meeting_list_query(), {"NULL", "NULL", "NULL", std::to_string(kLimit)}) +
      ";\n";
  for (int i = 0; i < kLimit; ++i)
    script += written_in(std::string(mcp::kMeetingProjectsQuery),
                         {std::to_string(bench::kMeetings - i)}) +
              ";\n";
  return script;
}

[[noreturn]] void stop(const std::string &why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(1);
}

double tool_server_ms(bool list) {
  const auto start = Clock::now();
  testing::ChildProcess server({TESSALY_EXE, "--mcp"});
  if (!server.write(list ? kInitialize + kListMeetings : std::string(kInitialize)))
    stop("tessaly --mcp took no input");
  const auto initialized = server.read_line();
  const auto listed = list ? server.read_line() : std::optional<std::string>("");
  const int status = server.wait();
  const auto end = Clock::now();
  if (!initialized || !listed || status != 0) stop("tessaly --mcp did not answer");
  if (list && (listed->find("Meeting 4999") == std::string::npos ||
               listed->find("Meeting 4950") == std::string::npos))
    stop("tessaly --mcp did not list the meetings: " + *listed);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double sqlite_shell_ms(const std::string &notes_db, const std::string &script) {
  const auto start = Clock::now();
  testing::ChildProcess shell({"sqlite3", "-batch", "-init", "/dev/null", "-readonly", notes_db});
  if (!shell.write(script)) stop("the sqlite3 shell took no input");
  shell.close_input();
  const std::string rows = shell.read_all();
  const int status = shell.wait();
  const auto end = Clock::now();
  // The 50 meetings, then one project name for each.
  if (status != 0 || std::count(rows.begin(), rows.end(), '\n') != 2 * kLimit ||
      rows.find("Meeting 4950") == std::string::npos)
    stop("the sqlite3 shell (Debian's sqlite3 package) did not list the meetings: " + rows);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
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
  const std::string script = shell_script();

  // One of each first, so both find the files in the page cache.
  tool_server_ms(true);
  sqlite_shell_ms(notes_db, script);
  std::vector<double> server, shell, started, ratios;
  for (int round = 0; round < rounds; ++round) {
    double ours = 0, anchor = 0;
    if (round % 2 == 0) ours = tool_server_ms(true);
    anchor = sqlite_shell_ms(notes_db, script);
    if (round % 2 == 1) ours = tool_server_ms(true);
    server.push_back(ours);
    shell.push_back(anchor);
    ratios.push_back(ours / anchor);
    started.push_back(tool_server_ms(false));
  }
  std::printf("tessaly --mcp, initialize and list_meetings(%d), whole process: %.2f ms (median of "
              "%d)\n",
              kLimit, median(server), rounds);
  std::printf("sqlite3 shell, the same statements, whole process:            %.2f ms (median of "
              "%d)\n",
              median(shell), rounds);
  std::printf("tessaly --mcp, initialize alone, whole process:               %.2f ms (median of "
              "%d)\n",
              median(started), rounds);
  std::printf("ratio: %.2f (median of %d paired ratios; ratio of the medians %.2f)\n",
              median(ratios), rounds, median(server) / median(shell));
}
