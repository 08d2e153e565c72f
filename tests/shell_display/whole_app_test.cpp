// The whole desktop application in the real shell under Xvfb: the setup routine over a notes
// file laid down beforehand, the built front end in the main window, and the user's clicks
// reaching the file through the commands.
#include "src/app/host.h"
#include "src/app/setup.h"
#include "src/app/tray.h"
#include "src/notes_mic/notes_mic.h"
#include "src/platform/linux/pulse_audio.h"
#include "src/common/paths.h"
#include "src/notes_store/notes.h"
#include "src/notes_store/schema.h"
#include "src/notes_store/todos/store.h"
#include "tests/shell_display/display_helpers.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/temp_dir.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

namespace tessaly {
namespace {

using namespace display_test;

struct Fixture {
  std::int64_t note = 0, todo = 0;
};

// A notes file as an earlier run left it: one finished meeting with two lines and a to-do.
Fixture write_notes_file(const std::filesystem::path &file) {
  Fixture f;
  auto db = notes_store::open_notes_db(file.string());
  EXPECT_TRUE(db) << db.error().message;
  if (!db) return f;
  auto id = notes_store::insert_note(*db, "Quarterly planning", 1765963800);
  EXPECT_TRUE(id);
  f.note = *id;
  EXPECT_TRUE(notes_store::update_note_status(*db, f.note, "ready"));
  EXPECT_TRUE(notes_store::insert_segment(*db, f.note, "system", 0, 3000, "Budget first.", 0.9f));
  EXPECT_TRUE(notes_store::insert_segment(*db, f.note, "mic", 3200, 6000, "Agreed.", 0.9f));
  auto todo = notes_store::todos::insert_manual_todo(*db, "Send the budget", std::nullopt, f.note,
                                                     std::nullopt);
  EXPECT_TRUE(todo);
  f.todo = todo ? *todo : 0;
  return f;
}

std::string status_in_file(const std::filesystem::path &file, std::int64_t todo) {
  sqlite3 *db = nullptr;
  std::string status;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, "SELECT status FROM todos WHERE id = ?", -1, &q, nullptr);
    sqlite3_bind_int64(q, 1, todo);
    if (sqlite3_step(q) == SQLITE_ROW)
      status = reinterpret_cast<const char *>(sqlite3_column_text(q, 0));
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return status;
}

// Every data folder of the run under `home`.
void use_folders(const testing::TempDir &home) {
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("LOCALAPPDATA", (home / "local").c_str(), 1);
  ::setenv("APPDATA", (home / "roaming").c_str(), 1);
}

// The desktop application as the user starts it, its setup routine run.
Result<std::unique_ptr<GtkShell>> start_app(std::shared_ptr<app::AppHost> host = std::make_shared<app::AppHost>(),
                                            app::SetupOptions options = {}) {
  shell::ShellBuilder builder = make_shell_builder(app::make_command_handler(host), host);
  builder.setup = [host, options = std::move(options)](shell::Shell &shell) {
    return app::setup_app(shell, *host, options);
  };
  auto built = build_shell(std::move(builder));
  if (!built) return built;
  if (auto started = (*built)->start(); !started) return tl::unexpected(started.error());
  return built;
}

TEST(WholeApp, ShowsTheMeetingsOfTheNotesFileOpensOneAndTicksATodo) {
  testing::TempDir home;
  use_folders(home);
  auto local = local_data_dir();
  ASSERT_TRUE(local);
  std::filesystem::create_directories(*local);
  const std::filesystem::path notes_file = *local / "notes.db";
  const Fixture fixture = write_notes_file(notes_file);
  ASSERT_NE(fixture.todo, 0);

  auto built = start_app();
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;

  // The file is opened behind an in-memory stand-in; once it is in, the list shows it (the
  // user moves away and back to see it, as the list reads the store when it appears).
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));
  ASSERT_TRUE(wait_for_page(app, "main", R"((() => {
      if (!document.querySelector('.meeting-row')) location.hash = location.hash === '#/todos' ? '#/meetings' : '#/todos';
      return location.hash !== '#/todos' &&
          document.querySelector('.meeting-row a.title')?.textContent === 'Quarterly planning';
    })())"));

  // Opening the meeting shows its transcript.
  auto clicked =
      evaluate(app, "main", "document.querySelector('.meeting-row a.title').click(); return 1;");
  ASSERT_TRUE(clicked) << clicked.error().message;
  ASSERT_TRUE(wait_for_page(app, "main",
                            "document.querySelector('h1')?.textContent === 'Quarterly planning'"));
  ASSERT_TRUE(evaluate(app, "main", R"(
      [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.startsWith('Transcript')).click();
      return 1;)"));
  ASSERT_TRUE(wait_for_page(
      app, "main", "document.querySelector('.transcript')?.textContent.includes('Budget first.')"));

  // Ticking the to-do changes its row in the file.
  ASSERT_TRUE(evaluate(app, "main", "location.hash = '#/todos'; return 1;"));
  ASSERT_TRUE(
      wait_for_page(app, "main", "document.querySelector('.todo label input[type=checkbox]') !== null"));
  ASSERT_TRUE(evaluate(
      app, "main", "document.querySelector('.todo label input[type=checkbox]').click(); return 1;"));
  ASSERT_TRUE(
      app.pump_until([&] { return status_in_file(notes_file, fixture.todo) == "done"; }, kWait));
  ASSERT_TRUE(wait_for_page(app, "main",
                            "document.querySelector('.todo.done') !== null || "
                            "document.querySelector('.empty') !== null || "
                            "document.querySelector('[role=status] button') !== null"));

  const std::filesystem::path folder = TESSALY_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(evaluate(app, "main", "location.hash = '#/meetings'; return 1;"));
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('.meeting-row') !== null"));
  std::optional<Status> shot;
  app.snapshot("main", folder / "whole-app-meetings.png", [&](Status s) { shot = std::move(s); });
  ASSERT_TRUE(app.pump_until([&] { return shot.has_value(); }, kWait));
  EXPECT_TRUE(*shot) << shot->error().message;
}

// The settings page over the real store plugin: it shows what "settings.json" holds, and a
// change reaches the file through the store's automatic save.
TEST(WholeApp, TheSettingsPageReadsAndWritesTheSettingsFile) {
  testing::TempDir home;
  use_folders(home);
  auto roaming = roaming_data_dir();
  ASSERT_TRUE(roaming);
  const std::filesystem::path file = *roaming / "settings.json";
  testing::write_file(file, R"({"appearance": "dark", "keepAudio": true, "historyDays": 3})");

  auto built = start_app();
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));
  ASSERT_TRUE(evaluate(app, "main", "location.hash = '#/settings'; return 1;"));
  ASSERT_TRUE(wait_for_page(app, "main",
                            "document.querySelector('#setting-keepAudio')?.checked === true && "
                            "document.querySelector('#setting-historyDays')?.value === '3' && "
                            "document.documentElement.dataset.theme === 'dark'"));
  EXPECT_TRUE(app.prefers_dark());
  // The digest is off until the user turns it on.
  ASSERT_TRUE(evaluate(app, "main",
                       "const box = document.querySelector('#setting-todoDigest');"
                       "const was = box.checked; box.click(); return was === false;"));
  // The native windows follow a new appearance, not only the page.
  ASSERT_TRUE(evaluate(app, "main", R"(
      const pick = document.querySelector('#setting-appearance');
      pick.value = 'light';
      pick.dispatchEvent(new Event('change', { bubbles: true }));
      return 1;)"));
  ASSERT_TRUE(app.pump_until(
      [&] {
        auto saved = Json::parse(testing::read_file(file), nullptr, false);
        return saved.is_object() && saved.value("todoDigest", false) == true &&
               saved.value("appearance", "") == "light" && !app.prefers_dark();
      },
      kWait));
  EXPECT_EQ(app.window_state("main")->background, "#f7f7f5ff");
  EXPECT_EQ(Json::parse(testing::read_file(file)),
            Json::parse(R"({"appearance": "light", "keepAudio": true, "historyDays": 3,
                            "todoDigest": true})"));
}

// How many times the recording microphone was opened on the sound server.
std::size_t mic_openings(const testing::LogCapture &logs) {
  std::size_t n = 0;
  for (const auto &r : logs.records())
    if (r.message.starts_with("notes: mic ") && r.message.ends_with("native (no voice processing)")) ++n;
  return n;
}

// "Start notes" on the page and the tray's meeting entry take one road: the recording microphone
// is opened on the sound server before the recording is asked for, and let go again when the
// start is refused (a test run has no voice models, so every start is).
TEST(WholeApp, StartNotesFromThePageAndFromTheTrayOpensTheMicrophoneAndClosesItWhenRefused) {
  testing::TempDir home;
  use_folders(home);
  auto daemon = std::make_unique<testing::PulseDaemon>();
  testing::LogCapture logs;
  auto host = std::make_shared<app::AppHost>();
  app::SetupOptions options;
  options.audio = platform::linux_backend::make_pulse_audio({.server = daemon->server()});
  auto built = start_app(host, std::move(options));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  auto slot = host->states().try_state<notes_mic::NotesMicSlot>();
  ASSERT_NE(slot, nullptr);
  const auto closed_times = [&] {
    std::lock_guard lock(slot->lock);
    return slot->current.has_value() ? std::uint64_t{0} : slot->generation;
  };

  // The list drawn by the script, not the built page's first frame, whose buttons do nothing yet.
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('main .empty') !== null"));
  ASSERT_TRUE(evaluate(app, "main", R"(
      [...document.querySelectorAll('button')].find((b) => b.textContent === 'Start notes').click();
      return 1;)"));
  ASSERT_TRUE(wait_for_page(app, "main", "!!document.querySelector('[role=alert]')?.textContent"));
  // The capture opens the device on a thread of its own, so its line may come after the refusal.
  ASSERT_TRUE(app.pump_until([&] { return mic_openings(logs) == 1 && closed_times() == 1; }, kWait));
  EXPECT_EQ(mic_openings(logs), 1u);
  EXPECT_FALSE(slot->mic_open.load());

  // The tray's entry: the same page code, so the same opening and closing.
  app::on_tray_menu_event(*host, "meeting");
  ASSERT_TRUE(app.pump_until([&] { return mic_openings(logs) == 2 && closed_times() == 2; }, kWait));
  ASSERT_TRUE(wait_for_page(app, "main", "!!document.querySelector('[role=alert]')?.textContent"));
}

} // namespace
} // namespace tessaly
