// Start-up timings under the headless shell: the setup routine from the shell's start to its
// end, and the time to the first answered notes-store call when "notes.db" is a 200 MB file
// at an older schema version (backed up and migrated by its opener while the caller waits).
#include "src/app/app_host.h"
#include "src/app/setup/setup.h"
#include "src/app/startup.h"
#include "src/app/states.h"
#include "src/common/paths.h"
#include "src/shell/front_end.h"
#include "src/shell/headless_shell.h"
#include "src/store/notes/schema.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace tessaly;

// Keeps the host and the shell of one start together. Members are destroyed in reverse order, so
// the shell goes first, while the host still exists. The shell is optional because it can only be
// built in start(), once its builder is ready.
struct Started {
  std::shared_ptr<app::AppHost> host = std::make_shared<app::AppHost>();
  std::optional<shell::HeadlessShell> shell;
};

void start(Started &s, config::ShellContext context) {
  auto builder = app::make_shell_builder(app::make_command_handler(s.host));
  // The lambda holds its own shared pointer, so the host lives at least as long as the builder's
  // setup routine.
  builder.setup = [host = s.host](shell::Shell &sh) { return app::setup_app(sh, *host); };
  s.shell.emplace(std::move(builder), std::move(context));
  if (!s.shell->start()) std::abort();
}

config::ShellContext context() {
  auto built = app::build_context_on_big_stack(shell::embedded_front_end());
  if (!built) std::abort();
  return std::move(*built);
}

void BM_SetupRoutine(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir root;
    // Each iteration gets an empty data folder, so no setup finds files left by the one before.
    testing::ScopedDataFolders folders(root.path());
    auto ctx = context();
    // Held by pointer so that the teardown can be placed at the reset below, while the timer is
    // paused.
    auto s = std::make_unique<Started>();
    state.ResumeTiming();
    start(*s, std::move(ctx));
    state.PauseTiming();
    s.reset(); // joins the openers and loops outside the measured time
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetupRoutine)->Unit(benchmark::kMillisecond)->Iterations(20);

// About 200 MB of transcript lines in a file at schema version 10.
void make_old_notes_file(const fs::path &file) {
  auto db = db::Connection::open(file.string(), db::OpenMode::ReadWriteCreate);
  if (!db || !tessaly::store::migrate_notes_schema(*db, 10)) std::abort();
  // hex() turns 230 random bytes into 460 characters, so 400,000 lines hold about 184 MB of text
  // before row overhead. 1 + i % 2000 stays within 1 to 2000, the ids of the notes just inserted,
  // with 200 lines each. One transaction covers it all.
  const bool filled =
      db->exec("BEGIN;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
               "INSERT INTO notes (title, started_at, status) SELECT 'Meeting ' || i, i, 'ready' "
               "FROM n;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
               "INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text, confidence) "
               "SELECT 1 + i % 2000, 'mic', i * 1000, i * 1000 + 900, "
               "hex(randomblob(230)), 0.9 FROM n;"
               "COMMIT;")
          .has_value();
  if (!filled) std::abort();
}

void BM_FirstNotesCallOnOldLargeFile(benchmark::State &state) {
  testing::TempDir source;
  make_old_notes_file(source / "notes.db");
  state.counters["file_mb"] =
      static_cast<double>(fs::file_size(source / "notes.db")) / (1024.0 * 1024.0);
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir root;
    testing::ScopedDataFolders folders(root.path());
    const fs::path local = *local_data_dir();
    fs::create_directories(local);
    // Every iteration starts from a new copy, since opening migrates the file and a second start
    // would find nothing to do. The folders are redirected first, so local_data_dir() resolves
    // inside this iteration's root.
    fs::copy_file(source / "notes.db", local / "notes.db");
    auto ctx = context();
    auto s = std::make_unique<Started>();
    state.ResumeTiming();
    start(*s, std::move(ctx));
    auto notes = s->host->states().try_state<tessaly::store::NotesStore>();
    auto locked = notes->lock();
    auto version = tessaly::store::read_user_version(locked.db());
    // Checks that the migration really finished before the first call was answered. Otherwise the
    // figure would leave that work out.
    if (!version || *version != tessaly::store::kSchemaVersion) std::abort();
    // The lock is given up before the reset, because the store it belongs to goes away with the
    // host.
    state.PauseTiming();
    { auto release = std::move(locked); }
    s.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstNotesCallOnOldLargeFile)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
