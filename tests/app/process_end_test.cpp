// The end of the desktop process, in a child process of the test: a task of the runtime pool
// stalled on the cloud, tasks still queued behind it and a teardown that does not come back (a
// finisher joining its backlog) do not keep the process from ending within its bound; the
// queued tasks never run, and the note whose finishing was cut short is left "processing" for
// the next start to finish.
#include "src/app/process_end.h"
#include "src/common/thread_pool.h"
#include "src/finishing/finalize/unfinished.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/notes_store.h"
#include "src/store/notes/schema.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

namespace tessaly::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string status_of(const fs::path &file, std::int64_t id) {
  auto db = store::open_notes_db(file.string());
  if (!db) return "unreadable";
  auto note = store::load_note(*db, id);
  return note && *note ? (**note).summary.status : "missing";
}

// In the child: fills every thread of the runtime pool with a task that never ends, queues
// one more that would leave a file, registers the note's finishing and ends the process.
[[noreturn]] void end_with_stalled_work(const fs::path &notes_file, std::int64_t note,
                                        const fs::path &ran, bool teardown_returns) {
  auto store =
      std::make_shared<store::NotesStore>(std::move(*store::open_notes_db(notes_file.string())));
  static std::promise<void> never;
  static std::shared_future<void> stalled = never.get_future().share();
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
    runtime_pool().spawn([] { stalled.wait(); });
  (void)finishing::begin_background_finishing(store, note);
  runtime_pool().spawn([ran] { testing::write_file(ran, "ran"); });
  end_process(
      0,
      [teardown_returns] {
        if (!teardown_returns) stalled.wait();
      },
      500ms);
}

TEST(ProcessEnd, StalledWorkIsCutOffWithinTheBoundAndItsNoteLeftForTheNextStart) {
  for (const bool teardown_returns : {true, false}) {
    SCOPED_TRACE(teardown_returns ? "stalled pool" : "stalled teardown");
    testing::TempDir root;
    const fs::path notes_file = root / "notes.db";
    std::int64_t note = 0;
    {
      auto db = store::open_notes_db(notes_file.string());
      ASSERT_TRUE(db);
      note = *store::insert_note(*db, "Planning", 1000);
      ASSERT_TRUE(store::update_note_status(*db, note, "ready"));
    }
    const fs::path ran = root / "ran";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) end_with_stalled_work(notes_file, note, ran, teardown_returns);

    int status = 0;
    pid_t reaped = 0;
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while ((reaped = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(10ms);
    if (reaped == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    ASSERT_NE(reaped, 0) << "the process was still ending after 30 s";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(status_of(notes_file, note), "processing");
  }
}

// A restart asked for before the end makes the end a fresh start: after the teardown, the
// process becomes the executable with the arguments given, and keeps its id.
TEST(ProcessEnd, ARestartStartsTheExecutableAgainAfterTheTeardown) {
  testing::TempDir root;
  const fs::path said = root / "said";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    restart_at_end("/bin/sh",
                   {"sh", "-c", "echo \"started again $0 $$\" > \"$1\"", "as-sh", said.string()});
    end_process(3, [&] { testing::write_file(root / "torn-down", "yes"); });
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0); // the shell's, not the 3 of the ended program
  EXPECT_TRUE(fs::exists(root / "torn-down"));
  EXPECT_EQ(testing::read_file(said), "started again as-sh " + std::to_string(child) + "\n");
}

} // namespace
} // namespace tessaly::app
