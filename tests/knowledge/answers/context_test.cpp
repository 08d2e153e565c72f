// The pieces of an answer request on small notes and hit lists built in memory: the transcript
// window and its byte budget, the lead-in line, the passage JSON and its cut, the choice of
// passages, the meeting labels and the test that a question was asked again at more length.
#include "src/knowledge/answers/context.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tessaly::knowledge {
namespace {

using store::AnswerEntry;
using store::FullNote;
using store::NoteSegment;

// A segment on "mic" is the user's own and one on "system" is the other side's. With neither a
// speaker number nor a name, a system line is labelled "Them".
NoteSegment line(std::string stream, std::int64_t start_ms, std::int64_t end_ms, std::string text,
                 std::optional<std::int64_t> speaker = std::nullopt,
                 std::optional<std::string> name = std::nullopt) {
  NoteSegment segment;
  segment.stream = std::move(stream);
  segment.start_ms = start_ms;
  segment.end_ms = end_ms;
  segment.text = std::move(text);
  segment.speaker = speaker;
  segment.name = std::move(name);
  return segment;
}

// The default mode is the one that lets a note give transcript lines; a test passes another mode,
// or none, to see them refused.
FullNote note(std::vector<NoteSegment> lines, std::optional<std::string> mode = "cloud") {
  FullNote full;
  full.cleanup_mode = std::move(mode);
  full.segments = std::move(lines);
  return full;
}

// A failed result becomes text as well, so a comparison shows the error message instead of reading
// a value that isn't there. The ordered JSON keeps the keys as the code under test wrote them.
std::string lines_text(const Result<std::vector<OrderedJson>> &lines) {
  if (!lines) return "error: " + lines.error().message;
  OrderedJson all = OrderedJson::array();
  for (const auto &item : *lines)
    all.push_back(item);
  return all.dump();
}

TEST(AnswerTranscriptLines, OnlyCloudNotesGiveLines) {
  const auto lines = std::vector{line("mic", 0, 1000, "hello")};
  // A note without a mode is refused just like a local one, whether or not a question time is
  // given.
  for (const auto &mode :
       {std::optional<std::string>("local_only"), std::optional<std::string>()}) {
    auto got = answer_transcript_lines(note(lines, mode), std::nullopt, 120'000);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, kKeptAsHeard);
    EXPECT_FALSE(answer_transcript_lines(note(lines, mode), 500, 60'000));
  }
  // A cloud note with no segments is no failure: there is no last line to end the window at, and
  // the result is an empty list.
  EXPECT_EQ(lines_text(answer_transcript_lines(note({}), std::nullopt, 120'000)), "[]");
}

// The window runs from 70,000 - 60,000 = 10,000 ms to 70,000 ms. A line that ends exactly at
// 10,000 is out, while one that starts exactly at 70,000 is in and one at 70,001 is out.
TEST(AnswerTranscriptLines, WindowEndsAtTheQuestionOrTheLastLineOldestFirst) {
  const auto full = note({
      line("system", 0, 10'000, "too early"),      // ends at the window's lower edge
      line("system", 10'000, 20'000, "first", 2),  // "Speaker 2"
      line("system", 20'000, 30'000, "[Resumed]"), // never context
      line("mic", 30'000, 40'000, "mine"),         // "You"
      line("system", 70'000, 71'000, "at the question", 1, "Dana"),
      line("system", 70'001, 90'000, "after the question"),
  });
  // The labels show the precedence: a name wins over a speaker number, as the last line has both,
  // and a number without a name reads "Speaker 2".
  EXPECT_EQ(lines_text(answer_transcript_lines(full, 70'000, 60'000)),
            R"([{"speaker":"Speaker 2","text":"first"},{"speaker":"You","text":"mine"},)"
            R"({"speaker":"Dana","text":"at the question"}])");
  // Without a time the window ends at the last line's end: 90 s, so "first" (ends 20 s) is out.
  EXPECT_EQ(lines_text(answer_transcript_lines(full, std::nullopt, 70'000)),
            R"([{"speaker":"You","text":"mine"},{"speaker":"Dana","text":"at the question"},)"
            R"({"speaker":"Them","text":"after the question"}])");
}

// Lines are taken from the newest backwards. The 3,000 bytes of 'a' fit, the 2,000 of 'b' on top
// of them do not, and the walk ends there: the short oldest line is not tried, so the context has
// no gap in it.
TEST(AnswerTranscriptLines, StopsAtTheLineThatPassesTheByteBudget) {
  const auto full = note({
      line("system", 0, 1000, "short and old"),
      line("system", 1000, 2000, std::string(2000, 'b')),
      line("system", 2000, 3000, std::string(3000, 'a')),
  });
  auto got = answer_transcript_lines(full, std::nullopt, 120'000);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0]["text"], std::string(3000, 'a'));
}

TEST(QuestionWithLeadIn, TakesTheNewestOtherSideLineJustBeforeTheQuestion) {
  // With the question at 100,000 ms, a lead-in must start before 100,000 and end at 85,000 or
  // later.
  Question question{.text = "q", .speaker = "Them", .time_ms = 100'000};
  struct Case {
    const char *name;
    NoteSegment lead;
    bool leads;
  };
  // The rows stand on both sides of each limit: an end at 85,000 counts and 84,999 does not, while
  // a line still running past the question counts because only its start has to come before it.
  const std::vector<Case> cases = {
      {"ended 15 s before", line("system", 80'000, 85'000, "lead"), true},
      {"ended 15.001 s before", line("system", 80'000, 84'999, "lead"), false},
      {"still running", line("system", 99'000, 105'000, "lead"), true},
      {"starts at the question", line("system", 100'000, 101'000, "lead"), false},
      {"the user's own line", line("mic", 95'000, 99'000, "lead"), false},
      {"a resume mark", line("system", 95'000, 99'000, "[Resumed]"), false},
  };
  for (const auto &c : cases) {
    // The "old" line ended 99 s before the question, so a row that expects no lead also shows that
    // the search doesn't fall back to an older line.
    const auto full = note({line("system", 0, 1000, "old"), c.lead});
    // The lead is put before the text passed as the third argument, "why now"; the question's own
    // text "q" appears nowhere in the result.
    EXPECT_EQ(question_with_lead_in(full, question, "why now"),
              c.leads ? c.lead.text + " why now" : "why now")
        << c.name;
  }
  // The newest qualifying line wins over an older one, a later line of the user is passed over.
  const auto full =
      note({line("system", 90'000, 95'000, "older"), line("system", 95'000, 98'000, "newer"),
            line("mic", 98'000, 99'000, "me")});
  EXPECT_EQ(question_with_lead_in(full, question, "why"), "newer why");
}

// The note id and start time stay unset, which is what makes a hit count as a document; meeting()
// below sets both.
SearchPassage hit(std::int64_t id, std::string source, std::string text) {
  SearchPassage passage;
  passage.hit.id = id;
  passage.hit.source = std::move(source);
  passage.hit.text = std::move(text);
  return passage;
}

TEST(PassagesToJson, IdAsTextAndTheTextCutAtACharacterBoundary) {
  EXPECT_EQ(passages_to_json({}).dump(), "[]");
  const auto one = std::vector{hit(17, "plan.pdf", "the plan")};
  EXPECT_EQ(passages_to_json(one).dump(), R"([{"id":"17","source":"plan.pdf","text":"the plan"}])");
  // A character of 2, 3 or 4 bytes that begins just before byte 2048 is left out whole.
  struct Case {
    std::string character;
    std::size_t start;
  };
  // Each multi-byte character starts so that its last byte is byte 2,049. The two-byte one at
  // offset 2,047 would end at 2,049, so the cut falls back to 2,047 bytes; "x" at the same offset
  // fits and gives the full 2,048.
  for (const Case &c : {Case{"\xc3\xa9", 2047}, Case{"\xe2\x82\xac", 2046},
                        Case{"\xf0\x9f\x98\x80", 2045}, Case{"x", 2047}}) {
    std::string text(c.start, 'a');
    // The text is filled well past the limit, so a cut has to happen in each case.
    while (text.size() < 3000)
      text += c.character;
    const auto json = passages_to_json(std::vector{hit(1, "d", text)});
    const std::string cut = json[0]["text"];
    EXPECT_EQ(cut, text.substr(0, c.character.size() == 1 ? 2048 : c.start)) << c.character;
  }
}

// Hits 1 and 3 differ in id and source, yet the later one is dropped: the text alone decides.
TEST(DedupePassagesByText, KeepsTheFirstOfEachText) {
  const auto kept = dedupe_passages_by_text(
      std::vector{hit(1, "a", "same"), hit(2, "b", "other"), hit(3, "c", "same")});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].hit.id, 1);
  EXPECT_EQ(kept[1].hit.id, 2);
}

// The text is built from the id, so no two of these hits are equal by text unless a test makes
// them so. By default a hit is not strong and its document has questions, which keeps the
// strong-hit and reserved-place rules out of tests about order.
SearchPassage document(std::int64_t id, std::string source, std::optional<float> question_score,
                       bool strong = false, bool has_questions = true,
                       std::optional<float> similarity = std::nullopt) {
  auto passage = hit(id, std::move(source), "text " + std::to_string(id));
  passage.question_score = question_score;
  passage.strong_match = strong;
  passage.document_has_questions = has_questions;
  passage.similarity = similarity;
  return passage;
}

SearchPassage meeting(std::int64_t id, std::int64_t note_id = 9, std::int64_t start_ms = 0) {
  auto passage = hit(id, "Standup", "meeting text " + std::to_string(id));
  passage.hit.note_id = note_id;
  passage.hit.start_ms = start_ms;
  return passage;
}

std::vector<std::int64_t> ids(const std::vector<SearchPassage> &passages) {
  std::vector<std::int64_t> out;
  for (const auto &passage : passages)
    out.push_back(passage.hit.id);
  return out;
}

// Hits are grouped by source, and a group counts by its best question score. Reordering needs a
// best score of at least 0.71 and a lead of at least 0.02; 0.80 against 0.79 leads by only 0.01. A
// second group is favoured as well if it reaches 0.71 itself, as 0.75 does and 0.70 does not.
TEST(PickAnswerPassages, FavoursOnlyGroupsThatLeadClearly) {
  struct Case {
    const char *name;
    float first;  // the question score of document "A" (hits 1, 3)
    float second; // that of document "B" (hits 2, 4)
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"gap below 0.02: no reordering", 0.79f, 0.80f, {1, 2, 3, 4, 5}},
      {"both groups favoured, best first", 0.75f, 0.90f, {2, 4, 1, 3, 5}},
      {"only the best group favoured", 0.70f, 0.90f, {2, 4, 1, 3, 5}},
      {"best below 0.71: no reordering", 0.60f, 0.70f, {1, 2, 3, 4, 5}},
  };
  // The second and third rows expect the same order, since hits 1 and 3 come before 5 whether or
  // not A is favoured. The list after the loop tells the two apart.
  for (const auto &c : cases) {
    const std::vector<SearchPassage> documents = {
        document(1, "A", c.first), document(2, "B", c.second), document(3, "A", c.first - 0.1f),
        document(4, "B", c.second - 0.1f), document(5, "C", std::nullopt)};
    EXPECT_EQ(ids(pick_answer_passages(documents, {})), c.expected) << c.name;
  }
  // Only the best favoured: its hits lead by question score, the rest keep their order (the
  // second group's hit 4 stays behind the unscored hit 3 of C).
  const std::vector<SearchPassage> documents = {document(1, "B", 0.70f), document(3, "C", {}),
                                                document(2, "A", 0.80f), document(4, "B", 0.65f),
                                                document(5, "A", 0.90f)};
  // If B were favoured too, hit 4 would move ahead of hit 3 and the order would be 5, 2, 1, 4, 3.
  EXPECT_EQ(ids(pick_answer_passages(documents, {})), (std::vector<std::int64_t>{5, 2, 1, 3, 4}));
}

TEST(PickAnswerPassages, SplitsTheFivePlacesBetweenDocumentsAndMeetings) {
  // Six meetings are one more than the five places, so the cut shows even when the meetings get
  // all of them.
  std::vector<SearchPassage> meetings;
  for (int i = 0; i < 6; ++i)
    meetings.push_back(meeting(100 + i));
  // No strong document hit: the meetings take all five places.
  EXPECT_EQ(ids(pick_answer_passages(std::vector{document(1, "A", {})}, meetings)),
            (std::vector<std::int64_t>{100, 101, 102, 103, 104}));
  // Two strong document hits: three meeting places, two document places.
  EXPECT_EQ(ids(pick_answer_passages(
                std::vector{document(1, "A", {}, true), document(2, "B", {}, true)}, meetings)),
            (std::vector<std::int64_t>{1, 2, 100, 101, 102}));
  // Repeated meeting texts count once.
  auto repeated = meetings;
  // Hit 101 now repeats the text of 100 and drops out before the places are filled, which lets 105
  // in as the fifth.
  repeated[1].hit.text = repeated[0].hit.text;
  EXPECT_EQ(ids(pick_answer_passages({}, repeated)),
            (std::vector<std::int64_t>{100, 102, 103, 104, 105}));
}

TEST(PickAnswerPassages, KeepsAPlaceForAStrongDocumentWithoutQuestions) {
  std::vector<SearchPassage> documents;
  for (int i = 1; i <= 5; ++i)
    documents.push_back(document(i, "With questions", {}));
  documents.push_back(document(6, "Plain", {}, true, false, 0.4f));
  documents.push_back(document(7, "Plain too", {}, true, false, 0.6f));
  // Hits 1 to 5 would fill the places, all from a document with questions. The last of them gives
  // way to hit 7, which beats hit 6 by similarity, 0.6 to 0.4.
  EXPECT_EQ(ids(pick_answer_passages(documents, {})), (std::vector<std::int64_t>{1, 2, 3, 4, 7}));
  // With two meetings three document places remain, and the kept ones already hold a document
  // without questions: nothing is swapped in.
  documents[1] = document(2, "Plain", {}, true, false, 0.9f);
  EXPECT_EQ(ids(pick_answer_passages(documents, std::vector{meeting(100), meeting(101)})),
            (std::vector<std::int64_t>{1, 2, 3, 100, 101}));
}

TEST(MeetingPassageLabels, MinutesAndSecondsNotWrapped) {
  // 754 s is 12 min 34 s, and 4,503 s is 75 min 3 s with no hour split off. In 61,500 ms the half
  // second is dropped, not rounded up, and both parts are padded to two digits.
  EXPECT_EQ(meeting_passage_label("Standup", 754'000), "Standup 12:34");
  EXPECT_EQ(meeting_passage_label("Standup", 4'503'000), "Standup 75:03");
  EXPECT_EQ(meeting_passage_label("Standup", 61'500), "Standup 01:01");
  EXPECT_EQ(meeting_passage_label("Standup", 3'725'000), "Standup 62:05");
  // A start of 0 is still a time and gives "00:00"; only the document, which has no start, keeps
  // its source unchanged.
  const auto labelled = label_meeting_passages({document(1, "plan.pdf", {}), meeting(2, 9, 0)});
  EXPECT_EQ(labelled[0].hit.source, "plan.pdf");
  EXPECT_EQ(labelled[1].hit.source, "Standup 00:00");
}

TEST(KeepPastMeetingHits, DropsTheNoteAnsweredAndDocuments) {
  // Note 9 is the one being answered, so its hit 1 goes, and so does hit 3, which belongs to no
  // note. The others keep their order.
  EXPECT_EQ(ids(keep_past_meeting_hits(
                {meeting(1, 9), meeting(2, 4), document(3, "plan.pdf", {}), meeting(4, 7)}, 9)),
            (std::vector<std::int64_t>{2, 4}));
}

TEST(SupersedesAnswer, ALongerVersionOfTheSameQuestionSoonAfter) {
  // The helper builds both sides of a pair. Its default time is 10 s after the older entry's
  // 100,000 ms, so a row that gives no time is inside the 15 s limit.
  auto newer = [](std::string question, std::int64_t at = 110'000, std::string speaker = "Them",
                  std::string mode = "knowledge_ai") {
    AnswerEntry entry;
    entry.asked_ms = at;
    entry.speaker = std::move(speaker);
    entry.question = std::move(question);
    entry.mode = std::move(mode);
    return entry;
  };
  const AnswerEntry older = newer("What is the budget?", 100'000);
  const std::string longer = "So what is the budget for next year?";
  struct Case {
    const char *name;
    AnswerEntry newer;
    AnswerEntry older;
    bool supersedes;
  };
  // Each refused row breaks one rule and meets the others. "What was the budget?" shares three of
  // the four words but isn't longer. Three shared words of four are enough and two are not. An
  // older entry of "?!" has no words to find again, so nothing supersedes it. The Cyrillic row
  // needs case folding beyond ASCII to match its first word.
  const std::vector<Case> cases = {
      {"all four words, seven words, 10 s later", newer(longer), older, true},
      {"15 s later", newer(longer, 115'000), older, true},
      {"15.001 s later", newer(longer, 115'001), older, false},
      {"asked before", newer(longer, 99'999), older, false},
      {"same number of words", newer("What was the budget?"), older, false},
      {"another speaker", newer(longer, 110'000, "You"), older, false},
      {"another mode", newer(longer, 110'000, "Them", "ai_only"), older, false},
      {"two of four words", newer("What about travel and the hotel plans?"), older, false},
      {"three of four words", newer("What is the plan for the year?"), older, true},
      {"older without words", newer(longer), newer("?!", 100'000), false},
      {"words in another case and script", newer("ЧТО такое бюджет сейчас?"),
       newer("что такое", 100'000), true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(supersedes_answer(c.newer, c.older), c.supersedes) << c.name;
}

} // namespace
} // namespace tessaly::knowledge
