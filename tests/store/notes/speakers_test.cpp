// Speakers and participants, and the rename of speakers through a note's lines, outputs and
// to-dos.
#include "src/store/notes/speakers.h"

#include "src/store/notes/listing.h"
#include "tests/store/notes/store_fixture.h"
#include "tests/support/log_capture.h"

#include <gmock/gmock.h>

namespace tessaly::store {
namespace {

using namespace testing;
using ::testing::ElementsAre;

// A match counts only when neither neighbour is a letter or a digit. Apostrophes, hyphens,
// underscores and brackets are word edges, so "x_Ann" changes, while an accented or Japanese
// letter beside the name belongs to the word and blocks the match. Case matters too: "ann" stays.
TEST(Speakers, WholeWordReplacement) {
  struct Case {
    std::string text, old_text, new_text, expected;
  };
  // "Speaker 1" inside "Speaker 10" is followed by a digit and stays, while the one before the
  // full stop becomes "Dana". In "AnnAnn Ann" each half of the pair touches the other, so just the
  // last "Ann" is replaced. An empty old text matches nowhere and gives the text back unchanged.
  const Case cases[] = {
      {"Ann's idea", "Ann", "Bea", "Bea's idea"},
      {"Ann-Marie and Ann", "Ann", "Bea", "Bea-Marie and Bea"},
      {"x_Ann", "Ann", "Bea", "x_Bea"},
      {"Anna, Ann2, ann, éAnn, Annü", "Ann", "Bea", "Anna, Ann2, ann, éAnn, Annü"},
      {"Speaker 10 and Speaker 1.", "Speaker 1", "Dana", "Speaker 10 and Dana."},
      {"AnnAnn Ann", "Ann", "Bea", "AnnAnn Bea"},
      {"(Ann)", "Ann", "", "()"},
      {"日本Ann", "Ann", "Bea", "日本Ann"},
      {"text", "", "x", "text"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(replace_whole_word(c.text, c.old_text, c.new_text), c.expected) << c.text;
  }
}

// The stream decides first: a microphone line is "You" even with an index and a name. Otherwise
// the name wins over the index, and a line with neither is "Them".
TEST(Speakers, Labels) {
  EXPECT_EQ(speaker_label("mic", 3, std::string("Dana")), "You");
  EXPECT_EQ(speaker_label("system", 3, std::string("Dana")), "Dana");
  EXPECT_EQ(speaker_label("system", 3, std::nullopt), "Speaker 3");
  EXPECT_EQ(speaker_label("system", std::nullopt, std::nullopt), "Them");
}

// A note whose outputs and to-dos mention its speakers by name and by default label.
db::Connection rename_fixture() {
  auto db = fresh_db();
  // Index 3 has a line but no row in speakers, so the outputs mention it as "Speaker 3". "Speaker
  // 30", the owner "Ann Lee" and the lower-case owner "ann" are near misses that a rename must
  // leave alone.
  exec(db, R"sql(
INSERT INTO notes (id, title, started_at) VALUES (1, 'Call', 1);
INSERT INTO segments (id, note_id, stream, start_ms, end_ms, raw_text, speaker) VALUES
  (1, 1, 'system', 0, 1, 'a', 1), (2, 1, 'system', 1, 2, 'b', 2), (3, 1, 'system', 2, 3, 'c', 3);
INSERT INTO speakers VALUES (1, 1, 'Ann'), (1, 2, 'Bea');
INSERT INTO note_outputs (note_id, summary, decisions, action_items, open_questions, highlights,
  generated_at, overview, sections) VALUES (1,
  '["Ann met Bea","Speaker 3 and Speaker 30"]', '["Bea decides"]',
  '[{"text":"Ann sends deck","owner":"Ann"},{"text":"x","owner":"Ann Lee"},{"text":"y","owner":"Speaker 3"}]',
  '["Ann?"]', '[{"at_ms":1,"text":"Ann laughed"}]', 1, 'Ann and Bea',
  '[{"heading":"Ann","bullets":[{"text":"Bea","sub":["Ann"]}]}]');
INSERT INTO todos (id, note_id, text, owner, source_text, created_at) VALUES
  (1, 1, 'ask Ann', 'Ann', 'Ann sends deck', 1), (2, 1, 'call Bea', 'ann', NULL, 1);
)sql");
  return db;
}

// Joins seven columns into one string, so a single comparison covers them all. In SQL a NULL
// operand makes the whole `||` chain NULL, which is why the fixture fills every one of these
// columns.
std::string outputs_of(db::Connection &db) {
  return value<std::string>(db, "SELECT summary || decisions || action_items || open_questions "
                                "|| overview || sections || highlights FROM note_outputs");
}

TEST(Speakers, SwappingTwoNamesSwapsThemEverywhere) {
  auto db = rename_fixture();
  // Both names change in one call, so each mention must be replaced once, from its old name. Ann
  // to Bea followed by Bea to Ann over the same text would leave Ann everywhere. The spaces around
  // " Bea " are trimmed, and the blank name for index 9 adds no row.
  ok(rename_speakers(db, 1, {{1, " Bea "}, {2, "Ann"}, {9, "  "}}));
  EXPECT_THAT(column<std::string>(db, "SELECT idx || name FROM speakers ORDER BY idx"),
              ElementsAre("1Bea", "2Ann"));
  // An owner is compared as a whole, so "Ann Lee" survives although "Ann" is a whole word in it.
  // The highlights, last in the string, keep "Ann laughed": a rename does not touch them.
  EXPECT_EQ(outputs_of(db),
            R"(["Bea met Ann","Speaker 3 and Speaker 30"])"
            R"(["Ann decides"])"
            R"([{"text":"Bea sends deck","owner":"Bea"},{"text":"x","owner":"Ann Lee"},)"
            R"({"text":"y","owner":"Speaker 3"}])"
            R"(["Bea?"])"
            R"(Bea and Ann)"
            R"([{"heading":"Bea","bullets":[{"text":"Ann","sub":["Bea"]}]}])"
            R"([{"at_ms":1,"text":"Ann laughed"}])");
  // COALESCE keeps the second to-do readable, since its source_text is NULL. Its owner "ann"
  // differs from "Ann" in case and is not renamed, though "Bea" in its text is.
  EXPECT_THAT(column<std::string>(db, "SELECT text || '|' || owner || '|' || "
                                      "COALESCE(source_text, '-') FROM todos ORDER BY id"),
              ElementsAre("ask Bea|Bea|Bea sends deck", "call Ann|ann|-"));
}

TEST(Speakers, RenamingAnUnnamedIndexReplacesItsDefaultLabel) {
  auto db = rename_fixture();
  // With no stored name for index 3, the text to look for is its default label "Speaker 3".
  // "Speaker 30" in the same sentence must not become "Cy0".
  ok(rename_note_speakers(db, 1, {{3, "Cy"}}));
  EXPECT_THAT(read_string_list(value<std::string>(db, "SELECT summary FROM note_outputs")),
              ElementsAre("Ann met Bea", "Cy and Speaker 30"));
  EXPECT_EQ(
      read_action_items_column(value<std::string>(db, "SELECT action_items FROM note_outputs"))[2]
          .owner,
      "Cy");
}

TEST(Speakers, NewNameOfAnotherIndexMergesTheLines) {
  auto db = rename_fixture();
  ok(rename_note_speakers(db, 1, {{2, "Ann"}}));
  EXPECT_THAT(column<std::string>(db, "SELECT idx || name FROM speakers ORDER BY idx"),
              ElementsAre("1Ann"));
  EXPECT_THAT(column<std::int64_t>(db, "SELECT speaker FROM segments ORDER BY id"),
              ElementsAre(1, 1, 3));
  EXPECT_THAT(read_string_list(value<std::string>(db, "SELECT decisions FROM note_outputs")),
              ElementsAre("Ann decides"));

  // Here neither index bore the name before; the two meet in the same call. They still merge, and
  // index 1 is the one that stays.
  auto again = rename_fixture();
  ok(rename_note_speakers(again, 1, {{1, "Dana"}, {2, "Dana"}}));
  EXPECT_THAT(column<std::string>(again, "SELECT idx || name FROM speakers ORDER BY idx"),
              ElementsAre("1Dana"));
  EXPECT_THAT(column<std::int64_t>(again, "SELECT speaker FROM segments ORDER BY id"),
              ElementsAre(1, 1, 3));
}

TEST(Speakers, AMergedIndexTakesItsSuggestionWithIt) {
  auto db = rename_fixture();
  // Index 3 gets a suggestion and is then merged into index 1, which bears "Ann". If the
  // suggestion row outlived the merge, the next line numbered 3 would pick up "Dana".
  ok(save_speaker_suggestions(db, 1, {{3, "Dana"}, {2, "Cleo"}}));
  ok(rename_note_speakers(db, 1, {{3, "Ann"}}));
  // A new voice that a later speaker pass numbers 3 is not offered the merged voice's name.
  exec(db, "INSERT INTO segments (id, note_id, stream, start_ms, end_ms, raw_text, speaker) "
           "VALUES (4, 1, 'system', 3, 4, 'd', 3)");
  auto note = load_note(db, 1);
  // Two checks in one: the load itself succeeded, and the note it looked for exists.
  ASSERT_TRUE(note && *note);
  ASSERT_EQ((*note)->segments.size(), 4u);
  // Position 3 is the line added after the merge, and position 1 is the line of index 2.
  EXPECT_EQ((*note)->segments[3].suggestion, std::nullopt);
  EXPECT_EQ((*note)->segments[1].suggestion, "Cleo") << "an index that was not merged keeps its";
}

// One call that names an index twice: the last name is the one given, in the speakers row, the
// lines, the outputs and the to-dos alike; an earlier name that another index bears merges
// nothing.
TEST(Speakers, IndexNamedTwiceInOneCallKeepsTheLastName) {
  struct Case {
    std::vector<SpeakerName> renames;
    std::vector<std::string> speakers;
    std::string summary, todo;
  };
  // In the second case "Bea" would have merged index 1 into index 2, but "Cy" comes later and
  // wins. In the third the final names are 1 = "Bea" and 2 = "Ann", a plain swap. In the fourth a
  // blank name does not count as the last one, so "Cy" stands.
  const Case cases[] = {
      {{{1, "Cy"}, {1, "Dee"}}, {"1Dee", "2Bea"}, "Dee met Bea", "ask Dee|Dee"},
      {{{1, "Bea"}, {1, "Cy"}}, {"1Cy", "2Bea"}, "Cy met Bea", "ask Cy|Cy"},
      {{{1, "Cy"}, {2, "Ann"}, {1, "Bea"}}, {"1Bea", "2Ann"}, "Bea met Ann", "ask Bea|Bea"},
      {{{1, "Cy"}, {1, "  "}}, {"1Cy", "2Bea"}, "Cy met Bea", "ask Cy|Cy"},
  };
  for (const auto &c : cases) {
    auto db = rename_fixture();
    ok(rename_speakers(db, 1, c.renames));
    EXPECT_EQ(column<std::string>(db, "SELECT idx || name FROM speakers ORDER BY idx"), c.speakers)
        << c.summary;
    // The lines keep three separate indexes in each case; a merge on a passing name would show
    // here as a repeated number.
    EXPECT_THAT(column<std::int64_t>(db, "SELECT speaker FROM segments ORDER BY id"),
                ElementsAre(1, 2, 3))
        << c.summary;
    EXPECT_EQ(read_string_list(value<std::string>(db, "SELECT summary FROM note_outputs"))[0],
              c.summary);
    EXPECT_EQ(value<std::string>(db, "SELECT text || '|' || owner FROM todos WHERE id = 1"), c.todo)
        << c.summary;
  }
}

TEST(Speakers, NoteWithoutOutputsKeepsItsTodos) {
  auto db = rename_fixture();
  // Without an outputs row the rename still reaches the speakers table but leaves the to-dos as
  // they were: text "ask Ann" and owner "Ann", joined as "ask AnnAnn".
  exec(db, "DELETE FROM note_outputs");
  ok(rename_note_speakers(db, 1, {{1, "Zoe"}}));
  EXPECT_EQ(value<std::string>(db, "SELECT name FROM speakers WHERE idx = 1"), "Zoe");
  EXPECT_EQ(value<std::string>(db, "SELECT text || owner FROM todos WHERE id = 1"), "ask AnnAnn");
}

// A column that does not parse is kept as stored, never replaced by an empty list; the log
// names the column and the note, never what the meeting said.
TEST(Speakers, UnreadableOutputColumnIsKeptAsStoredAndItsTextStaysOutOfTheLog) {
  auto db = rename_fixture();
  // Three ways to be unreadable: a number among strings, strings where objects belong, and JSON
  // cut off in the middle.
  exec(db, R"sql(UPDATE note_outputs SET decisions = '["Bea decides", 5]',
                 action_items = '["Ann sends the secret deck"]',
                 sections = '[{"heading":"Secret merger')sql");
  tessaly::testing::LogCapture log;
  ok(rename_note_speakers(db, 1, {{1, "Zoe"}}));
  EXPECT_EQ(value<std::string>(db, "SELECT decisions FROM note_outputs"), R"(["Bea decides", 5])");
  EXPECT_EQ(value<std::string>(db, "SELECT action_items FROM note_outputs"),
            R"(["Ann sends the secret deck"])");
  EXPECT_EQ(value<std::string>(db, "SELECT sections FROM note_outputs"),
            R"([{"heading":"Secret merger)");
  // One bad column does not hold up the others: the summary in the same row is still renamed.
  EXPECT_THAT(read_string_list(value<std::string>(db, "SELECT summary FROM note_outputs")),
              ElementsAre("Zoe met Bea", "Speaker 3 and Speaker 30"));
  EXPECT_THAT(log.messages(LogLevel::Warn),
              ElementsAre("notes: the decisions of note 1 could not be read; kept as stored",
                          "notes: the action items of note 1 could not be read; kept as stored",
                          "notes: the sections of note 1 could not be read; kept as stored"));
  // These are pieces of the stored text. The "5" stands for the stray list element; the expected
  // messages hold no other digit than the note's 1.
  for (const std::string word : {"Bea", "secret", "Secret", "merger", "5"})
    EXPECT_FALSE(log.contains(word)) << log.all();
}

TEST(Speakers, FailureRollsTheWholeRenameBack) {
  auto db = rename_fixture();
  // The to-do "call Bea" has to change in this rename, so the trigger makes the call fail. The
  // merge of index 2 into index 1 must then leave no trace in the speakers or the lines.
  exec(db, "CREATE TRIGGER refuse BEFORE UPDATE ON todos BEGIN SELECT RAISE(ABORT, 'no'); END;");
  auto renamed = rename_note_speakers(db, 1, {{2, "Ann"}});
  ASSERT_FALSE(renamed);
  EXPECT_THAT(column<std::string>(db, "SELECT idx || name FROM speakers ORDER BY idx"),
              ElementsAre("1Ann", "2Bea"));
  EXPECT_THAT(column<std::int64_t>(db, "SELECT speaker FROM segments ORDER BY id"),
              ElementsAre(1, 2, 3));
}

TEST(Participants, CallPeoplePickedPeopleAndNameLists) {
  auto db = fresh_db();
  exec(db, "INSERT INTO notes (id, title, started_at) VALUES (1, 'old', 100), (2, 'new', 200);"
           "INSERT INTO speakers VALUES (1, 0, 'Yan'), (2, 0, 'bob'), (1, 1, 'Cat');");
  ok(add_picked_participants(db, 1, {"bob"}));
  // The exact name "bob" marks the picked row as the user, while "Bob" gets a platform row of its
  // own and counts as having spoken because it has spans.
  ok(record_call_participants(db, 1, {{"Bob", false}, {"bob", true}, {"Me", true}},
                              {{"Bob", 0, 10}, {"Bob", 20, 30}}));
  // A later call adds to what is known: "Me" now has a span and becomes a speaker, and the earlier
  // mark as the user stays although this call says false.
  ok(record_call_participants(db, 1, {{"Me", false}}, {{"Me", 40, 50}}));
  ok(add_picked_participants(db, 1, {"BOB", "Dee"}));
  // The two digits are spoke and me. "BOB" added no row because that name was there in another
  // case; "Dee" was new.
  EXPECT_THAT(column<std::string>(db, "SELECT name || origin || spoke || me FROM participants "
                                      "WHERE note_id = 1 ORDER BY rowid"),
              ElementsAre("bobpicked01", "Bobplatform10", "Meplatform11", "Deepicked00"));
  EXPECT_EQ(value<std::int64_t>(db, "SELECT COUNT(*) FROM speaking_spans"), 3);
  // People marked as the user are left out, here "bob" and "Me".
  EXPECT_THAT(ok(load_participant_names(db, 1)), ElementsAre("Bob", "Dee"));
  EXPECT_THAT(ok(load_speaker_names(db)), ElementsAre("Cat", "Yan", "bob"));
  // Participants come first, then the named speakers. Repeats are told apart by exact spelling, so
  // "Bob" and "bob" both appear.
  EXPECT_THAT(ok(get_participants(db, 1)), ElementsAre("Bob", "Dee", "Cat", "Yan", "bob"));
  // Across all notes the spellings of one name fold into one entry, giving four people. Which
  // spelling of "bob" is kept is left open, hence the separate check of the first entry.
  auto known = ok(load_known_people(db));
  ASSERT_EQ(known.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(known.begin() + 1, known.end()),
              ElementsAre("Cat", "Dee", "Yan"));
  EXPECT_TRUE(known[0] == "bob" || known[0] == "Bob");
}

TEST(Participants, SuggestionsAndLineAssignments) {
  auto db = fresh_db();
  exec(db, "INSERT INTO notes (id, title, started_at) VALUES (1, 'a', 1), (2, 'b', 1);"
           "INSERT INTO segments (id, note_id, stream, start_ms, end_ms, raw_text) VALUES "
           "(1, 1, 'system', 0, 1, 'x'), (2, 2, 'system', 0, 1, 'y');");
  // Two suggestions for one index: the later one replaces the earlier.
  ok(save_speaker_suggestions(db, 1, {{0, "Ann"}, {0, "Bea"}}));
  ok(update_segment_speakers(db, 1, {{1, 0}, {2, 0}}));
  EXPECT_EQ(value<std::string>(db, "SELECT name FROM speaker_suggestions"), "Bea");
  EXPECT_THAT(column<std::optional<std::int64_t>>(db, "SELECT speaker FROM segments ORDER BY id"),
              ElementsAre(0, std::nullopt));
}

} // namespace
} // namespace tessaly::store
