// The history writer on a real "history.db": rows and totals, the once-only first-save event
// and its marker, a failing save, and what happens to a dictation that could not be pasted.
#include "src/dictation/base/history_write.h"

#include "tests/dictation/paste_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::dictation {
namespace {

// Each test drives the history code through a database file in its own temporary directory, then
// reads the rows back with SQL. Saves pass through a writer whose events are collected in a list,
// so a test can check both what was stored and what was announced. The last test also sets a fake
// foreground app and focus, because they decide whether an unpasted text is stored.
DictationEntry entry(std::string text) {
  DictationEntry e;
  e.text = std::move(text);
  e.words = 1;
  return e;
}

// Member order matters: `history` opens a file inside `dir`, and `writer` is built from both, so
// the directory is made first and removed last. The emit callback holds `this`, so a Writer must
// stay where it was constructed.
struct Writer {
  testing::TempDir dir;
  std::shared_ptr<store::history::History> history = std::make_shared<store::history::History>(
      store::history::open_history_db((dir / "history.db").string()).value());
  std::vector<std::string> events;
  HistoryWriter writer{.history = history,
                       .marker = dir / "dictation-history-noticed",
                       .emit =
                           [this](std::string_view e, const nlohmann::json &payload) {
                             EXPECT_TRUE(payload.is_null());
                             events.emplace_back(e);
                           },
                       .now_ms = [] { return std::int64_t{1'700'000'000'000}; }};

  // The lock lasts until the return, so don't call this while holding `history->lock()`.
  std::int64_t count(const char *sql) {
    auto locked = history->lock();
    return locked->query_value<std::int64_t>(sql).value();
  }
};

TEST(HistoryWrite, SavesRowAndTotalsAndTellsTheFrontEndOnce) {
  Writer w;
  auto first = save_dictation(w.writer, {.text = "one two",
                                         .app_name = "Gedit",
                                         .bundle_id = {},
                                         .heard = {},
                                         .words = 2,
                                         .speaking_ms = 900,
                                         .latency_ms = 40});
  ASSERT_TRUE(first);
  auto second = save_dictation(w.writer, {.text = "three",
                                          .app_name = {},
                                          .bundle_id = {},
                                          .heard = {},
                                          .words = 1,
                                          .speaking_ms = 100,
                                          .latency_ms = 0});
  ASSERT_TRUE(second);
  EXPECT_EQ(w.events, std::vector<std::string>{"dictation-history-first"});
  EXPECT_TRUE(std::filesystem::exists(w.writer.marker));
  // The fixed clock puts both saves in one daily row. Its totals are folded into one number: 2
  // dictations, 2 + 1 words and 900 + 100 ms give 24000.
  EXPECT_EQ(w.count("SELECT dictations * 10000 + words * 1000 + speaking_ms FROM daily"),
            2 * 10000 + 3 * 1000 + 1000);
  // Absent details are stored as NULL, not as empty strings. Only the second row matches, since
  // the first has an app name.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM dictations WHERE app_name IS NULL AND bundle_id IS "
                    "NULL AND heard IS NULL"),
            1);

  // The marker file, not the number of rows, decides whether a save counts as the first, so
  // removing it brings the event back.
  std::filesystem::remove(w.writer.marker);
  ASSERT_TRUE(save_dictation(w.writer, entry("four")));
  EXPECT_EQ(w.events.size(), 2u);
}

TEST(HistoryWrite, AFailedSaveIsLoggedAndLeavesTheTotals) {
  Writer w;
  testing::LogCapture log;
  {
    // The inner scope releases the lock before `save_dictation` needs the same history.
    auto locked = w.history->lock();
    ASSERT_TRUE(locked->exec("DROP TABLE dictations"));
  }
  EXPECT_FALSE(save_dictation(w.writer, entry("lost")));
  // A dictation whose row cannot be written must not be counted in the daily totals either.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM daily"), 0);
  EXPECT_TRUE(w.events.empty());
  EXPECT_EQ(log.messages(LogLevel::Warn).size(), 1u);

  // A default writer has no history, and saving through it reports failure.
  HistoryWriter none;
  EXPECT_FALSE(save_dictation(none, entry("x")));
}

TEST(HistoryWrite, ExcludedAppsAndDisplayNames) {
  EXPECT_EQ(app_display_name("notepad.exe"), "Notepad");
  EXPECT_EQ(app_display_name("xterm"), "Xterm");
  // An unknown app counts as excluded even when the list is empty. Otherwise the whole name must
  // match, ignoring case.
  EXPECT_TRUE(app_excluded(std::nullopt, {}));
  EXPECT_TRUE(app_excluded("xterm", {"XTERM"}));
  EXPECT_FALSE(app_excluded("xterm", {"xterms", "x"}));
}

TEST(HistoryWrite, UnpastedDictationsAreKeptUnlessPrivate) {
  struct Case {
    platform::PasswordState password;
    std::optional<std::string> exe;
    bool keep;
    bool saved;
  };
  // The first case is the only one saved, and each other case changes one condition from it. An
  // unknown password state or app is treated as private.
  const Case cases[] = {
      {platform::PasswordState::No, "gedit", true, true},
      {platform::PasswordState::Unknown, "gedit", true, false},
      {platform::PasswordState::No, std::nullopt, true, false},
      {platform::PasswordState::No, "secretapp", true, false},
      {platform::PasswordState::No, "gedit", false, false},
  };
  for (const auto &c : cases) {
    Writer w;
    testing::PasteFixture f;
    f.foreground->set(1, c.exe);
    f.focus->set_element(true, c.password);
    std::optional<std::string> shown;
    nlohmann::json payload;
    UnpastedOutlet outlet{.emit_to_bar = [&](const nlohmann::json &p) { payload = p; },
                          .show_in_bar = [&](std::string text) { shown = std::move(text); }};
    auto kept = keep_unpasted_dictation(f.paster, outlet, w.writer,
                                        {.keep = c.keep, .excluded_apps = {"Secretapp"}}, "brb",
                                        "be right back", "be right back", 500, 20);
    // The text is returned and shown in every case, whether or not it is stored.
    EXPECT_EQ(kept.text, "be right back");
    EXPECT_EQ(shown, std::optional<std::string>("be right back"));
    EXPECT_EQ(kept.history_id.has_value(), c.saved);
    // The payload starts as null and stays so unless the field is known not to be a password.
    // Exclusion and `keep` don't affect it.
    EXPECT_EQ(payload.is_null(), c.password != platform::PasswordState::No);
    if (c.saved) { // the heard text has the same words, so it is not kept
      EXPECT_EQ(w.count("SELECT COUNT(*) FROM dictations WHERE heard IS NULL AND words = 3 AND "
                        "app_name = 'Gedit'"),
                1);
    }
  }
}

} // namespace
} // namespace tessaly::dictation
