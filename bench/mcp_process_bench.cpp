// The tool server as other AI applications meet it, a whole process per session: start
// "tessaly --mcp", send initialize and one list_meetings call for 50 meetings, read both
// answers, close its input and wait for it to end. The anchor is the sqlite3 shell, also a whole
// process, running the one cheapest statement that gives the same rows on the same "notes.db" of
// 5,000 meetings with 20 lines each: the newest 50 meetings with their speaker count and their
// projects' names. A second pair is one session of 1,000 list_meetings calls beside one shell
// running that statement 1,000 times. Each pair runs in strict turns (bench/ratio.h); a third
// figure, "initialize" alone, shows what the start of the process costs before any meeting is
// read.
//   tessaly_mcp_process_bench [--rounds N]   (default 21)
#include "bench/meetings_db.h"
#include "bench/pairs.h"
#include "bench/process_sessions.h"
#include "src/common/paths.h"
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

constexpr int kLimit = 50;
constexpr int kSessionCalls = 1000;

// The rows list_meetings answers with no day range and no project, in one statement: the
// newest 50 meetings, each with its speaker count (as the desktop stored it beside the note) and
// its projects' names in name order. The 50 rows are chosen first, so the counts are made for those
// rows alone and not for every meeting the sort goes through.
constexpr const char *kCheapestList =
    "SELECT n.id, n.title, n.started_at, n.duration_s, n.status,"
    " (SELECT c.speakers FROM note_speaker_counts c WHERE c.note_id = n.id),"
    " (SELECT group_concat(name, ',') FROM (SELECT p.name FROM note_projects np JOIN projects p"
    "  ON p.id = np.project_id WHERE np.note_id = n.id ORDER BY p.name))"
    " FROM (SELECT id, title, started_at, duration_s, status FROM notes"
    "  ORDER BY started_at DESC, id DESC LIMIT 50) AS n"
    " ORDER BY n.started_at DESC, n.id DESC;\n";

std::string list_call(int id) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":)"
                     R"("list_meetings","arguments":{{"limit":{}}}}}}})"
                     "\n",
                     id, kLimit);
}

using bench::stop;

// One session: initialize, then `calls` list_meetings calls, each answered before the next is
// sent, as a client waits on its tool; then the input closes and the process ends.
double tool_server_ms(int calls) {
  return bench::tool_server_session([&](testing::ChildProcess &server) {
    for (int i = 0; i < calls; ++i) {
      if (!server.write(list_call(i + 2))) stop("tessaly --mcp took no input");
      const auto answer = server.read_line();
      if (!answer || answer->find("Meeting 4999") == std::string::npos ||
          answer->find("Meeting 4950") == std::string::npos)
        stop("tessaly --mcp did not list the meetings: " + answer.value_or(""));
    }
  });
}

// One shell running the statement `times` times, each one's 50 rows read before the next is
// sent.
double sqlite_shell_ms(const std::string &notes_db, int times) {
  return bench::sqlite_shell_session(notes_db, [&](testing::ChildProcess &shell) {
    for (int i = 0; i < times; ++i) {
      if (!shell.write(kCheapestList)) stop("the sqlite3 shell took no input");
      for (int row = 0; row < kLimit; ++row) {
        const auto line = shell.read_line();
        if (!line || (row == kLimit - 1 && line->find("Meeting 4950") == std::string::npos))
          stop("the sqlite3 shell (Debian's sqlite3 package) did not list the meetings: " +
               line.value_or(""));
      }
    }
  });
}

} // namespace

int main(int argc, char **argv) {
  const int rounds = bench::take_rounds(argc, argv, 21);
  testing::TempDir dir;
  testing::ScopedDataFolders folders(dir.path());
  const auto local = local_data_dir();
  const auto roaming = roaming_data_dir();
  if (!local || !roaming) stop("no data folders");
  bench::make_meetings_db(*local / "notes.db");
  testing::write_file(*roaming / "settings.json", R"({"aiAppsEnabled": true})");
  const std::string notes_db = (*local / "notes.db").string();

  // One of each first, so both find the files in the page cache.
  tool_server_ms(1);
  sqlite_shell_ms(notes_db, 1);
  bench::print_load("before");
  std::vector<double> server, shell, session, session_shell, started;
  bench::alternate(
      rounds, [&] { return tool_server_ms(1); }, [&] { return sqlite_shell_ms(notes_db, 1); },
      server, shell);
  bench::alternate(
      std::max(1, rounds / 4), [&] { return tool_server_ms(kSessionCalls); },
      [&] { return sqlite_shell_ms(notes_db, kSessionCalls); }, session, session_shell);
  for (int round = 0; round < rounds; ++round)
    started.push_back(tool_server_ms(0));
  bench::print_load("after");
  std::printf("tessaly --mcp, initialize alone, whole process: %.2f ms (median of %d)\n",
              bench::median(started) * 1e3, rounds);
  bench::print_rounds({fmt::format("tessaly --mcp initialize + list_meetings({})", kLimit),
                       "sqlite3 shell, the one statement"},
                      server, shell);
  bench::print_rounds({fmt::format("tessaly --mcp, {} list_meetings in one session", kSessionCalls),
                       fmt::format("sqlite3 shell, {} such statements", kSessionCalls)},
                      session, session_shell);
}
