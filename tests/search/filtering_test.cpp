// Search across everything lets SQLite filter the meetings and to-dos with our lower-casing. It
// must find exactly what the plain rules find over the whole lists (the notes as the list reads
// them, every to-do): the same meetings in the same order, ties of start time included, and the
// same to-dos with their people, whatever the summaries hold.
#include "src/common/unicode_text.h"
#include "src/notes_store/todos/store.h"
#include "src/search/search.h"

#include "tests/notes_store/store_fixture.h"
#include "tests/search/knowledge_double.h"

#include <gtest/gtest.h>

namespace tessaly::search {
namespace {

using notes_store::OrderedJson;
using notes_store::testing::exec;
using notes_store::testing::fresh_db;
using notes_store::testing::ok;

struct Fixture {
  notes_store::NotesStore notes{fresh_db()};
  history::History history{ok(history::open_history_db(":memory:"))};
  testing::KnowledgeDouble knowledge;
  SearchServices services{notes, history, knowledge};

  Fixture() {
    exec(notes.lock().db(), R"sql(
INSERT INTO notes (id, title, started_at, status) VALUES
  (1, 'Tie a', 100, 'ready'), (2, 'Tie b', 100, 'ready'), (3, 'Tie c', 100, 'ready'),
  (4, 'Escaped', 90, 'ready'), (5, 'Quoted', 80, 'ready'), (6, 'Accents', 70, 'ready'),
  (7, 'ΟΔΟΣ', 60, 'ready'), (8, 'Not a list', 50, 'ready'), (9, 'Mixed list', 40, 'ready'),
  (10, 'No outputs tie', 100, 'ready'), (11, 'Bad ' || char(255) || ' byte', 30, 'ready'),
  (12, 'Empty', 20, 'ready'), (13, 'Spaced', 15, 'ready'), (14, 'Trailing', 14, 'ready'),
  (15, 'Extra comma', 13, 'ready'), (16, 'Control', 12, 'ready');
INSERT INTO note_outputs (note_id, summary, decisions, action_items, open_questions, highlights,
  generated_at) VALUES
  (1, '["Budget first"]', '[]', '[]', '[]', '[]', 0),
  (4, '["\u0042udget plan", "zeta"]', '[]', '[]', '[]', '[]', 0),
  (5, '["She said \"ship it\" today"]', '[]', '[]', '[]', '[]', 0),
  (6, ' [ "Café — déjà vu" , "ΤΕΛΟΣ" ] ', '[]', '[]', '[]', '[]', 0),
  (7, '["ΟΔΟΣ ΣΑΣ"]', '[]', '[]', '[]', '[]', 0),
  (8, 'budget, not a list', '[]', '[]', '[]', '[]', 0),
  (9, '["budget", 3]', '[]', '[]', '[]', '[]', 0),
  (12, '[]', '[]', '[]', '[]', '[]', 0),
  (13, char(9) || '[ "Budget spaced" ,"zeta"' || char(10) || ']' || char(13), '[]', '[]', '[]',
    '[]', 0),
  (14, '["budget"] x', '[]', '[]', '[]', '[]', 0),
  (15, '["budget",]', '[]', '[]', '[]', '[]', 0),
  (16, '["budget' || char(9) || 'tab"]', '[]', '[]', '[]', '[]', 0);
INSERT INTO speakers (note_id, idx, name) VALUES (1, 0, 'Zoe'), (1, 1, 'Ann');
INSERT INTO participants (note_id, name, me) VALUES (1, 'Bob', 0), (1, 'Ann', 0), (1, 'Me', 1);
INSERT INTO todos (id, note_id, text, notes, status, position, origin, created_at) VALUES
  (1, 1, 'Call Ann', '', 'open', 3, 'meeting', 0),
  (2, NULL, 'Send ΟΔΟΣ map', '', 'open', 1, 'manual', 0),
  (3, NULL, 'Plain', 'budget in the notes', 'done', 2, 'manual', 0),
  (4, 6, 'From accents', '', 'open', 2, 'meeting', 0),
  (5, NULL, 'tie gone', '', 'deleted', 0, 'manual', 0),
  (6, NULL, 'Tie up', '', 'open', 5, 'manual', 0),
  (7, 42, 'Orphan tie', '', 'open', 4, 'meeting', 0);
)sql");
  }

  // The rules over the whole lists, read the way the list of notes and of to-dos read them.
  std::pair<std::vector<std::int64_t>, OrderedJson> by_the_rules(const std::string &query) {
    const std::string lowered = text::to_lower(text::trim(query));
    auto locked = notes.lock();
    const auto all_notes = ok(notes_store::load_note_summaries(locked.db()));
    std::vector<std::int64_t> meetings;
    std::span<const notes_store::NoteSummary> remaining(all_notes);
    while (auto hit = filter_by_query_next(remaining, lowered))
      if (meetings.size() < kGroupCap) meetings.push_back(hit->note_id);
    OrderedJson todos = OrderedJson::array();
    for (const auto &todo : ok(notes_store::todos::load_todos(locked.db()))) {
      const auto has = [&](std::string_view field) {
        return text::to_lower(field).find(lowered) != std::string::npos;
      };
      if (todos.size() < kGroupCap &&
          (has(todo.text) || has(todo.notes) || (todo.note_title && has(*todo.note_title))))
        todos.push_back(notes_store::todos::todo_value(todo));
    }
    return {meetings, todos};
  }
};

TEST(SearchFiltering, FindsWhatTheRulesFindOverTheWholeLists) {
  Fixture f;
  for (const char *query : {"tie",
                            "budget",
                            "BUDGET plan",
                            "ship it",
                            "\"",
                            "[",
                            ",",
                            "café",
                            "DÉJÀ",
                            "ΟΔΟΣ",
                            "σας",
                            "τέλος",
                            "οδοσ",
                            "e",
                            "a",
                            "\xFF",
                            "zeta",
                            "not a list",
                            "nothing at all",
                            " Ann "}) {
    const auto [meetings, todos] = f.by_the_rules(query);
    auto results = search_everything(f.services, query);
    ASSERT_TRUE(results) << results.error();
    std::vector<std::int64_t> found;
    for (const auto &hit : (*results)["meetings"])
      found.push_back(hit["noteId"].get<std::int64_t>());
    EXPECT_EQ(found, meetings) << query;
    EXPECT_EQ((*results)["todos"].dump(), todos.dump()) << query;
  }
}

TEST(SearchFiltering, SummariesMatchByTheirPointsAlone) {
  Fixture f;
  const auto meetings = [&](const char *query) {
    const auto results = search_everything(f.services, query);
    std::vector<std::int64_t> ids;
    for (const auto &hit : (*results)["meetings"])
      ids.push_back(hit["noteId"].get<std::int64_t>());
    return ids;
  };
  // An escaped letter still matches, so does a list spaced out; a summary that is no list of
  // texts (a word after it, a trailing comma, a raw tab in a text, a number) has no points.
  EXPECT_EQ(meetings("budget"), (std::vector<std::int64_t>{1, 4, 13}));
  EXPECT_EQ(meetings("ship it\" today"), std::vector<std::int64_t>{5});
  EXPECT_EQ(meetings("τελος"), std::vector<std::int64_t>{6}); // ΤΕΛΟΣ ends in a final sigma
  EXPECT_TRUE(meetings("\", \"").empty());
  // The to-do of a meeting carries that meeting's people, as in the list.
  const auto results = search_everything(f.services, "call ann");
  const auto &todos = (*results)["todos"];
  ASSERT_EQ(todos.size(), 1u);
  EXPECT_EQ(todos[0]["people"].dump(), R"(["Ann","Bob","Zoe"])");
}

} // namespace
} // namespace tessaly::search
