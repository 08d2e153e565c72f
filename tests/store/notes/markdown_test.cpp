// Markdown export: a golden document for a fixture note and the transcript paragraph rules.
#include "src/store/notes/markdown.h"

#include "src/platform/fake/fake_opener.h"
#include "src/store/notes/answers.h"
#include "tests/store/notes/store_fixture.h"

#include <gtest/gtest.h>

namespace tessaly::store {
namespace {

using namespace testing;

// Speaker and name are optional because their absence decides the label: a "mic" line without
// either reads as "You", and a "system" line with number 2 but no name reads as "Speaker 2".
TranscriptLine line(std::string stream, std::int64_t start, std::int64_t end, std::string text,
                    std::optional<std::int64_t> speaker = std::nullopt,
                    std::optional<std::string> name = std::nullopt) {
  return TranscriptLine{std::move(stream), start, end, std::move(text), speaker, std::move(name)};
}

// The words are joined by single spaces with none at the end, so a caller can append a full stop
// directly; a count of 0 gives an empty string.
std::string words(int count, const char *word = "word") {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += (i ? " " : "") + std::string(word);
  return out;
}

TEST(MarkdownExport, WholeNoteMatchesTheGoldenDocument) {
  auto db = fresh_db();
  // The lines exercise the paragraph rules in one go. The first two are 500 ms apart and join into
  // one sentence; "Next one" starts 2500 ms after Dana's last line and gets its own paragraph
  // without a label; "[Resumed]" becomes a separator without a speaker, after which the label
  // returns. The summary is stored but must not appear, since sections exist. Highlight times are
  // cut to whole seconds, so 59999 ms reads 0:59 and 3600000 ms is the first to show hours.
  exec(db, R"sql(
INSERT INTO notes (id, title, started_at, status, thoughts) VALUES (1, 'Roadmap', 0, 'ready', 'Ask about Q3');
INSERT INTO note_outputs (note_id, summary, decisions, action_items, open_questions, highlights,
  generated_at, overview, sections) VALUES
  (1, '["Not shown with sections"]', '[]',
   '[{"text":"Send deck","owner":"Dana","due":"Friday"},{"text":"Book room","owner":""}]',
   '["Budget?"]',
   '[{"at_ms":59999,"text":"a"},{"at_ms":3599999,"text":"b"},{"at_ms":3600000,"text":"c"}]',
   0, '', '[{"heading":"Plan","bullets":[{"text":"May","sub":["Beta","GA"]}]}]');
INSERT INTO speakers VALUES (1, 1, 'Dana');
INSERT INTO segments (note_id, stream, start_ms, end_ms, raw_text, speaker) VALUES
  (1, 'mic', 0, 1000, 'we should ship', NULL),
  (1, 'mic', 1500, 2500, 'in May.', NULL),
  (1, 'system', 3000, 4000, 'Agreed!', 1),
  (1, 'system', 6500, 7000, 'Next one', 1),
  (1, 'mic', 7000, 8000, '[Resumed]', NULL),
  (1, 'system', 40000, 41000, 'Later', 1);
)sql");
  // One source has a page and the other none, which gives "Plan.pdf p. 4, Notes". The time 65000
  // ms reads 1:05.
  ok(insert_answer(
      db, 1,
      AnswerEntry{
          65000, "You", "When?", "In May.", {{"Plan.pdf", 4}, {"Notes", {}}}, "knowledge_ai"}));
  // With no sources the Sources line is dropped altogether. 3723000 ms is 3723 s, hence 1:02:03.
  ok(insert_answer(db, 1, AnswerEntry{3723000, "Dana", "Who?", "Dana.", {}, "ai_only"}));

  // The text must match to the last newline. The empty list of decisions leaves no heading, while
  // empty strings count as present: the empty overview keeps its heading and the empty owner its
  // parentheses.
  EXPECT_EQ(*ok(note_to_markdown(db, 1)), R"(# Roadmap

## Overview



### Plan

- May
    - Beta
    - GA

## Action items

- [ ] Send deck (Dana, due Friday)
- [ ] Book room ()

## Open questions

- Budget?

## Highlights

- 0:59 a
- 59:59 b
- 1:00:00 c

## My thoughts

Ask about Q3

## Answers

**1:05 You:** When?

In May.

Sources: Plan.pdf p. 4, Notes

**1:02:03 Dana:** Who?

Dana.

## Transcript

You (0:00): We should ship in May.

Dana (0:03): Agreed!

Next one

— Resumed —

Dana (0:40): Later
)");
}

// Three outcomes are kept apart: a document, a success without a value when there is nothing to
// export, and an error when the database fails.
TEST(MarkdownExport, NothingForAMissingNoteOrOneWithoutOutputs) {
  auto db = fresh_db();
  exec(db, "INSERT INTO notes (id, title, started_at) VALUES (1, 'Draft', 0)");
  EXPECT_EQ(ok(note_to_markdown(db, 1)), std::nullopt);
  EXPECT_EQ(ok(note_to_markdown(db, 2)), std::nullopt);
  exec(db, "INSERT INTO note_outputs (note_id, summary, decisions, action_items, open_questions, "
           "highlights, generated_at) VALUES (1, '[\"Point\"]', '[]', '[]', '[]', '[]', 0)");
  // Without sections the summary takes their place under its own heading, and the empty lists and
  // the missing transcript add nothing.
  EXPECT_EQ(*ok(note_to_markdown(db, 1)), "# Draft\n\n## Summary\n\n- Point\n");
  // The note still has outputs, so the export gets as far as the answers; the failed query must
  // surface as an error and not as a document without answers.
  exec(db, "DROP TABLE answers");
  EXPECT_FALSE(note_to_markdown(db, 1));
}

// Gaps run from the end of one line to the start of the next: 2500 - 1000 = 1500 ms joins, 3500 -
// 1000 = 2500 ms cuts, and 26000 - 1000 = 25000 ms also repeats the label. The cases lie on either
// side of the limits and do not pin the exact values.
TEST(TranscriptParagraphs, GapsSpeakersAndLengthsCutParagraphs) {
  struct Case {
    const char *what;
    std::vector<TranscriptLine> lines;
    std::vector<std::string> paragraphs;
  };
  const std::string sixty = words(60, "go") + "."; // 60 words, one sentence end
  const std::string Sixty = "G" + sixty.substr(1); // as the paragraph starts it
  const std::string long_run = words(180, "go");
  const std::string Long_run = "G" + long_run.substr(1);
  // At 60 words a cut also needs a sentence end and a capital after it; with a small letter the
  // full stop is taken as false and removed on joining. At 180 words the cut comes regardless, and
  // the second part stays small because its sentence goes on.
  const Case cases[] = {
      {"1.5 s apart, unfinished: one paragraph",
       {line("mic", 0, 1000, "so we go"), line("mic", 2500, 3000, "there")},
       {"You (0:00): So we go there"}},
      {"2.5 s apart: a second paragraph without label",
       {line("mic", 0, 1000, "Done."), line("mic", 3500, 4000, "Next.")},
       {"You (0:00): Done.", "Next."}},
      {"25 s apart: the label and its time again",
       {line("mic", 0, 1000, "Done."), line("mic", 26000, 27000, "Next.")},
       {"You (0:00): Done.", "You (0:26): Next."}},
      {"different speakers, however close",
       {line("mic", 0, 1000, "Hi."), line("system", 1000, 2000, "Hello.", 2)},
       {"You (0:00): Hi.", "Speaker 2 (0:01): Hello."}},
      {"60 words ending a sentence, next line capitalised",
       {line("mic", 0, 1000, sixty), line("mic", 1000, 2000, "Next.")},
       {"You (0:00): " + Sixty, "Next."}},
      {"60 words but the next line begins small: joined",
       {line("mic", 0, 1000, sixty), line("mic", 1000, 2000, "next.")},
       {"You (0:00): " + Sixty.substr(0, Sixty.size() - 1) + " next."}},
      {"180 words without an end are still cut",
       {line("mic", 0, 1000, long_run), line("mic", 1000, 2000, "more")},
       {"You (0:00): " + Long_run, "more"}},
      {"three sentence ends cut at the next sentence",
       {line("mic", 0, 1000, "A. B. C."), line("mic", 1000, 2000, "Then.")},
       {"You (0:00): A. B. C.", "Then."}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(transcript_paragraphs(c.lines), c.paragraphs) << c.what;
}

TEST(TranscriptParagraphs, SeamsBetweenLinesAreRepaired) {
  struct Case {
    const char *first;
    const char *second;
    const char *joined;
  };
  // The second line of each pair starts when the first ends, so only the text decides. A full stop
  // goes when a stop word precedes it or a small letter follows, but "etc." and the initial "J."
  // keep theirs. A capital after an unfinished line is lowered for "The" and "Team" yet kept for
  // "Paris" and for "Bob", which the first line already spells that way. Doubled dashes are merged
  // in the English pair only, and the pair without spaces between words is joined without one.
  const Case cases[] = {
      {"we talked about the.", "Budget today", "We talked about the budget today"},
      {"we went to", "Paris later", "We went to Paris later"},
      {"we went to", "The office", "We went to the office"},
      {"ask the", "Team now", "Ask the team now"},
      {"I told Bob about the", "Bob plan", "I told Bob about the Bob plan"},
      {"apples, pears etc.", "and more", "Apples, pears etc. and more"},
      {"we stopped.", "and then left", "We stopped and then left"},
      {"we don't.", "see it", "We don't see it"},
      {"it was J.", "smith", "It was J. Smith"},
      {"really?", "yes", "Really? Yes"},
      {"wait\u2014", "\u2014\u2014and go", "Wait\u2014 and go"},
      {"\u6771\u4eac\u2014", "\u2014\u884c\u304f", "\u6771\u4eac\u2014 \u2014\u884c\u304f"},
      {"\u4eca\u65e5\u306f", "\u6674\u308c", "\u4eca\u65e5\u306f\u6674\u308c"},
      {"iPhone sales", "rose", "iPhone sales rose"},
  };
  for (const auto &c : cases) {
    auto paragraphs =
        transcript_paragraphs({line("mic", 0, 1000, c.first), line("mic", 1000, 2000, c.second)});
    // Element 0 is read next, so a wrong count has to end the test first.
    ASSERT_EQ(paragraphs.size(), 1u) << c.first;
    EXPECT_EQ(paragraphs[0], std::string("You (0:00): ") + c.joined) << c.first;
  }
}

// The gap of 3000 ms forces a cut, but "we went to" has no sentence end, so the new paragraph is
// not capitalised as it would be after a finished one.
TEST(TranscriptParagraphs, AParagraphContinuingAnUnfinishedSentenceStaysSmall) {
  auto paragraphs = transcript_paragraphs(
      {line("mic", 0, 1000, "we went to"), line("mic", 4000, 5000, "lunch after")});
  EXPECT_EQ(paragraphs, (std::vector<std::string>{"You (0:00): We went to", "lunch after"}));
}

TEST(TextRules, EndPunctuationStopWordsAndCapitals) {
  struct Case {
    const char *text;
    bool lacks_end;
    bool stop_word;
  };
  // Closing quotes, brackets and outer spaces are looked through to find the end mark. A full stop
  // after a stop word does not count as an end, so "to." lacks one. "then" is a stop word only
  // together with "and" or "or" before it. Empty text lacks an end but has no stop word.
  const Case cases[] = {
      {"Done.", false, false},  {"Done!\u201d", false, false}, {"  to. ", true, true},
      {"or then.", true, true}, {"and then.", true, true},     {"then.", false, false},
      {"", true, false},        {"Done", true, false},         {"Really?)", false, false},
      {"The.", true, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(lacks_end_punctuation(c.text), c.lacks_end) << c.text;
    EXPECT_EQ(ends_in_stop_word(c.text), c.stop_word) << c.text;
  }
  // The function changes its argument in place, here a copy of the pair. "iPhone" keeps its small
  // letter, and so does a word whose first letter is beyond ASCII.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"hello", "Hello"}, {"iPhone", "iPhone"}, {"a", "A"}, {"", ""}, {"élan", "élan"}}) {
    capitalize_first_letter(in);
    EXPECT_EQ(in, out);
  }
  // Minutes are padded only once hours appear: 725000 ms is 12:05, and 3725000 ms is 1:02:05.
  for (auto [ms, text] : std::vector<std::pair<std::int64_t, std::string>>{
           {7000, "0:07"}, {725000, "12:05"}, {3599999, "59:59"}, {3725000, "1:02:05"}})
    EXPECT_EQ(clock_form(ms), text);
}

TEST(MarkdownExport, RevealHandsThePathToTheOpenerAndOnlyLogsAFailure) {
  platform::fake::FakeOpener opener;
  // Quotes, spaces and the semicolon must reach the opener unchanged, as one path and not as
  // pieces of a command line.
  reveal_in_explorer(opener, "/tmp/a \"b\"; rm -rf x.md");
  // The failure is set up for the second call; nothing comes back to the caller, and the path is
  // recorded all the same.
  opener.answer(fail("no file manager"));
  reveal_in_explorer(opener, "/tmp/c.md");
  EXPECT_EQ(opener.revealed(),
            (std::vector<std::string>{"/tmp/a \"b\"; rm -rf x.md", "/tmp/c.md"}));
}

} // namespace
} // namespace tessaly::store
