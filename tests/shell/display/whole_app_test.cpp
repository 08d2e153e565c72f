// The whole desktop application in the real shell under Xvfb: the setup routine over a notes
// file laid down beforehand, the built front end in the main window, and the user's clicks
// reaching the file through the commands. The recordings run on a private sound server with
// the voice models prepared from a download host on the loopback and a scripted recogniser.
#include "src/app/app_host.h"
#include "src/app/setup/setup.h"
#include "src/app/tray_menu.h"
#include "src/cloud/api/api.h"
#include "src/cloud/auth/auth_state.h"
#include "src/common/paths.h"
#include "src/platform/linux/pulse_audio.h"
#include "src/platform/linux/x11_desktop_windows.h"
#include "src/recognition/voice_model/verified.h"
#include "src/recording/controller/live_notes.h"
#include "src/recording/mic/notes_mic.h"
#include "src/recording/system_audio/system_audio.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/schema.h"
#include "src/store/todos/todo_store.h"
#include "tests/finishing/finalize/fixture.h"
#include "tests/recognition/voice_model/voice_fixtures.h"
#include "tests/shell/display/whole_app.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/display_helpers.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/sni_watcher.h"
#include "tests/support/temp_dir.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

#undef Status // Xlib's, which would shadow ours

namespace tessaly {
namespace {

using namespace display_test;

struct Fixture {
  std::int64_t note = 0, todo = 0;
};

// A notes file as an earlier run left it: one finished meeting with two lines and a to-do.
Fixture write_notes_file(const std::filesystem::path &file) {
  Fixture f;
  auto db = store::open_notes_db(file.string());
  EXPECT_TRUE(db) << db.error().message;
  if (!db) return f;
  auto id = store::insert_note(*db, "Quarterly planning", 1765963800);
  EXPECT_TRUE(id);
  f.note = *id;
  EXPECT_TRUE(store::update_note_status(*db, f.note, "ready"));
  EXPECT_TRUE(store::insert_segment(*db, f.note, "system", 0, 3000, "Budget first.", 0.9f));
  EXPECT_TRUE(store::insert_segment(*db, f.note, "mic", 3200, 6000, "Agreed.", 0.9f));
  auto todo =
      store::todos::insert_manual_todo(*db, "Send the budget", std::nullopt, f.note, std::nullopt);
  EXPECT_TRUE(todo);
  f.todo = todo ? *todo : 0;
  return f;
}

// The first row's first value of `sql` on the file, read-only, as text; empty when none.
std::string value_in_file(const std::filesystem::path &file, const std::string &sql) {
  sqlite3 *db = nullptr;
  std::string value;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0) != nullptr)
      value = reinterpret_cast<const char *>(sqlite3_column_text(q, 0));
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return value;
}

std::string status_in_file(const std::filesystem::path &file, std::int64_t todo) {
  return value_in_file(file, fmt::format("SELECT status FROM todos WHERE id = {}", todo));
}

TEST(WholeApp, ShowsTheMeetingsOfTheNotesFileOpensOneAndTicksATodo) {
  testing::TempDir home;
  testing::ScopedDataFolders folders(home.path());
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
  // user moves away and back to see it, as the list reads the store when it appears). A page
  // is left only once it has drawn what it read, so a slow list is waited for, not flipped
  // away from before it can show its rows.
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));
  ASSERT_TRUE(wait_for_page(app, "main", R"((() => {
      const onTodos = location.hash === '#/todos';
      const page = document.querySelector('section.page')?.getAttribute('aria-label');
      if (onTodos && page === 'To-dos') location.hash = '#/meetings';
      else if (!onTodos && page === 'Meetings' && document.querySelector('ul.meetings .empty'))
        location.hash = '#/todos';
      return !onTodos &&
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
  ASSERT_TRUE(wait_for_page(app, "main",
                            "document.querySelector('.todo label input[type=checkbox]') !== null"));
  ASSERT_TRUE(
      evaluate(app, "main",
               "document.querySelector('.todo label input[type=checkbox]').click(); return 1;"));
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
  testing::ScopedDataFolders folders(home.path());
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

// An install killed half-way left its part files and the new library beside the program; the
// next start removes them and keeps the running pair and everything else.
TEST(WholeApp, AKilledInstallsLeftoversGoAtTheNextStart) {
  testing::TempDir home;
  testing::ScopedDataFolders folders(home.path());
  const std::filesystem::path program = home.path() / "program";
  for (const char *name :
       {"tessaly", "libtessaly_desktop.so.1.5.5", ".tessaly.part",
        ".libtessaly_desktop.so.1.6.0.part", "libtessaly_desktop.so.1.6.0", "README"})
    testing::write_file(program / name, name);
  app::SetupOptions options;
  options.executable = program / "tessaly";
  auto built = start_app(std::make_shared<app::AppHost>(), std::move(options));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  const auto left = [&] {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(program))
      if (entry.path().filename() != ".tessaly-update.lock")
        names.insert(entry.path().filename().string());
    return names;
  };
  const std::set<std::string> kept = {"tessaly", "libtessaly_desktop.so.1.5.5", "README"};
  EXPECT_TRUE(app.pump_until([&] { return left() == kept; }, kWait));
  EXPECT_EQ(left(), kept);
}

// The feedback form under the real shell: the text typed on the Settings page reaches the
// loopback cloud with the user's token, and a sign-out the service forces shows on the same
// page through the relay.
TEST(WholeApp, FeedbackFromTheSettingsPageReachesTheCloudAndASignOutShowsThere) {
  testing::TempDir home;
  testing::ScopedDataFolders folders(home.path());
  testing::TestHttpServer cloud;
  testing::ScriptedReply accepted;
  accepted.status = 204;
  cloud.reply("POST", "/v1/feedback", accepted);
  auto host = std::make_shared<app::AppHost>();
  auto built = start_app(host);
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  auto client = host->states().try_state<cloud::api::Api>();
  ASSERT_TRUE(client);
  client->base_address = cloud.base_url();
  client->access_token = [] {
    return Result<std::string, cloud::api::TokenUnavailable>("token-1");
  };

  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));
  ASSERT_TRUE(evaluate(app, "main", "location.hash = '#/settings'; return 1;"));
  ASSERT_TRUE(wait_for_page(app, "main",
                            "document.querySelector('[aria-label=\"Your feedback\"]') !== null"));
  ASSERT_TRUE(evaluate(app, "main", R"(
      const box = document.querySelector('[aria-label="Your feedback"]');
      box.value = '  The tray menu is handy  ';
      box.dispatchEvent(new Event('input', { bubbles: true }));
      return 1;)"));
  // Drawn again with the text (its count), so the button sends what was typed.
  ASSERT_TRUE(wait_for_page(
      app, "main",
      "document.querySelector('[aria-label=Feedback]').textContent.includes('22 / 2,000')"));
  ASSERT_TRUE(wait_for_page(app, "main", click_button("Send feedback")));
  ASSERT_TRUE(wait_for_page(app, "main", R"(document.querySelector(
      '[aria-label=Feedback] [role=status]')?.textContent ===
      'Thank you. Your feedback is on its way to the team.')"));
  const auto sent = cloud.requests_to("/v1/feedback");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(Json::parse(sent[0].body)["text"], "The tray menu is handy");

  host->states().try_state<cloud::auth::AuthState>()->signed_out->notify();
  EXPECT_TRUE(wait_for_page(app, "main", R"(document.querySelector(
      '[aria-label=Account] [role=status]')?.textContent.startsWith('Your sign-in has ended.'))"));
}

// The row of the document list that names `name`, as a JavaScript expression.
std::string document_row(std::string_view name) {
  return fmt::format(R"([...document.querySelectorAll('[aria-label=Documents] li')].find((li) =>
      li.querySelector('.title')?.textContent === '{}'))",
                     name);
}

// Clicks the button labelled `label` in the row of the document `name` (see click_button).
std::string click_in_row(std::string_view name, std::string_view label) {
  return click_button_in(document_row(name), label);
}

std::int64_t count_in_file(const std::filesystem::path &file, const char *sql) {
  const std::string value = value_in_file(file, sql);
  return value.empty() ? -1 : std::stoll(value);
}

// The Knowledge page over the real knowledge file: a document chosen in the desktop's file
// chooser is imported, shows as ready once its import thread says so, is found by a search,
// and is archived, restored and deleted from its row (the delete confirmed in its question).
TEST(WholeApp, ADocumentChosenOnTheKnowledgePageIsImportedFoundArchivedRestoredAndDeleted) {
  testing::TempDir home;
  testing::ScopedDataFolders folders(home.path());
  const std::filesystem::path plan = home / "Plan.md";
  testing::write_file(plan, "# Scope\n\nThe importer reads the budget spreadsheets every "
                            "Monday.\n\nFollow-up: who owns the import?\n");

  auto built = start_app();
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  auto local = local_data_dir();
  ASSERT_TRUE(local);
  const std::filesystem::path knowledge_file = *local / "knowledge.db";
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));
  ASSERT_TRUE(evaluate(app, "main", "location.hash = '#/knowledge'; return 1;"));
  ASSERT_TRUE(wait_for_page(app, "main",
                            "document.querySelector('[aria-label=Documents]') !== "
                            "null && document.querySelector('.empty') !== null"));

  // "Import documents" asks the desktop's file chooser; the user picks the file.
  ASSERT_TRUE(wait_for_page(app, "main", click_button("Import documents")));
  GtkWidget *dialog = nullptr;
  ASSERT_TRUE(app.pump_until([&] { return (dialog = file_chooser()); }, kWait));
  gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), plan.c_str());
  ASSERT_TRUE(app.pump_until([&] { return chosen_count(dialog) == 1; }, kWait));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);

  // The import thread's "knowledge-changed" brings the list up to date.
  ASSERT_TRUE(wait_for_page(
      app, "main", document_row("Plan.md") + "?.textContent.includes('Ready · 1 passages')"));
  EXPECT_EQ(count_in_file(knowledge_file, "SELECT count(*) FROM chunks"), 1);
  EXPECT_EQ(count_in_file(knowledge_file, "SELECT count(*) FROM questions"), 1);

  // Found by its words, with its section.
  ASSERT_TRUE(evaluate(app, "main", R"(
      const box = document.querySelector('[aria-label="Search the knowledge base"]');
      box.value = 'budget spreadsheets';
      box.dispatchEvent(new Event('input', { bubbles: true }));
      return 1;)"));
  // Submitted once the page has taken the typed text in.
  ASSERT_TRUE(evaluate(app, "main", R"(
      document.querySelector('[aria-label="Search the knowledge base"]').form.requestSubmit();
      return 1;)"));
  ASSERT_TRUE(wait_for_page(app, "main", R"((() => {
      const found = document.querySelector('[aria-label="Knowledge results"]');
      return !!found && found.textContent.includes('Plan.md') &&
          found.textContent.includes('Scope') && found.textContent.includes('budget spreadsheets');
    })())"));

  ASSERT_TRUE(wait_for_page(app, "main", click_in_row("Plan.md", "Archive")));
  ASSERT_TRUE(
      wait_for_page(app, "main", document_row("Plan.md") + "?.textContent.includes('Archived')"));
  EXPECT_EQ(count_in_file(knowledge_file, "SELECT count(*) FROM documents WHERE status = "
                                          "'archived'"),
            1);
  ASSERT_TRUE(wait_for_page(app, "main", click_in_row("Plan.md", "Restore")));
  ASSERT_TRUE(
      wait_for_page(app, "main", document_row("Plan.md") + "?.textContent.includes('Ready')"));
  ASSERT_TRUE(wait_for_page(app, "main", click_in_row("Plan.md", "Delete")));
  // A delete asks first.
  ASSERT_TRUE(wait_for_page(
      app, "main", click_button_in("document.querySelector('[role=dialog]')", "Delete document")));
  ASSERT_TRUE(wait_for_page(app, "main", document_row("Plan.md") + " === undefined"));
  EXPECT_EQ(count_in_file(knowledge_file, "SELECT (SELECT count(*) FROM documents) + (SELECT "
                                          "count(*) FROM chunks) + (SELECT count(*) FROM "
                                          "chunks_fts) + (SELECT count(*) FROM questions)"),
            0);
}

// How many times the recording microphone was opened on the sound server.
std::size_t mic_openings(const testing::LogCapture &logs) {
  std::size_t n = 0;
  for (const auto &r : logs.records())
    if (r.message.starts_with("notes: mic ") && r.message.ends_with("native (no voice processing)"))
      ++n;
  return n;
}

// "Start notes" on the page and the tray's meeting entry take one road: the recording microphone
// is opened on the sound server before the recording is asked for, and let go again when the
// start is refused (a test run has no voice models, so every start is).
TEST(WholeApp, StartNotesFromThePageAndFromTheTrayOpensTheMicrophoneAndClosesItWhenRefused) {
  testing::TempDir home;
  testing::ScopedDataFolders folders(home.path());
  auto daemon = std::make_unique<testing::PulseDaemon>();
  testing::LogCapture logs;
  auto host = std::make_shared<app::AppHost>();
  app::SetupOptions options;
  options.audio = platform::linux_backend::make_pulse_audio({.server = daemon->server()});
  auto built = start_app(host, std::move(options));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  auto slot = host->states().try_state<recording::mic::NotesMicSlot>();
  ASSERT_NE(slot, nullptr);
  const auto closed_times = [&] {
    std::lock_guard lock(slot->lock);
    return slot->current.has_value() ? std::uint64_t{0} : slot->generation;
  };

  // The list drawn by the script, not the built page's first frame, whose buttons do nothing yet.
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('main .empty') !== null"));
  ASSERT_TRUE(wait_for_page(app, "main", click_button("Start notes")));
  ASSERT_TRUE(wait_for_page(app, "main", "!!document.querySelector('[role=alert]')?.textContent"));
  // The capture opens the device on a thread of its own, so its line may come after the refusal.
  ASSERT_TRUE(
      app.pump_until([&] { return mic_openings(logs) == 1 && closed_times() == 1; }, kWait));
  EXPECT_EQ(mic_openings(logs), 1u);
  EXPECT_FALSE(slot->mic_open.load());

  // The tray's entry: the same page code, so the same opening and closing.
  app::on_tray_menu_event(*host, "meeting");
  ASSERT_TRUE(
      app.pump_until([&] { return mic_openings(logs) == 2 && closed_times() == 2; }, kWait));
  ASSERT_TRUE(wait_for_page(app, "main", "!!document.querySelector('[role=alert]')?.textContent"));
}

// ---- Recordings on a private sound server ----

// One line of a note's transcript as the notes file holds it.
struct Line {
  std::string stream;
  std::int64_t start_ms = 0, end_ms = 0;
};

// The note's lines in the order of their start, and the Unix ms the recording started at.
std::pair<std::vector<Line>, std::int64_t> note_in_file(const std::filesystem::path &file,
                                                        std::int64_t note) {
  std::vector<Line> lines;
  std::int64_t started_at = 0;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT stream, start_ms, end_ms FROM segments WHERE note_id = ? "
                       "ORDER BY start_ms",
                       -1, &q, nullptr);
    sqlite3_bind_int64(q, 1, note);
    while (sqlite3_step(q) == SQLITE_ROW)
      lines.push_back({reinterpret_cast<const char *>(sqlite3_column_text(q, 0)),
                       sqlite3_column_int64(q, 1), sqlite3_column_int64(q, 2)});
    sqlite3_finalize(q);
    sqlite3_prepare_v2(db, "SELECT started_at FROM notes WHERE id = ?", -1, &q, nullptr);
    sqlite3_bind_int64(q, 1, note);
    if (sqlite3_step(q) == SQLITE_ROW) started_at = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return {std::move(lines), started_at};
}

std::vector<Line> of_stream(const std::vector<Line> &lines, std::string_view stream) {
  std::vector<Line> out;
  for (const Line &l : lines)
    if (l.stream == stream) out.push_back(l);
  return out;
}

std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Where in Unix ms a spoken clip's speech began and ended: between the instant before it was
// handed to the sound server plus its leading silence, and the instant it had finished playing
// less what followed the start.
struct Spoken {
  std::int64_t onset_from = 0, onset_to = 0, end_to = 0;
};

testing::Pcm16 clip(const std::string &text, int silence_ms) {
  return testing::padded(testing::speak(text, 48'000), silence_ms);
}

std::int64_t clip_ms(const testing::Pcm16 &audio) {
  return static_cast<std::int64_t>(audio.samples.size()) * 1000 / audio.sample_rate;
}

Spoken bracket(std::int64_t before, std::int64_t after, const testing::Pcm16 &audio,
               int silence_ms) {
  return {.onset_from = before + silence_ms,
          .onset_to = after - (clip_ms(audio) - silence_ms),
          .end_to = after};
}

// How far a line may stand outside the span its speech was played in, in ms. Earlier: a line
// begins with the half second of sound the detector keeps from before the speech (sixteen
// frames of 32 ms), and a stream's sound is placed by its count of samples, which may fall up
// to a second behind the clock (what the sound server still held when the clock started, a
// capture that lags on a busy machine) before silence fills the gap. Later: the detector holds
// on a little after speech, and the capture hands over blocks of 50 ms. (The span itself takes
// in how long the player took to start.)
constexpr std::int64_t kEarlier = 1'600, kLater = 500;

// When the recording's clock started, in Unix ms: not before the start time the note was given,
// not after the page showed the recording.
struct ClockStart {
  std::int64_t from = 0, to = 0;
};

// The line begins where its speech began, as far as the clock's start and the speech are known.
void expect_line_at(const Line &line, const ClockStart &zero, const Spoken &spoken) {
  const std::int64_t from = spoken.onset_from - zero.to, to = spoken.onset_to - zero.from;
  EXPECT_GE(line.start_ms, from - kEarlier)
      << line.stream << " speech began in [" << from << ", " << to << "] ms";
  EXPECT_LE(line.start_ms, to + kLater)
      << line.stream << " speech began in [" << from << ", " << to << "] ms";
}

// Every line of `stream` holds the spoken clip: the first begins where its speech began, none
// lies outside it.
void expect_lines_at(const std::vector<Line> &lines, const ClockStart &zero, const Spoken &spoken,
                     std::string_view stream) {
  const auto heard = of_stream(lines, stream);
  ASSERT_FALSE(heard.empty()) << "no " << stream << " line";
  expect_line_at(heard.front(), zero, spoken);
  for (const Line &line : heard) {
    EXPECT_GE(line.start_ms, spoken.onset_from - zero.to - kEarlier) << stream;
    EXPECT_LE(line.end_ms, spoken.end_to - zero.from + kLater) << stream;
  }
}

// The text the recogniser gives its `n`th stretch of speech: ten words that no other stretch
// has, so no line passes for the echo of another stream's, and no recording here is short
// enough in words to be offered for discarding.
std::string heard_text(int n) {
  std::string letters;
  for (int rest = n; letters.empty() || rest > 0; rest /= 26)
    letters += static_cast<char>('a' + rest % 26);
  std::string text;
  for (char word = 'a'; word < 'k'; ++word)
    text += (text.empty() ? "" : " ") + (word + letters);
  return text;
}

// The desktop application over a private sound server, its voice models prepared for real from
// a download host on the loopback (the Silero detector's own file among them), the speech model
// a scripted recogniser that gives each stretch of speech words of its own (heard_text).
struct RecordingApp {
  testing::LogCapture logs; // shown when the test fails
  testing::TempDir home;
  testing::ScopedDataFolders folders{home.path()};
  std::unique_ptr<testing::PulseDaemon> daemon;
  recognition::voice_model::testing::ModelHost models;
  std::shared_ptr<app::AppHost> host = std::make_shared<app::AppHost>();
  RunningApp shell;
  std::filesystem::path notes_file;
  std::int64_t shown_at = 0;     // Unix ms: the page showed the recording by then
  shell::RunEventHandler on_run; // hears the run events, when a test gives it

  // Empty when the application runs with its voice ready; else why the test cannot run.
  // `text_embedder`: the download serves the generated "embed-small" model, so the knowledge
  // search runs on meaning as well as on words.
  std::string start(std::function<Status(app::AppHost &)> build_tray = {},
                    bool text_embedder = false) {
    daemon = std::make_unique<testing::PulseDaemon>();
    // Whichever back-end this machine picks: the recogniser is scripted, so its files only
    // have to be prepared.
    models.add_scripted_voice(text_embedder ? "embed-small" : "");
    if (text_embedder) {
      const std::filesystem::path generated =
          std::filesystem::path(TESSALY_TEXT_EMBED_MODELS) / "embed-small";
      for (const char *file : {"model.onnx", "vocab.txt"})
        models.add_file("embed-small", file, testing::read_file(generated / file));
    }
    models.publish();
    auto roaming = roaming_data_dir();
    auto local = local_data_dir();
    if (!roaming || !local) return "no data folders";
    // A user who has run the program before: the voice models are prepared at once.
    testing::write_file(*roaming / "stt-flag", "");
    notes_file = *local / "notes.db";

    std::vector<std::string> heard;
    for (int n = 0; n < 2000; ++n)
      heard.push_back(heard_text(n));
    app::SetupOptions options = scripted_voice_options(*daemon, models, std::move(heard));
    options.build_tray = std::move(build_tray);
    auto built = start_app(host, std::move(options), models.public_key(), on_run);
    if (!built) return built.error().message;
    shell = std::move(*built);
    expect_voice_ready(*shell, *host);
    return {};
  }

  ~RecordingApp() {
    if (::testing::Test::HasFailure())
      for (const auto &record : logs.records())
        std::cerr << record.text << "\n";
    // The states' threads are joined before the sound server stops.
    shell.reset();
    host.reset();
    daemon.reset();
  }

  recording::mic::NotesMicSlot &mic() {
    return *host->states().try_state<recording::mic::NotesMicSlot>();
  }

  // The note that records, once the page shows it with its controls and both captures run.
  std::int64_t wait_for_recording() {
    std::int64_t note = 0;
    EXPECT_TRUE(shell->pump_until(
        [&] {
          auto live = host->states().try_state<recording::LiveNotes>();
          std::lock_guard lock(live->lock);
          if (!live->ids.empty()) note = live->ids.front();
          return note != 0;
        },
        kWait));
    EXPECT_TRUE(wait_for_page(*shell, "main",
                              "location.hash === '#/meeting/" + std::to_string(note) +
                                  "' && [...document.querySelectorAll('button')].some((b) => "
                                  "b.textContent === 'Stop')"));
    shown_at = unix_ms();
    auto loopback = host->states().try_state<recording::system_audio::SystemAudio>();
    EXPECT_TRUE(shell->pump_until(
        [&] {
          std::lock_guard lock(mic().lock);
          return mic().current.has_value() && loopback->capture_live();
        },
        kWait));
    return note;
  }

  // "Start notes" clicked on the list of meetings, once the page's script has drawn it; the
  // note that records, 0 when none does.
  std::int64_t start_notes_on_the_page() {
    if (!wait_for_page(*shell, "main", "document.querySelector('main .empty') !== null") ||
        !wait_for_page(*shell, "main", click_button("Start notes")))
      return 0;
    return wait_for_recording();
  }

  // Plays `text` into the virtual microphone while the computer's speakers play `other`; the
  // microphone's speech begins two seconds after the speakers', so each line's time tells
  // which it holds.
  std::pair<Spoken, Spoken> speak_over_the_speakers(const std::string &text,
                                                    const std::string &other) {
    const auto system = clip(other, 300);
    const auto spoken = clip(text, 2'500);
    const std::int64_t system_before = unix_ms();
    auto playing = daemon->play_in_background(testing::PulseDaemon::kSpeakers, system);
    std::int64_t system_after = 0;
    std::thread waiting([&] {
      EXPECT_EQ(playing->wait(), 0);
      system_after = unix_ms();
    });
    const std::int64_t mic_before = unix_ms();
    daemon->play(testing::PulseDaemon::kMicFeed, spoken);
    const std::int64_t mic_after = unix_ms();
    waiting.join();
    return {bracket(mic_before, mic_after, spoken, 2'500),
            bracket(system_before, system_after, system, 300)};
  }

  // Waits until the note's lines in the file satisfy `done`.
  void wait_for_lines(std::int64_t note,
                      const std::function<bool(const std::vector<Line> &)> &done) {
    EXPECT_TRUE(
        shell->pump_until([&] { return done(note_in_file(notes_file, note).first); }, kWait));
  }

  // The note's lines as the file holds them, and when its clock started.
  std::pair<std::vector<Line>, ClockStart> read_note(std::int64_t note) {
    auto [lines, started_at] = note_in_file(notes_file, note);
    EXPECT_NE(started_at, 0);
    return {std::move(lines), ClockStart{started_at, shown_at}};
  }

  // Signed in ("token-1") with the Cloud on, against the loopback cloud; false without a client.
  bool sign_in_to(const testing::TestHttpServer &cloud) {
    auto client = host->states().try_state<cloud::api::Api>();
    if (!client) return false;
    client->base_address = cloud.base_url();
    client->access_token = [] {
      return Result<std::string, cloud::api::TokenUnavailable>("token-1");
    };
    cloud::api::set_cloud_enabled(*client, true);
    return true;
  }

  // The recording has ended and its microphone is let go.
  void expect_stopped() {
    EXPECT_TRUE(shell->pump_until(
        [&] {
          auto live = host->states().try_state<recording::LiveNotes>();
          std::lock_guard lock(live->lock);
          return live->ids.empty() && !mic().mic_open.load();
        },
        kWait));
    EXPECT_TRUE(wait_for_page(*shell, "main",
                              "![...document.querySelectorAll('button')].some((b) => "
                              "b.textContent === 'Stop')"));
  }
};

bool has_both_streams(const std::vector<Line> &lines) {
  return !of_stream(lines, "mic").empty() && !of_stream(lines, "system").empty();
}

// "Start notes" and "Stop" on the page: what was said into the microphone is stored as the
// user's own lines, what the computer played at the same time as the other side's, each at the
// time it was heard.
TEST(WholeApp, StartNotesRecordsTheMicrophoneAndTheComputersSoundAtTheirTimes) {
  RecordingApp run;
  if (auto why = run.start(); !why.empty()) GTEST_SKIP() << why;
  GtkShell &app = *run.shell;
  const std::int64_t note = run.start_notes_on_the_page();
  ASSERT_NE(note, 0);

  const auto [mic, system] =
      run.speak_over_the_speakers("Please send the quarterly report to Maria before Friday.",
                                  "The budget review moves to Thursday afternoon.");
  run.wait_for_lines(note, has_both_streams);
  ASSERT_TRUE(wait_for_page(app, "main", click_button("Stop")));
  run.expect_stopped();

  const auto [lines, zero] = run.read_note(note);
  expect_lines_at(lines, zero, mic, "mic");
  expect_lines_at(lines, zero, system, "system");
}

// Without the cloud a meeting is kept as heard: no notes are written for it, yet a word said in
// it is found through the window's search, shown in the line it was said in.
TEST(WholeApp, AWordSaidInAMeetingKeptAsHeardIsFoundThroughTheSearch) {
  RecordingApp run;
  if (auto why = run.start(); !why.empty()) GTEST_SKIP() << why;
  GtkShell &app = *run.shell;
  auto client = run.host->states().try_state<cloud::api::Api>();
  ASSERT_TRUE(client);
  cloud::api::set_cloud_enabled(*client, false);
  const std::int64_t note = run.start_notes_on_the_page();
  ASSERT_NE(note, 0);
  run.daemon->play(testing::PulseDaemon::kMicFeed,
                   clip("We keep the lighthouse open all winter.", 300));
  run.wait_for_lines(note, [](const auto &lines) { return !of_stream(lines, "mic").empty(); });
  ASSERT_TRUE(wait_for_page(app, "main", click_button("Stop")));
  run.expect_stopped();
  EXPECT_EQ(value_in_file(run.notes_file,
                          fmt::format("SELECT cleanup_mode FROM notes WHERE id = {}", note)),
            "local_only");
  const std::string said = value_in_file(
      run.notes_file,
      fmt::format("SELECT raw_text FROM segments WHERE note_id = {} AND stream = 'mic'", note));
  ASSERT_FALSE(said.empty());
  const std::string word = said.substr(said.rfind(' ') + 1);

  // The meeting is indexed in the background once it stopped: the search is made again until
  // the hit shows its line with the word marked, which only the indexed transcript gives.
  ASSERT_TRUE(wait_for_page(app, "main",
                            fmt::format(R"((() => {{
      if (location.hash !== '' && location.hash !== '#/') {{ location.hash = '#/'; return false; }}
      const hit = document.querySelector('[aria-label="Meetings found"] a[href="#/meeting/{0}"]');
      if (hit && hit.closest('li').querySelector('.hit-text mark')?.textContent === {1}) return true;
      const box = document.querySelector('input[type=search]');
      const search = [...document.querySelectorAll('form[role=search] button')][0];
      if (!box || !search) return false;
      box.value = {1};
      box.dispatchEvent(new Event('input', {{ bubbles: true }}));
      search.click();
      return false; }})())",
                                        note, nlohmann::json(word).dump())))
      << "\"" << word << "\" of \"" << said << "\" was not found";
}

template <class T> T answer_of(GtkShell &app, std::future<T> answer) {
  EXPECT_TRUE(app.pump_until(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kWait))
      << "no answer over D-Bus";
  return answer.get();
}

// Clicks the tray's entry that begins with `prefix` as a panel would, once the menu shows it.
void click_tray(GtkShell &app, testing::StatusNotifierWatcherDouble &panel,
                std::string_view prefix) {
  int id = -1;
  ASSERT_TRUE(app.pump_until(
      [&] {
        auto menu = answer_of(app, panel.read_menu());
        const auto *item = menu ? testing::find_prefix(*menu, prefix) : nullptr;
        if (item && item->enabled) id = item->id;
        return id >= 0;
      },
      kWait))
      << "no enabled \"" << prefix << "\" in the tray's menu";
  auto clicked = answer_of(app, panel.click(id));
  ASSERT_TRUE(clicked) << clicked.error().message;
}

// The tray's "Start meeting notes" and "Stop recording", clicked from a panel over D-Bus, do
// what the page's buttons do: the same microphone and loopback, the same lines at their times.
TEST(WholeApp, TheTraysStartAndStopRecordTheMicrophoneAndTheComputersSound) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  auto panel = testing::StatusNotifierWatcherDouble::start();
  ASSERT_TRUE(panel) << panel.error().message;
  RecordingApp run;
  if (auto why = run.start(app::build_desktop_tray); !why.empty()) GTEST_SKIP() << why;
  GtkShell &app = *run.shell;
  ASSERT_TRUE(app.pump_until([&] { return !(*panel)->registered_item().empty(); }, kWait));
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('main .empty') !== null"));

  // The page takes the tray's actions once its script has asked for them, a moment after it
  // first draws.
  ASSERT_TRUE(app.pump_until([&] { return app.page_listens("main", "tray-action"); }, kWait));
  click_tray(app, **panel, "Start meeting notes");
  const std::int64_t note = run.wait_for_recording();
  ASSERT_NE(note, 0);
  const auto [mic, system] = run.speak_over_the_speakers("Let us meet again next Tuesday at ten.",
                                                         "I will bring the new designs with me.");
  run.wait_for_lines(note, has_both_streams);
  click_tray(app, **panel, "Stop recording");
  run.expect_stopped();
  ASSERT_TRUE(app.pump_until(
      [&] {
        auto menu = answer_of(app, (*panel)->read_menu());
        return menu && testing::find_prefix(*menu, "Start meeting notes") != nullptr;
      },
      kWait));

  const auto [lines, zero] = run.read_note(note);
  expect_lines_at(lines, zero, mic, "mic");
  expect_lines_at(lines, zero, system, "system");
}

// Asks the X window `window` to close as a window manager's close box does.
void ask_to_close(Display *display, ::Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// The main window of this process as the X server knows it (the overlays have no frame).
::Window main_window_xid() {
  GtkWidget *main = visible_toplevel([](GtkWindow *window) {
    return gtk_window_get_decorated(window) &&
           std::string_view(gtk_window_get_title(window) ?: "") == "Tessaly";
  });
  return main ? gdk_x11_window_get_xid(gtk_widget_get_window(main)) : 0;
}

// Without a panel to show the tray, closing the window during a meeting leaves it recording;
// once it has stopped, closing the window ends the program.
TEST(WholeApp, WithoutAPanelClosingTheWindowKeepsARecordingGoingAndOtherwiseQuits) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  RecordingApp run;
  int exits_asked = 0;
  run.on_run = [&](shell::Shell &, shell::RunEvent &event) {
    if (event.kind == shell::RunEventKind::ExitRequested) ++exits_asked;
  };
  // No StatusNotifier watcher on this bus: nothing shows the icon.
  if (auto why = run.start(app::build_desktop_tray); !why.empty()) GTEST_SKIP() << why;
  GtkShell &app = *run.shell;
  const std::int64_t note = run.start_notes_on_the_page();
  ASSERT_NE(note, 0);
  Display *display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const ::Window main = main_window_xid();
  ASSERT_NE(main, 0u);

  ask_to_close(display, main);
  ASSERT_TRUE(app.pump_until([&] { return !app.window_state("main")->visible; }, kWait));
  EXPECT_EQ(exits_asked, 0);
  {
    auto live = run.host->states().try_state<recording::LiveNotes>();
    std::lock_guard lock(live->lock);
    EXPECT_EQ(live->ids, std::vector<std::int64_t>{note}) << "the recording goes on";
  }

  ASSERT_TRUE(wait_for_page(app, "main", click_button("Stop")));
  run.expect_stopped();
  ASSERT_TRUE(run.host->show_window("main"));
  ASSERT_TRUE(app.pump_until([&] { return app.window_state("main")->visible; }, kWait));
  ask_to_close(display, main_window_xid());
  EXPECT_TRUE(app.pump_until([&] { return exits_asked == 1; }, kWait));
  XCloseDisplay(display);
}

// The program itself, on a session bus where no panel shows its tray: once its main window is
// closed with nothing recording, no process of it is left.
TEST(WholeApp, WithoutAPanelClosingTheMainWindowEndsTheProgram) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  testing::TempDir home;
  testing::ScopedDataFolders folders(home.path());
  // WebKit's sandbox cannot start as root (CI containers), as in the other display tests.
  if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  Display *display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Told of every window put on the screen, from before the program starts.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  // In the sanitizer build, LeakSanitizer's thread-stopping tracer crashes on this whole
  // program's exit (its WebKit threads), which would end it with SIGABRT: what this test asks is
  // that the program ends, and well, so the leak check is left to the tests of the parts.
  testing::ChildProcess program(
      {TESSALY_EXE},
      {.environment = {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"}, .quiet = true});

  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const auto pid_of = [&](::Window window) -> long {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1)
      pid = *reinterpret_cast<long *>(data);
    if (data) XFree(data);
    return pid;
  };
  // The program's main window once mapped: its widest, as the overlays are narrow strips.
  ::Window main = 0;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (main == 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0};
    if (XPending(display) == 0 && ::poll(&ready, 1, 1000) <= 0) continue;
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify) continue;
    XWindowAttributes shape{};
    if (pid_of(event.xmap.window) == program.pid() &&
        XGetWindowAttributes(display, event.xmap.window, &shape) && shape.width >= 500)
      main = event.xmap.window;
  }
  ASSERT_NE(main, 0u) << "the program showed no main window";

  ask_to_close(display, main);
  // Its end, heard through a descriptor of the process: no polling, and a bound on the wait.
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, program.pid(), 0));
  ASSERT_GE(ended, 0);
  pollfd gone{.fd = ended, .events = POLLIN, .revents = 0};
  const bool exited = ::poll(&gone, 1, static_cast<int>(kWait.count() * 1000)) == 1;
  ::close(ended);
  ASSERT_TRUE(exited) << "the program still runs with its window closed";
  const int status = program.wait();
  EXPECT_EQ(status, 0) << "the program's exit status, or minus the signal that ended it";
  XCloseDisplay(display);
}

// The microphone pulled out in the middle of a meeting: the page says so, and once it is
// plugged back in the recording hears it again.
TEST(WholeApp, AMicrophoneUnpluggedAndPluggedBackIsHeardAgainAfterTheNotice) {
  RecordingApp run;
  if (auto why = run.start(); !why.empty()) GTEST_SKIP() << why;
  GtkShell &app = *run.shell;
  const std::int64_t note = run.start_notes_on_the_page();
  ASSERT_NE(note, 0);
  run.daemon->play(testing::PulseDaemon::kMicFeed,
                   clip("Good morning, can everybody hear me?", 300));
  run.wait_for_lines(note, [](const auto &lines) { return !of_stream(lines, "mic").empty(); });

  run.daemon->unplug_mic();
  ASSERT_TRUE(wait_for_page(app, "main",
                            "document.querySelector('.banner[data-key=mic-lost], "
                            ".banner[data-key=mic-dead]') !== null"));
  std::optional<Status> shot;
  std::filesystem::create_directories(TESSALY_SCREENSHOT_DIR);
  app.snapshot("main", std::filesystem::path(TESSALY_SCREENSHOT_DIR) / "whole-app-mic-lost.png",
               [&](Status s) { shot = std::move(s); });
  ASSERT_TRUE(app.pump_until([&] { return shot.has_value(); }, kWait));
  EXPECT_TRUE(*shot) << shot->error().message;
  run.daemon->plug_mic();
  ASSERT_TRUE(
      wait_for_page(app, "main", "document.querySelector('.banner[data-key=mic-back]') !== null"));
  const std::size_t mic_lines = of_stream(note_in_file(run.notes_file, note).first, "mic").size();
  const auto back = clip("The microphone works again, so let us go on.", 300);
  const std::int64_t before = unix_ms();
  run.daemon->play(testing::PulseDaemon::kMicFeed, back);
  const Spoken spoken = bracket(before, unix_ms(), back, 300);
  run.wait_for_lines(note,
                     [&](const auto &now) { return of_stream(now, "mic").size() > mic_lines; });
  ASSERT_TRUE(wait_for_page(app, "main", click_button("Stop")));
  run.expect_stopped();

  const auto [lines, zero] = run.read_note(note);
  const auto mic = of_stream(lines, "mic");
  ASSERT_GT(mic.size(), mic_lines);
  expect_line_at(mic.back(), zero, spoken);
}

// Sentences for about `seconds` of speech, numbered from `first` so two clips never match.
std::string long_speech(int first, int seconds) {
  std::string text;
  for (int i = first; i < first + seconds / 4; ++i)
    text += fmt::format("This is sentence number {} of the meeting, and it goes on a while. ", i);
  return text;
}

// The clean text of a line as the notes file holds it, empty when it has none.
std::string clean_text_in_file(const std::filesystem::path &file, std::int64_t line) {
  sqlite3 *db = nullptr;
  std::string text;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, "SELECT clean_text FROM segments WHERE id = ?", -1, &q, nullptr);
    sqlite3_bind_int64(q, 1, line);
    if (sqlite3_step(q) == SQLITE_ROW && sqlite3_column_type(q, 0) != SQLITE_NULL)
      text = reinterpret_cast<const char *>(sqlite3_column_text(q, 0));
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return text;
}

// The loopback cloud's note writing: each line tidied by adding `suffix`, and the notes.
void script_note_writing(testing::TestHttpServer &cloud, std::string suffix) {
  cloud.handle("POST", "/v1/notes/cleanup", [suffix](const testing::RecordedRequest &request) {
    const auto body = nlohmann::json::parse(request.body);
    auto lines = nlohmann::json::array();
    for (const auto &segment : body["segments"])
      lines.push_back(
          {{"id", segment["id"]}, {"text", segment["text"].get<std::string>() + suffix}});
    testing::ScriptedReply reply;
    reply.body = nlohmann::json{{"lines", lines}}.dump();
    return reply;
  });
  cloud.reply("POST", "/v1/notes/finalize",
              finishing::testing::answer(finishing::testing::generated_reply("m")));
}

// Signed in with the Cloud on, a meeting's lines go to the loopback cloud once about 90 seconds
// of speech have gathered on the two streams, and the page shows each tidied line in place of
// what was heard while the recording still runs.
TEST(WholeApp, ALineTheCloudTidiedReplacesItsHeardTextWhileTheRecordingRuns) {
  testing::TestHttpServer cloud;
  script_note_writing(cloud, " tidied");
  RecordingApp run;
  if (auto why = run.start(); !why.empty()) GTEST_SKIP() << why;
  GtkShell &app = *run.shell;
  ASSERT_TRUE(run.sign_in_to(cloud));

  const std::int64_t note = run.start_notes_on_the_page();
  ASSERT_NE(note, 0);
  run.speak_over_the_speakers(long_speech(0, 56), long_speech(100, 56));
  const bool shown = wait_for_page(app, "main", R"((() => {
      const lines = [...document.querySelectorAll('[aria-label="Live transcript"] .seg .text')]
          .map((e) => e.textContent);
      const recording = [...document.querySelectorAll('button')].some((b) => b.textContent === 'Stop');
      return recording && lines.some((t) => t.endsWith(' tidied') && !lines.includes(t.slice(0, -7)));
    })())");
  ASSERT_TRUE(shown) << "no tidied line on the page; cleanup requests: "
                     << cloud.requests_to("/v1/notes/cleanup").size();
  std::optional<Status> shot;
  std::filesystem::create_directories(TESSALY_SCREENSHOT_DIR);
  app.snapshot("main", std::filesystem::path(TESSALY_SCREENSHOT_DIR) / "whole-app-cleaned-line.png",
               [&](Status s) { shot = std::move(s); });
  ASSERT_TRUE(app.pump_until([&] { return shot.has_value(); }, kWait));

  const auto sent = cloud.requests_to("/v1/notes/cleanup");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].header("X-Note-Id"), std::to_string(note));
  const auto first = nlohmann::json::parse(sent[0].body)["segments"][0];
  EXPECT_EQ(clean_text_in_file(run.notes_file, first["id"].get<std::int64_t>()),
            first["text"].get<std::string>() + " tidied");
  // A line heard after the first batch is too little speech for a batch of its own, so it is
  // left for the Stop to send, however the first batch was cut.
  const auto sent_lines = [&] {
    std::size_t count = 0;
    for (const auto &request : cloud.requests_to("/v1/notes/cleanup"))
      count += nlohmann::json::parse(request.body)["segments"].size();
    return count;
  };
  run.speak_over_the_speakers("One more thing before we stop.", "And one last word from us.");
  run.wait_for_lines(note,
                     [&](const std::vector<Line> &lines) { return lines.size() > sent_lines(); });
  const std::size_t during = cloud.requests_to("/v1/notes/cleanup").size();

  // Stop: what is left goes out at once, and then the notes are written.
  ASSERT_TRUE(wait_for_page(app, "main", click_button("Stop")));
  run.expect_stopped();
  ASSERT_TRUE(app.pump_until(
      [&] {
        const auto requests = cloud.requests();
        return !requests.empty() && requests.back().path == "/v1/notes/finalize";
      },
      kWait))
      << "the notes were not written";
  EXPECT_GT(cloud.requests_to("/v1/notes/cleanup").size(), during);
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('.outputs') !== null"))
      << "the finished page shows no notes";
}

// The application ending while a meeting still records (a quit whose catch-up wait ran out)
// takes its states down under the running controller: the controller's last steps find the
// handle gone and do nothing, and the note stays in the file for the next start.
TEST(WholeApp, TheApplicationEndingWhileAMeetingRecordsLeavesTheNoteForTheNextStart) {
  RecordingApp run;
  if (auto why = run.start(); !why.empty()) GTEST_SKIP() << why;
  const std::int64_t note = run.start_notes_on_the_page();
  ASSERT_NE(note, 0);
  // Speech in hand, the controller is still at work on it as the states go.
  run.speak_over_the_speakers("Before we end.", "One more point.");
  run.shell.reset();
  run.host.reset();
  auto db = store::open_notes_db(run.notes_file.string());
  ASSERT_TRUE(db) << db.error().message;
  auto row = store::get_note(*db, note);
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(nlohmann::json::parse(*row)["status"], "recording");
}

// Signed in with the Cloud on and the generated embedding model in place, a line of the other
// side that the classifier calls a question is answered from the loopback cloud's answers
// service while the recording runs: the meeting page shows the answer and the note keeps it.
TEST(WholeApp, AQuestionHeardWhileTheRecordingRunsIsAnsweredOnTheMeetingPage) {
  testing::TestHttpServer cloud;
  testing::ScriptedReply verdict;
  verdict.body = R"({"question":true,"asks":0.9,"kind":"direct"})";
  cloud.reply("POST", "/v1/questions/classify", verdict);
  testing::ScriptedReply answer;
  answer.body = R"({"answer":"The launch moves to the first week of March.","used":[]})";
  cloud.reply("POST", "/v1/answers", answer);
  script_note_writing(cloud, "");
  RecordingApp run;
  if (auto why = run.start({}, true); !why.empty()) GTEST_SKIP() << why;
  GtkShell &app = *run.shell;
  ASSERT_TRUE(run.sign_in_to(cloud));

  const std::int64_t note = run.start_notes_on_the_page();
  ASSERT_NE(note, 0);
  // The warm-up goes out as the recording starts, before any line is heard.
  ASSERT_TRUE(
      app.pump_until([&] { return !cloud.requests_to("/v1/questions/classify").empty(); }, kWait));
  EXPECT_EQ(cloud.requests_to("/v1/questions/classify")[0].body, R"({"warm":true})");
  run.speak_over_the_speakers("Let me look that up.",
                              "When does the launch happen, and who decides it?");
  const bool shown = wait_for_page(app, "main", R"((() => {
      const live = document.querySelector('[aria-label="Live answers"]');
      const recording = [...document.querySelectorAll('button')].some((b) => b.textContent === 'Stop');
      return recording && live !== null &&
          live.textContent.includes('The launch moves to the first week of March.');
    })())");
  ASSERT_TRUE(shown) << "no live answer on the page; classify requests: "
                     << cloud.requests_to("/v1/questions/classify").size()
                     << ", answer requests: " << cloud.requests_to("/v1/answers").size();
  std::optional<Status> shot;
  std::filesystem::create_directories(TESSALY_SCREENSHOT_DIR);
  app.snapshot("main", std::filesystem::path(TESSALY_SCREENSHOT_DIR) / "whole-app-live-answer.png",
               [&](Status s) { shot = std::move(s); });
  ASSERT_TRUE(app.pump_until([&] { return shot.has_value(); }, kWait));

  const auto classified = cloud.requests_to("/v1/questions/classify");
  ASSERT_GE(classified.size(), 2u);
  EXPECT_EQ(classified[1].header("X-Note-Id"), std::to_string(note));
  EXPECT_EQ(classified[1].header("Authorization"), "Bearer token-1");
  const auto asked = cloud.requests_to("/v1/answers");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].header("X-Note-Id"), std::to_string(note));
  const auto body = nlohmann::json::parse(asked[0].body);
  EXPECT_EQ(body["mode"], "knowledge_ai");
  EXPECT_FALSE(body["question"].get<std::string>().empty());
  EXPECT_EQ(value_in_file(run.notes_file,
                          fmt::format("SELECT answer FROM answers WHERE note_id = {}", note)),
            "The launch moves to the first week of March.");

  ASSERT_TRUE(wait_for_page(app, "main", click_button("Stop")));
  run.expect_stopped();
}

// The call banner is up, mapped and touching the top right corner of Xvfb's 1280-wide screen;
// where it is, in `x` and `y`.
bool banner_at_top_right(int &x, int &y) {
  const auto is_banner = [](GtkWindow *w) {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return width == 392 && height == 144 && gtk_window_get_skip_taskbar_hint(w);
  };
  GtkWidget *banner = visible_toplevel(is_banner);
  GdkWindow *g = banner ? gtk_widget_get_window(banner) : nullptr;
  if (!g || !gtk_widget_get_mapped(banner)) return false;
  gdk_window_get_origin(g, &x, &y);
  return x == 1280 - 392 && y == 0;
}

// The banner is asked for from the main page as the page does when a call is detected: the
// overlay is built, placed flush with the top right corner of the screen and shown, its page
// names the meeting application, and its Not now hides it through the main window.
TEST(WholeApp, TheMainPageShowsTheCallBannerAtTheTopRightWithTheAppsName) {
  testing::TempDir home;
  testing::ScopedDataFolders folders(home.path());
  auto built = start_app();
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));
  // The page registers its listeners after its first frame: a Not now before it listens to the
  // banner's buttons would pass it by, as the event of any page that does not listen does.
  ASSERT_TRUE(
      app.pump_until([&] { return app.page_listens("main", "call-banner-action"); }, kWait));
  ASSERT_TRUE(evaluate(app, "main", R"(
      window.__TESSALY__.invoke('show_call_banner', { meetingApp: 'Zoom', keys: 'Ctrl+Alt+S', answers: true })
        .then((answer) => { window.bannerAnswer = { answer }; }, (error) => { window.bannerAnswer = { error }; });
      return 1;)"));
  ASSERT_TRUE(wait_for_page(app, "main", "window.bannerAnswer !== undefined"));
  EXPECT_EQ(*evaluate(app, "main", "return window.bannerAnswer;"), Json({{"answer", nullptr}}));

  int x = -1, y = -1;
  ASSERT_TRUE(app.pump_until([&] { return banner_at_top_right(x, y); }, kWait))
      << "the banner is at " << x << "," << y;
  ASSERT_TRUE(
      wait_for_page(app, "callbanner",
                    "document.querySelector('.callbanner .title')?.textContent === 'Zoom call'"));

  const std::filesystem::path folder = TESSALY_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  std::optional<Status> shot;
  app.snapshot("callbanner", folder / "whole-app-call-banner.png",
               [&](Status s) { shot = std::move(s); });
  ASSERT_TRUE(app.pump_until([&] { return shot.has_value(); }, kWait));
  EXPECT_TRUE(*shot) << shot->error().message;

  // The banner may call no command: its Not now reaches the main window, which hides it.
  ASSERT_TRUE(wait_for_page(app, "callbanner", click_button("Not now")));
  ASSERT_TRUE(app.pump_until([&] { return !app.window_state("callbanner")->visible; }, kWait));
}

// A call end to end: a GTK stand-in for a meeting client, copied as "zoom", records from the
// virtual microphone and shows a "Zoom Meeting" window whose video tiles tell who is in the
// call and who speaks, on the accessibility bus. The call watcher notices it (its next look, at
// most 5 s on), the banner comes up at the top right naming Zoom, its Take notes starts the
// meeting notes, the page shows the people the tiles name, and the client quitting ends the
// call: the countdown says so and the notes stop, keeping the participants and who spoke when.
TEST(WholeApp, AMeetingClientsCallBringsUpTheBannerWhoseNotesKeepItsPeopleAndStopWhenItQuits) {
  RecordingApp run;
  if (auto why = run.start(); !why.empty()) GTEST_SKIP() << why;
  GtkShell &app = *run.shell;
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));
  const std::filesystem::path zoom = run.home / "zoom";
  std::filesystem::copy_file(TESSALY_PARTICIPANTS_WINDOW, zoom);
  std::optional<testing::ChildProcess> client;
  {
    // Our own windows stay off the accessibility bus; the meeting client's are on it.
    testing::ScopedEnv bridge("NO_AT_BRIDGE", std::nullopt);
    client.emplace(std::vector<std::string>{zoom.string(), "--record"},
                   testing::ChildLaunch{.environment = {"PULSE_SERVER=" + run.daemon->server()}});
  }
  ASSERT_EQ(client->read_line(60'000), "ready");

  int x = -1, y = -1;
  ASSERT_TRUE(app.pump_until([&] { return banner_at_top_right(x, y); }, kWait))
      << "the call was not noticed, or the banner is at " << x << "," << y;
  ASSERT_TRUE(
      wait_for_page(app, "callbanner",
                    "document.querySelector('.callbanner .title')?.textContent === 'Zoom call'"));
  ASSERT_TRUE(wait_for_page(app, "callbanner", click_button("Take notes")));
  const std::int64_t note = run.wait_for_recording();
  ASSERT_NE(note, 0);

  // The tiles' people, the user's own tile left out, as the page shows them.
  ASSERT_TRUE(wait_for_page(app, "main", R"((() => {
      const shown = document.querySelector('section.speakers')?.textContent ?? '';
      return ['Ann Lee', 'Bo Chen', 'Zo\u00EB Ng'].every((p) => shown.includes(p));
    })())"));
  // Side by side: the meeting window takes the left of the screen, the notes the strip beside
  // it (420 wide), and the undo puts the notes back.
  ASSERT_TRUE(wait_for_page(app, "main", click_button("Side by side")));
  ASSERT_TRUE(wait_for_page(app, "main",
                            "[...document.querySelectorAll('button')].some((b) => "
                            "b.textContent === 'Undo side by side')"));
  const auto desktop = platform::linux_backend::make_x11_desktop_windows();
  std::optional<platform::WindowRect> meeting;
  for (const auto &window : desktop->visible_titled_windows())
    if (window.title == "Zoom Meeting") meeting = desktop->frame_rect(window.id);
  ASSERT_TRUE(meeting) << "the meeting window is not listed";
  EXPECT_EQ(meeting->x, 0);
  EXPECT_EQ(meeting->y, 0);
  EXPECT_EQ(meeting->width, 1280 - 420);
  ASSERT_TRUE(wait_for_page(app, "main", click_button("Undo side by side")));
  ASSERT_TRUE(wait_for_page(app, "main",
                            "[...document.querySelectorAll('button')].some((b) => "
                            "b.textContent === 'Side by side')"));

  // Ann spoke as the notes began; now Bo does, while the user says a line of their own (a
  // meeting without a line goes back to planned, and keeps no people).
  ASSERT_TRUE(client->write("speaker Bo Chen\n"));
  ASSERT_EQ(client->read_line(10'000), "ok");
  run.daemon->play(testing::PulseDaemon::kMicFeed, clip("We agreed on the budget.", 2'500));
  run.wait_for_lines(note, [](const std::vector<Line> &lines) { return !lines.empty(); });

  client->close_input();
  EXPECT_EQ(client->wait(), 0);
  ASSERT_TRUE(wait_for_page(
      app, "main",
      "document.querySelector('.banners')?.textContent.includes('the call has ended')"))
      << "the countdown does not name the call's end";
  run.expect_stopped();

  const auto people = value_in_file(
      run.notes_file,
      fmt::format("SELECT group_concat(name, '|') FROM (SELECT name FROM participants WHERE "
                  "note_id = {} ORDER BY rowid)",
                  note));
  EXPECT_EQ(people, "Ann Lee|Bo Chen|Zo\u00EB Ng");
  const auto spans = value_in_file(
      run.notes_file,
      fmt::format("SELECT group_concat(name || ':' || (end_ms >= start_ms), '|') FROM (SELECT * "
                  "FROM speaking_spans WHERE note_id = {} ORDER BY rowid)",
                  note));
  EXPECT_EQ(spans, "Ann Lee:1|Bo Chen:1");
}

} // namespace
} // namespace tessaly
