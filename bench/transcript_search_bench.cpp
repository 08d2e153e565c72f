// The tool server's "search_meetings" over a heavy user's transcripts, a whole process per
// search: start "tessaly --mcp", send initialize and one search, read both answers, close its
// input and wait for it to end. The anchor is the sqlite3 shell, also a whole process, running
// the one statement that gives the same rows from a trigram index of the same lines, on a
// "notes.db" of 50,000 meetings with 20 lines each (a million lines): the newest 5 meetings
// whose title, notes or a line hold the text, each with its earliest line holding it. Two
// texts: one in the lines of 25 meetings, one in every line. Each pair runs in strict turns
// (bench/pairs.h). Before the pairs it prints what the index adds to the file.
//   tessaly_transcript_search_bench [--rounds N]   (default 11)
#include "bench/pairs.h"
#include "bench/process_sessions.h"
#include "src/common/paths.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/schema.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace {

using namespace tessaly;

constexpr int kMeetings = 50000;
constexpr int kLinesPerMeeting = 20;
constexpr int kRareEvery = 2000;
constexpr int kLimit = 5;

using bench::stop;

template <class T> T must(Result<T> value) {
  if (!value) stop(value.error().message);
  return std::move(*value);
}
void must(Status status) {
  if (!status) stop(status.error().message);
}

// Meeting i starts i hours after the first; every 2,000th has the rare words in one line.
void make_notes_db(const std::filesystem::path &path) {
  std::filesystem::create_directories(path.parent_path());
  auto db = must(store::open_notes_db(path.string()));
  must(db.exec("BEGIN"));
  for (int i = 0; i < kMeetings; ++i) {
    const auto id = must(
        store::insert_note(db, fmt::format("Meeting {}", i), 1'700'000'000'000 + i * 3'600'000LL));
    for (int s = 0; s < kLinesPerMeeting; ++s) {
      const std::string text =
          i % kRareEvery == 0 && s == 7
              ? fmt::format("the quarterly forecast for team {} is late", i)
              : fmt::format("we talked about the roadmap and the budget {} of item {}", s, i);
      must(store::insert_segment(db, id, s % 2 ? "system" : "mic", s * 1000, s * 1000 + 900, text,
                                 1.0f));
    }
  }
  must(db.exec("COMMIT"));
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
}

constexpr const char *kDropIndex =
    "DROP TRIGGER transcript_index_insert; DROP TRIGGER transcript_index_delete; "
    "DROP TRIGGER transcript_index_update; DROP TABLE transcript_index; "
    "DROP TABLE transcript_index_mark;";

// The file's size beside a copy without the index, both compacted. The shell gets a copy whose
// index holds the same lines without the secure delete, whose file format Debian's sqlite3
// shell does not read; its path is returned.
std::string prepare_files(const std::filesystem::path &path, const std::filesystem::path &scratch) {
  const auto with_index = scratch / "with.db";
  const auto without_index = scratch / "without.db";
  const auto for_shell = scratch / "shell.db";
  std::filesystem::copy_file(path, with_index);
  std::filesystem::copy_file(path, without_index);
  {
    auto db = must(db::Connection::open(with_index.string(), db::OpenMode::ReadWrite));
    must(db.exec("VACUUM"));
  }
  {
    auto db = must(db::Connection::open(without_index.string(), db::OpenMode::ReadWrite));
    must(db.exec(kDropIndex));
    must(db.exec("VACUUM"));
  }
  std::filesystem::copy_file(without_index, for_shell);
  {
    auto db = must(db::Connection::open(for_shell.string(), db::OpenMode::ReadWrite));
    must(db.exec("CREATE VIRTUAL TABLE transcript_index USING fts5(text, content='', "
                 "columnsize=0, tokenize='trigram case_sensitive 0'); INSERT INTO "
                 "transcript_index (rowid, text) SELECT id, COALESCE(clean_text, raw_text) FROM "
                 "segments; VACUUM"));
  }
  const double with_mb = static_cast<double>(std::filesystem::file_size(with_index)) / 1e6;
  const double without_mb = static_cast<double>(std::filesystem::file_size(without_index)) / 1e6;
  const double shell_mb = static_cast<double>(std::filesystem::file_size(for_shell)) / 1e6;
  std::printf("notes.db of %d meetings x %d lines: %.1f MB without the transcript index, %.1f MB "
              "with it (+%.1f MB, %.2fx); the shell's copy %.1f MB\n",
              kMeetings, kLinesPerMeeting, without_mb, with_mb, with_mb - without_mb,
              with_mb / without_mb, shell_mb);
  return for_shell.string();
}

std::string search_call(const std::string &query) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{{"name":)"
                     R"("search_meetings","arguments":{{"query":"{}"}}}}}})"
                     "\n",
                     query);
}

// The same rows in one statement: the meetings matched by their own texts or by a line the
// index gives (every line it gives holds the words: they are plain letters and spaces), newest
// first, each with its earliest line holding the words.
std::string cheapest_search(const std::string &query) {
  const std::string like = fmt::format("'%{}%'", query);
  return fmt::format(
      "SELECT n.id, n.title, n.started_at, (SELECT COALESCE(clean_text, raw_text) FROM segments "
      "WHERE note_id = n.id AND COALESCE(clean_text, raw_text) LIKE {0} ORDER BY start_ms LIMIT 1)"
      " FROM notes n LEFT JOIN note_outputs o ON o.note_id = n.id"
      " WHERE n.title LIKE {0} OR o.overview LIKE {0} OR o.summary LIKE {0}"
      " OR o.decisions LIKE {0} OR o.action_items LIKE {0}"
      " OR n.id IN (SELECT s.note_id FROM transcript_index CROSS JOIN segments s"
      " ON s.id = transcript_index.rowid WHERE transcript_index MATCH '\"{1}\"')"
      " ORDER BY n.started_at DESC, n.id DESC LIMIT {2};\n",
      like, query, kLimit);
}

double tool_server_ms(const std::string &query, const std::string &newest) {
  return bench::tool_server_session([&](testing::ChildProcess &server) {
    if (!server.write(search_call(query))) stop("tessaly --mcp took no input");
    const auto answer = server.read_line();
    if (!answer || answer->find(newest) == std::string::npos)
      stop("tessaly --mcp did not find the meetings: " + answer.value_or(""));
  });
}

double sqlite_shell_ms(const std::string &notes_db, const std::string &query,
                       const std::string &newest) {
  return bench::sqlite_shell_session(notes_db, [&](testing::ChildProcess &shell) {
    if (!shell.write(cheapest_search(query))) stop("the sqlite3 shell took no input");
    for (int row = 0; row < kLimit; ++row) {
      const auto line = shell.read_line();
      if (!line || (row == 0 && line->find(newest) == std::string::npos))
        stop("the sqlite3 shell (Debian's sqlite3 package) did not find the meetings: " +
             line.value_or(""));
    }
  });
}

} // namespace

int main(int argc, char **argv) {
  const int rounds = bench::take_rounds(argc, argv, 11);
  testing::TempDir dir;
  testing::ScopedDataFolders folders(dir.path());
  const auto local = local_data_dir();
  const auto roaming = roaming_data_dir();
  if (!local || !roaming) stop("no data folders");
  const auto notes_path = *local / "notes.db";
  make_notes_db(notes_path);
  testing::write_file(*roaming / "settings.json", R"({"aiAppsEnabled": true})");
  std::filesystem::create_directories(dir / "scratch");
  const std::string notes_db = prepare_files(notes_path, dir / "scratch");

  struct Query {
    std::string text, newest, label;
  };
  const Query queries[] = {
      {"quarterly forecast", fmt::format("Meeting {}", (kMeetings - 1) / kRareEvery * kRareEvery),
       "in the lines of 25 meetings"},
      {"roadmap", fmt::format("Meeting {}", kMeetings - 1), "in every line"},
  };
  for (const Query &query : queries) {
    tool_server_ms(query.text, query.newest);
    sqlite_shell_ms(notes_db, query.text, query.newest);
  }
  bench::print_load("before");
  std::vector<std::vector<double>> server(2), shell(2);
  for (std::size_t i = 0; i < 2; ++i)
    bench::alternate(
        rounds, [&] { return tool_server_ms(queries[i].text, queries[i].newest); },
        [&] { return sqlite_shell_ms(notes_db, queries[i].text, queries[i].newest); }, server[i],
        shell[i]);
  bench::print_load("after");
  for (std::size_t i = 0; i < 2; ++i)
    bench::print_rounds(
        {fmt::format("tessaly --mcp initialize + search_meetings, a text {}", queries[i].label),
         "sqlite3 shell, the one statement over the trigram index"},
        server[i], shell[i]);
}
