// Answers and bookmarks of a note: order, exact deletion, the lenient sources column.
#include "src/store/notes/answers.h"

#include "tests/store/notes/store_fixture.h"

#include <gtest/gtest.h>

namespace tessaly::store {
namespace {

using namespace testing;

// Writes answers and bookmarks for a note, reads them back and checks order, exact matching on
// delete and the handling of malformed sources. The cases get a fresh database from with_note,
// where note 1 is the one row in notes, and build entries with answer(), which fixes speaker,
// answer text and mode so that time, question and sources can vary. Rows the insert functions
// would not write are put in with plain SQL.
AnswerEntry answer(std::int64_t asked_ms, std::string question, std::vector<Source> sources = {}) {
  return AnswerEntry{.asked_ms = asked_ms,
                     .speaker = "You",
                     .question = std::move(question),
                     .answer = "Because.",
                     .sources = std::move(sources),
                     .mode = "knowledge_ai"};
}

db::Connection with_note() {
  auto db = fresh_db();
  exec(db, "INSERT INTO notes (id, title, started_at) VALUES (1, 'A', 0)");
  return db;
}

TEST(Answers, StoredInAskedOrderThenInsertionOrderAndListedAsJson) {
  auto db = with_note();
  EXPECT_TRUE(ok(load_answers(db, 1)).empty());
  // Saved at 500, 100 and 500: the entry at 100 must come first, and the two at 500 keep the order
  // in which they were inserted.
  ok(insert_answer(db, 1, answer(500, "second", {{"Plan.pdf", 4}, {"Notes", std::nullopt}})));
  ok(insert_answer(db, 1, answer(100, "first")));
  ok(insert_answer(db, 1, answer(500, "third")));
  auto loaded = ok(load_answers(db, 1));
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].question, "first");
  EXPECT_EQ(loaded[1], answer(500, "second", {{"Plan.pdf", 4}, {"Notes", std::nullopt}}));
  EXPECT_EQ(loaded[2].question, "third");
  EXPECT_EQ(value<std::string>(db, "SELECT sources FROM answers WHERE question = 'second'"),
            R"([{"source":"Plan.pdf","page":4},{"source":"Notes","page":null}])");
  EXPECT_EQ(value<std::string>(db, "SELECT sources FROM answers WHERE question = 'first'"), "[]");
  const std::string listed = ok(list_answers(db, 1));
  // Cuts after the comma that follows the first object. This works because the first answer has no
  // sources, so the first "},{" lies between two answers and not inside a sources list.
  EXPECT_EQ(listed.substr(0, listed.find("},{") + 2),
            R"([{"asked_ms":100,"speaker":"You","question":"first","answer":"Because.",)"
            R"("sources":[],"mode":"knowledge_ai"},)");
  EXPECT_NE(
      listed.find(R"("sources":[{"source":"Plan.pdf","page":4},{"source":"Notes","page":null}])"),
      std::string::npos);
}

TEST(Answers, DeleteMatchesTimeAndExactQuestion) {
  auto db = with_note();
  ok(insert_answer(db, 1, answer(5, "Why?")));
  ok(insert_answer(db, 1, answer(5, "Why?")));
  ok(insert_answer(db, 1, answer(5, "why?")));
  ok(insert_answer(db, 1, answer(5, "Why? ")));
  ok(insert_answer(db, 1, answer(6, "Why?")));
  // Both identical rows go in one call. A different case, a trailing space or another time is
  // enough for a row to stay.
  ok(delete_answer(db, 1, answer(5, "Why?")));
  std::vector<std::string> left;
  for (const auto &entry : ok(load_answers(db, 1)))
    left.push_back(std::to_string(entry.asked_ms) + entry.question);
  EXPECT_EQ(left, (std::vector<std::string>{"5why?", "5Why? ", "6Why?"}));
}

TEST(Answers, SourcesColumnIsReadLeniently) {
  struct Case {
    const char *stored;
    std::vector<Source> expected;
  };
  // A source may be an object or a [source, page] pair, a missing page reads as none and an
  // unknown key is ignored. The page must be a whole number from 0 that fits in 32 bits, so
  // 4294967295 is read and 4294967296 is not. Malformed input gives an empty list, not an error.
  const Case cases[] = {
      {R"([{"source":"A","page":1},["B",null],{"source":"C"},{"source":"D","x":1,"page":4294967295}])",
       {{"A", 1}, {"B", std::nullopt}, {"C", std::nullopt}, {"D", 4294967295u}}},
      {" [] ", {}},
      {"not json", {}},
      {R"({"source":"A"})", {}},
      {R"([{"page":1}])", {}},
      {R"([{"source":"A","page":-1}])", {}},
      {R"([{"source":"A","page":1.5}])", {}},
      {R"([{"source":"A","page":4294967296}])", {}},
      {R"([{"source":"A","source":"B"}])", {}},
      {R"([["A"]])", {}},
      {R"([] x)", {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(read_sources_json(c.stored), c.expected) << c.stored;

  auto db = with_note();
  // Unreadable sources cost the answer its sources alone; the row still loads with its other
  // fields.
  exec(db, "INSERT INTO answers (note_id, asked_ms, speaker, question, answer, sources, mode) "
           "VALUES (1, 7, 'Dana', 'Q', 'A', 'garbage', 'screen')");
  auto loaded = ok(load_answers(db, 1));
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0], (AnswerEntry{7, "Dana", "Q", "A", {}, "screen"}));
}

TEST(Bookmarks, OrderedByMomentAndCascadeWithTheNoteUnlikeAnswers) {
  auto db = with_note();
  EXPECT_TRUE(ok(load_bookmarks(db, 1)).empty());
  auto first = ok(insert_bookmark(db, 1, 900, std::nullopt));
  auto second = ok(insert_bookmark(db, 1, 100, std::string("Intro")));
  EXPECT_NE(first, second);
  EXPECT_EQ(ok(load_bookmarks(db, 1)),
            (std::vector<Bookmark>{{100, "Intro"}, {900, std::nullopt}}));
  ok(insert_answer(db, 1, answer(1, "Q")));
  // The database removes the bookmarks along with the note but leaves the answers, so code that
  // deletes a note has to delete its answers itself.
  exec(db, "DELETE FROM notes WHERE id = 1");
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM bookmarks"), 0);
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM answers"), 1);
}

TEST(Answers, UnreadableRowFailsTheWholeLoad) {
  auto db = with_note();
  // SQLite keeps the text 'soon' although a time is expected. Unlike bad sources, this makes the
  // whole load fail, so no shortened list is returned.
  exec(db, "INSERT INTO answers (note_id, asked_ms, speaker, question, answer, sources, mode) "
           "VALUES (1, 'soon', 'Dana', 'Q', 'A', '[]', 'screen')");
  EXPECT_FALSE(load_answers(db, 1));
}

} // namespace
} // namespace tessaly::store
