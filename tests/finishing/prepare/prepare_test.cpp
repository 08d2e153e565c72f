// Prepared notes and their answer documents on a real notes.db: the checks before anything is
// written, the limits, and what goes back to prepared and what stays.
#include "src/finishing/prepare/prepare.h"

#include "src/store/notes/notes.h"
#include "src/store/notes/schema.h"
#include "tests/store/search/knowledge_double.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tessaly::finishing::prepare {
namespace {

// Each test works on its own notes.db in a fresh temporary directory, reaching the code under test
// through the store and reading results back with plain SQL. The store is optional because it can
// only be built once SetUp has an open database. It is declared after the directory, so it is
// destroyed first.
struct Prepared : ::testing::Test {
  tessaly::testing::TempDir dir;
  std::optional<store::NotesStore> store;
  store::search::testing::KnowledgeDouble knowledge;

  void SetUp() override {
    auto db = store::open_notes_db((dir / "notes.db").string());
    ASSERT_TRUE(db) << db.error().message;
    store.emplace(std::move(*db));
  }

  // Holds the store's lock only until it returns. A failed query marks the test as failed and
  // yields an empty T, so the test carries on.
  template <class T> T value(const std::string &sql) {
    auto locked = store->lock();
    auto got = locked.db().query_value<T>(sql);
    EXPECT_TRUE(got) << sql << ": " << got.error().message;
    return got ? *got : T{};
  }

  std::int64_t recorded(std::string status, int lines, std::string type = "") {
    auto locked = store->lock();
    auto id = *store::insert_note(locked.db(), "Met", 5);
    EXPECT_TRUE(store::update_note_status(locked.db(), id, status));
    if (!type.empty()) {
      EXPECT_TRUE(store::update_note_type(locked.db(), id, type));
    }
    // Line i is given i and i + 1, so two lines get 0, 1 and 1, 2; zero lines leave the note
    // without segments.
    for (int i = 0; i < lines; ++i)
      EXPECT_TRUE(store::insert_segment(locked.db(), id, "mic", i, i + 1, "hi", 1.0f));
    return id;
  }
};

// Success becomes "(ok)", so an unexpected success shows up as a readable mismatch and error() is
// not called on it.
template <class T> std::string error_of(const Answer<T> &answer) {
  return answer ? std::string("(ok)") : answer.error();
}

TEST_F(Prepared, APreparedNoteTakesATrimmedTitleAndAPlannedTime) {
  // 100 characters but 101 bytes in UTF-8, so this title passes only if the limit counts
  // characters.
  const std::string hundred = std::string(99, 'a') + "\u00e9";
  // With its padding the title is 104 characters, so trimming has to come before the length check.
  // The latest planned time is itself still allowed.
  auto id = prepare_note(*store, "  " + hundred + " \n", kLatestPlannedAt, 1'000);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(value<std::string>(fmt::format("SELECT title FROM notes WHERE id = {}", *id)), hundred);
  // The three columns run together: "prepared", then 1 for title_by_user, then 1000, the last
  // argument of prepare_note.
  EXPECT_EQ(value<std::string>(fmt::format(
                "SELECT status || title_by_user || started_at FROM notes WHERE id = {}", *id)),
            "prepared11000");

  struct Case {
    std::string title;
    std::optional<std::int64_t> planned_at;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"  \t ", std::nullopt, "A meeting needs a title."},
      {hundred + "b", std::nullopt, "A meeting title can be at most 100 characters."},
      {"Plan", kLatestPlannedAt + 1, "That time isn't valid."},
      {"Plan", -1, "That time isn't valid."},
  };
  for (const auto &c : refused)
    EXPECT_EQ(error_of(prepare_note(*store, c.title, c.planned_at, 1)), c.error) << c.title;
  // Only the first note exists, so no refused call left a row behind.
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM notes"), 1);

  EXPECT_TRUE(set_planned_at(*store, *id, std::nullopt));
  EXPECT_EQ(
      value<std::int64_t>(fmt::format("SELECT planned_at IS NULL FROM notes WHERE id = {}", *id)),
      1);
  EXPECT_EQ(error_of(set_planned_at(*store, *id, -1)), "That time isn't valid.");
  EXPECT_EQ(error_of(set_planned_at(*store, 999, 5)), "That meeting no longer exists.");
  // This note has no lines, yet it is refused: having none does not make a "ready" note plannable.
  EXPECT_EQ(error_of(set_planned_at(*store, recorded("ready", 0), 5)),
            "This meeting has been recorded, so it has no planned time.");
}

TEST_F(Prepared, OnlyANoteWithoutLinesGoesBackToPrepared) {
  const auto empty = recorded("ready", 0);
  const auto spoken = recorded("ready", 2);
  const auto memo = recorded("ready", 0, "memo");
  const auto live = recorded("recording", 0);
  // Compared with true because the answer holds a bool; testing the answer itself would only show
  // that there was no error.
  EXPECT_EQ(back_to_prepared(*store, empty), true);
  // In SQL, joining with NULL gives NULL, so COALESCE turns a cleared ended_at into a visible "-".
  EXPECT_EQ(value<std::string>(fmt::format(
                "SELECT status || COALESCE(ended_at, '-') FROM notes WHERE id = {}", empty)),
            "prepared-");
  // The last id was moved back just above, so a second call changes nothing and answers false, not
  // an error.
  for (auto id : {spoken, memo, live, empty})
    EXPECT_EQ(back_to_prepared(*store, id), false) << id;
  EXPECT_EQ(error_of(back_to_prepared(*store, 999)), "That meeting no longer exists.");
}

TEST_F(Prepared, AnswerDocumentsAreCheckedAgainstTheKnowledgeBase) {
  const auto note = recorded("prepared", 0);
  knowledge.imported = {3, 5, 7, 9, 11, 13};
  EXPECT_EQ(answer_docs(*store, note), std::vector<std::int64_t>{});
  EXPECT_EQ(error_of(answer_docs(*store, 999)), "That meeting no longer exists.");

  // Six ids but one distinct document: repeats are dropped before the limit of 5 applies.
  ASSERT_TRUE(set_note_answer_docs(*store, knowledge, note, {7, 7, 7, 7, 7, 7}));
  EXPECT_EQ(answer_docs(*store, note), std::vector<std::int64_t>{7});
  // Five distinct ids remain, in the order of their first appearance.
  ASSERT_TRUE(set_note_answer_docs(*store, knowledge, note, {9, 3, 9, 5, 11, 13}));
  EXPECT_EQ(answer_docs(*store, note), (std::vector<std::int64_t>{9, 3, 5, 11, 13}));

  const std::string too_many = "A meeting can use at most 5 documents.";
  struct Case {
    std::int64_t note;
    std::vector<std::int64_t> ids;
    std::string error;
  };
  // 65 copies of one id are refused though six copies passed, so the length of the raw list is
  // bounded too. One unknown id, 4, refuses the whole list.
  const std::vector<Case> refused = {
      {note, {3, 5, 7, 9, 11, 13}, too_many},
      {note, std::vector<std::int64_t>(65, 3), too_many},
      {999, {3}, "That meeting no longer exists."},
      {note, {3, 4}, "That document is no longer in Knowledge."},
  };
  for (const auto &c : refused)
    EXPECT_EQ(error_of(set_note_answer_docs(*store, knowledge, c.note, c.ids)), c.error);
  knowledge.document_error = "disk I/O error";
  EXPECT_EQ(error_of(set_note_answer_docs(*store, knowledge, note, {3})),
            "Something went wrong. Try again.");
  // The list from the last successful call survives every refusal and the failed lookup.
  EXPECT_EQ(answer_docs(*store, note), (std::vector<std::int64_t>{9, 3, 5, 11, 13}));

  knowledge.document_error.reset();
  ASSERT_TRUE(set_note_answer_docs(*store, knowledge, note, {}));
  // An empty choice is stored as an empty list, not as NULL.
  EXPECT_EQ(value<std::string>(fmt::format("SELECT answer_docs FROM notes WHERE id = {}", note)),
            "[]");
}

} // namespace
} // namespace tessaly::finishing::prepare
