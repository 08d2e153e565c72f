// "search_meetings" through the transcript index answers what the scan of every line answers.
#include "src/mcp/meeting_tools.h"

#include "src/store/notes/notes.h"
#include "src/store/notes/schema.h"
#include "src/store/notes/transcript_index.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tessaly::mcp {
namespace {

// Unwraps a Result inside an expression, where ASSERT_TRUE can't stand because it returns from the
// enclosing function. The message is streamed only on a failure, so error() isn't touched for a
// value that is there.
template <class T> T must(Result<T> value) {
  EXPECT_TRUE(value) << value.error().message;
  return std::move(*value);
}

class TranscriptSearch : public ::testing::Test {
protected:
  tessaly::testing::TempDir dir;
  // Declared after dir because the path needs the directory; members go in reverse order, so the
  // connection closes before the directory goes.
  db::Connection db = must(store::open_notes_db((dir / "notes.db").string()));
  std::int64_t started_at = 1'750'000'000'000;

  std::int64_t note(std::initializer_list<std::string_view> lines) {
    // The start is advanced before use, so each note gets its own: the first is 1'750'000'060'000,
    // the next 60'000 later.
    const auto id = must(store::insert_note(db, "Sync", started_at += 60'000));
    std::int64_t at = 0;
    for (std::string_view line : lines)
      must(store::insert_segment(db, id, "system", at, at + 900, line, 1.0f)), at += 1000;
    return id;
  }

  Json search(const std::string &query) {
    ToolResult result = search_meetings(db, Json{{"query", query}, {"limit", 10}});
    if (auto *failure = std::get_if<DatabaseFailure>(&result))
      ADD_FAILURE() << failure->error.message;
    if (!std::holds_alternative<Json>(result)) return nullptr;
    return std::get<Json>(result);
  }
  // The same search with the index set aside, as on a file it is still being built for.
  Json scanned(const std::string &query) {
    // With the mark at 0 the index counts as covering no segment, so the same search has to read
    // the lines. The savepoint makes the change temporary.
    EXPECT_TRUE(db.exec("SAVEPOINT scan; UPDATE transcript_index_mark SET upto = 0;"));
    Json result = search(query);
    // ROLLBACK TO puts the mark back but leaves the savepoint open; RELEASE is what ends it, and
    // with it the transaction it began.
    EXPECT_TRUE(db.exec("ROLLBACK TO scan; RELEASE scan;"));
    return result;
  }
  // A set leaves order and repeats out of the comparison; the comparison of the dumps covers
  // those.
  static std::set<std::int64_t> ids(const Json &result) {
    std::set<std::int64_t> out;
    for (const Json &match : result["matches"])
      out.insert(match["id"].get<std::int64_t>());
    return out;
  }
};

TEST_F(TranscriptSearch, AnswersTheRowsAndSnippetsOfTheScan) {
  const auto cafe = note({"Café au lait with Ana"});
  const auto cafe_capitals = note({"CAFÉ AU LAIT"});
  // Holds LIKE's two wildcards and a backslash as plain text. The next note is the trap: read as
  // wildcards, "50%" would also find "50 percent" and "a_b" would find "axb".
  const auto percent = note({"growth of 50% this year", "the a_b test", "path C:\\tmp\\x"});
  const auto plain = note({"growth of 50 percent", "the axb test"});
  const auto cjk = note({"会議の議事録を共有します"});
  const auto quoted = note({"she said \"quoted words\" here", "it's O'Brien's turn"});
  const auto greek = note({"ΣΊΣΥΦΟΣ rolls the stone"});
  const auto edited = note({"draft wording", "a temporary line"});
  // note() returns the note's id, so the segment's own id is looked up by its text.
  const auto line = must(
      db.query_value<std::int64_t>("SELECT id FROM segments WHERE raw_text = 'draft wording'"));
  must(store::edit_segment_text(db, line, "final wording"));
  ASSERT_TRUE(db.exec("DELETE FROM segments WHERE raw_text = 'a temporary line'"));
  // Without a ready index both searches would be scans, and their agreement would prove nothing.
  ASSERT_TRUE(store::transcript_index_ready(db));

  // LIKE folds A to Z only; the index folds more, and must not answer more.
  const struct Case {
    std::string query;
    // The ids of the notes to be found. "CAFÉ" expects only the note in capitals, as é and É don't
    // fold together, while "au LAIT" expects both.
    std::set<std::int64_t> expected;
  } cases[] = {
      {"café", {cafe}},
      {"CAFÉ", {cafe_capitals}},
      {"cafe", {}},
      {"au LAIT", {cafe, cafe_capitals}},
      {"50%", {percent}},
      {"50", {percent, plain}},
      {"%", {percent}},
      {"a_b", {percent}},
      {"axb", {plain}},
      {"C:\\tmp", {percent}},
      {"会議", {cjk}},
      {"議事録", {cjk}},
      {"\"quoted words\"", {quoted}},
      {"o'brien's", {quoted}},
      {"σίσυφος", {}},
      {"ΣΊΣΥΦΟΣ", {greek}},
      {"final wording", {edited}},
      {"draft", {}},
      {"temporary", {}},
      {"ab", {}},
  };
  for (const Case &c : cases) {
    const Json found = search(c.query);
    EXPECT_EQ(ids(found), c.expected) << c.query;
    // Equal dumps mean equal JSON throughout, snippets and order of matches included, which the
    // ids alone would not show.
    EXPECT_EQ(found.dump(), scanned(c.query).dump()) << c.query;
  }
}

} // namespace
} // namespace tessaly::mcp
