/*
 * Builds the temporary notes database and settings file whose exact contents the tool tests
 * compare against. The constructor derives the paths, switches the AI apps on, then fills one
 * meeting with outputs, transcript, people, projects and to-dos and leaves two sparse meetings
 * beside it. Parents go in first, because later rows carry the ids that earlier inserts returned.
 * A store call that fails throws, so a test never runs on a half-filled database.
 */
#include "tests/mcp/meetings_fixture.h"

#include "src/common/paths.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/outputs.h"
#include "src/store/notes/schema.h"

#include <stdexcept>

namespace tessaly::mcp::testing {
namespace {

template <class T> T must(Result<T> value) {
  if (!value) throw std::runtime_error(value.error().message);
  return std::move(*value);
}

void must(Status status) {
  if (!status) throw std::runtime_error(status.error().message);
}

constexpr std::int64_t kJune18 = 1750237200000; // 2025-06-18T09:00:00Z
constexpr std::int64_t kJune17 = 1750154400000; // 2025-06-17T10:00:00Z

} // namespace

MeetingsFixture::MeetingsFixture() {
  // Members are built before this body runs, so the scoped data folders are already in place when
  // these directories are asked for.
  paths = McpPaths{*local_data_dir() / "notes.db", *roaming_data_dir() / "settings.json"};
  std::filesystem::create_directories(paths.notes_db.parent_path());
  set_ai_apps(R"({"aiAppsEnabled": true})");

  auto db = must(store::open_notes_db(paths.notes_db.string()));
  budget = must(store::insert_note(db, "Budget review", kJune18));
  // End time and length are in milliseconds: 1'800'000 is 30 minutes, which list_meetings reports
  // as a duration_s of 1800.
  must(store::mark_note_ended(db, budget, kJune18 + 1'800'000, 1'800'000));
  sync_a = must(store::insert_note(db, "Weekly sync", kJune17));
  // Same start as sync_a but inserted later, which gives the listing a tie to break.
  sync_b = must(store::insert_note(db, "Weekly sync two", kJune17));
  must(store::mark_note_ended(db, sync_a, kJune17 + 60'000, 60'000));

  must(store::insert_segment(db, budget, "mic", 0, 1000, "Hello everyone", 1.0f));
  const auto ana_line =
      must(store::insert_segment(db, budget, "system", 1000, 2000, "the budget looks fine", 1.0f));
  // The clean text differs from the raw line only by its capital and full stop, enough for the
  // transcript test to tell which one is shown.
  must(store::update_segment_clean_text(db, ana_line, "The budget looks fine."));
  const auto other_line =
      must(store::insert_segment(db, budget, "system", 2000, 3000, "agreed", 1.0f));
  must(store::insert_segment(db, sync_a, "system", 0, 1000, "a zebra crossed the road", 1.0f));
  // Speaker 1 gets a name below and speaker 2 gets none, so a transcript needs both a real name
  // and a numbered label.
  must(db.execute("UPDATE segments SET speaker = 1 WHERE id = ?1", ana_line));
  must(db.execute("UPDATE segments SET speaker = 2 WHERE id = ?1", other_line));
  must(db.execute("INSERT INTO speakers (note_id, idx, name) VALUES (?1, 1, 'Ana')", budget));
  // Ana is a speaker as well as a participant, yet get_meeting must name her once.
  must(db.execute("INSERT INTO participants (note_id, name, me) VALUES (?1, 'Me Myself', 1), "
                  "(?1, 'Bob', 0), (?1, 'Ana', 0)",
                  budget));

  const std::vector<store::ActionItem> items{
      {"Send the report", "Ana", std::string("Friday"), 1000},
      {"Book the room", "me", std::nullopt, std::nullopt}};
  must(db.execute("INSERT INTO note_outputs (note_id, summary, decisions, action_items, "
                  "open_questions, highlights, model, generated_at, overview) VALUES (?1, ?2, ?3, "
                  "?4, ?5, '[]', 'test', 0, ?6)",
                  budget, store::strings_to_json({"Half of the budget (50%) is spent"}),
                  store::strings_to_json({"Hire a_b"}), store::action_items_to_json(items),
                  store::strings_to_json({"Who pays?"}), "We reviewed the budget."));
  must(db.execute(
      "INSERT INTO projects (id, name, created_at) VALUES (1, 'Alpha', 0), (2, 'Beta', 0)"));
  // Linked with Beta first, so the expected order Alpha, Beta cannot come from insertion order.
  must(db.execute("INSERT INTO note_projects (note_id, project_id) VALUES (?1, 2), (?1, 1)",
                  budget));

  auto todo = [&](const char *text, const char *owner, const char *status,
                  std::optional<std::int64_t> completed_at, double position) {
    must(db.execute("INSERT INTO todos (note_id, text, owner, status, position, created_at, "
                    "completed_at, due_date) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, '2025-06-20')",
                    budget, text, owner, status, position, completed_at));
    return db.last_insert_rowid();
  };
  // The spaces and capital are deliberate: this owner must still count as "me".
  todo_mine = todo("Book the room", " Me ", "open", std::nullopt, 1);
  todo_waiting = todo("Send the report", "Ana", "open", std::nullopt, 2);
  todo_done = todo("Write the agenda", "me", "done", 1750000000000, 3);
  todo_deleted = todo("Old thing", "me", "deleted", std::nullopt, 4);
}

void MeetingsFixture::set_ai_apps(const char *settings_json) const {
  tessaly::testing::write_file(paths.settings, settings_json);
}

} // namespace tessaly::mcp::testing
