// The knowledge base's text operations: passages cut from a document's text (at once and page
// by page), a passage row of a real SQLite query read into the search's record, the short local
// date in two zones, the keyword bonus and the words of a full-text query.
#include "src/knowledge/base/text.h"
#include "tests/support/time_zone.h"

#include <gtest/gtest.h>

namespace tessaly::knowledge {
namespace {

// Each passage expected from the table carries page 3, the number handed in: the splitter copies
// its page argument and does not count pages itself.
TEST(KnowledgeText, SplitsParagraphsAndHeadingLines) {
  struct Case {
    std::string_view name;
    std::string_view text;
    bool headings;
    std::vector<TextPassage> passages;
  };
  const auto plain = [](std::string text) { return TextPassage{std::move(text), 3, false}; };
  const auto heading = [](std::string text) { return TextPassage{std::move(text), 3, true}; };
  // In the first case the blank CRLF line closes "Intro line", the mark is stripped from "#
  // Title", and the two body lines join with one space while the double space in "Body  one"
  // shrinks to one. A mark needs white space after it to make a heading, so "#hashtag" stays in
  // its paragraph, and a bare "##" ends a paragraph without adding a passage.
  const Case cases[] = {
      {"paragraphs and a heading",
       "Intro line\r\n\r\n# Title\nBody  one\nbody two",
       true,
       {plain("Intro line"), heading("Title"), plain("Body one body two")}},
      {"a heading ends the paragraph before it",
       "one\n## Two words  here\nthree",
       true,
       {plain("one"), heading("Two words here"), plain("three")}},
      {"a hashtag is a word", "see\n#hashtag line\nend", true, {plain("see #hashtag line end")}},
      {"marks alone only close", "one\n##\ntwo", true, {plain("one"), plain("two")}},
      {"without headings a mark is a word",
       "before\n# Title\nafter",
       false,
       {plain("before # Title after")}},
      {"blank lines only", " \n\t\r\n\n\u3000\n", true, {}},
      {"white space inside and around",
       "\u00a0 a\t\tb \n c \r\n\r\n\r\nd",
       true,
       {plain("a b c"), plain("d")}},
      {"a lone carriage return is kept as space", "a\rb", true, {plain("a b")}},
      {"", "", true, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(split_into_passages(c.text, c.headings, 3), c.passages) << c.name;

  // Without a page the passages hold no number at all, rather than a zero that would read as a
  // page.
  EXPECT_EQ(split_into_passages("no page", false, std::nullopt),
            (std::vector<TextPassage>{{"no page", std::nullopt, false}}));
}

TEST(KnowledgeText, ReadsAPassageRowAndPassesOnTheFirstColumnError) {
  auto db = db::Connection::open(":memory:", db::OpenMode::ReadWriteCreate);
  ASSERT_TRUE(db) << db.error().message;
  // Selecting literals needs no table, so an empty database in memory serves. The row has to be
  // stepped before its columns can be read. EXPECT is used since ASSERT returns void, which a
  // lambda with a result type does not allow.
  const auto read = [&](std::string_view select) -> Result<SearchPassage> {
    auto row = db->query(select);
    if (!row) return tl::unexpected(row.error());
    auto stepped = row->step();
    EXPECT_TRUE(stepped && *stepped) << select;
    return passage_from_row(*row);
  };

  // Columns are read by position: id, document name, text, section, page, note id, start in
  // milliseconds, has questions. The score is not among them and stays 0.
  auto full = read("SELECT 7, 'Handbook.pdf', 'The text.', 'Intro', 12, 40, 65000, 1");
  ASSERT_TRUE(full) << full.error().message;
  SearchPassage expected;
  expected.hit = {.id = 7,
                  .source = "Handbook.pdf",
                  .text = "The text.",
                  .section = "Intro",
                  .page = 12,
                  .score = 0,
                  .note_id = 40,
                  .start_ms = 65000};
  expected.document_has_questions = true;
  EXPECT_EQ(*full, expected);

  // NULL in an optional column becomes an absent value, and an empty text is accepted as it is.
  auto sparse = read("SELECT 8, 'Standup 5 Mar', '', NULL, NULL, NULL, NULL, 0");
  ASSERT_TRUE(sparse) << sparse.error().message;
  EXPECT_EQ(sparse->hit.section, std::nullopt);
  EXPECT_EQ(sparse->hit.page, std::nullopt);
  EXPECT_EQ(sparse->hit.note_id, std::nullopt);
  EXPECT_FALSE(sparse->document_has_questions);

  // A text where the page belongs, a NULL document name, a page below zero.
  for (std::string_view bad : {"SELECT 1, 'd', 't', NULL, 'twelve', NULL, NULL, 0",
                               "SELECT 1, NULL, 't', NULL, NULL, NULL, NULL, 0",
                               "SELECT 1, 'd', 't', NULL, -1, NULL, NULL, 0"}) {
    // These statements run without error in SQLite, so the refusal comes from passage_from_row.
    // SQLite's own integer conversion would turn 'twelve' into 0 without complaint.
    auto refused = read(bad);
    EXPECT_FALSE(refused) << bad;
  }
  // The index counts from zero, so 4 is the fifth column, the page. The name has quotes because
  // SQLite names a literal without an alias after its own text.
  EXPECT_EQ(read("SELECT 1, 'd', 't', NULL, 'twelve', NULL, NULL, 0").error().message,
            "Invalid column type Text at index: 4, name: 'twelve'");
}

// POSIX zone strings count hours west of UTC as positive: EST5 is five hours behind, JST-9 nine
// ahead. Time 0 is therefore 19:00 on 31 Dec in EST5. At -1 ms the seconds must round down, as
// cutting towards zero would give 1 Jan. The largest value yields an empty text instead of a wrong
// date.
TEST(KnowledgeText, DayAndMonthFollowTheLocalZone) {
  struct Case {
    const char *zone;
    std::int64_t ms;
    std::string_view text;
  } cases[] = {
      {"UTC", 0, "1 Jan"},
      {"EST5", 0, "31 Dec"},
      {"UTC", 1'700'000'000'000, "14 Nov"},
      {"JST-9", 1'700'000'000'000, "15 Nov"}, // 14 Nov 22:13 UTC
      {"UTC", -1, "31 Dec"},
      {"UTC", std::numeric_limits<std::int64_t>::max(), ""},
  };
  for (const Case &c : cases) {
    // Declared inside the loop, so that one case's zone ends before the next one is set.
    testing::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(format_day_month(c.ms), c.text) << c.zone << " " << c.ms;
  }
}

// The bonus is 0.2 times the share of the passage's stems that the query also has. "budget"
// against "budget planning" matches one of two, giving 0.1; "q3-2024" matches two of the three in
// "Q3 2024 figures". Query words missing from the passage cost nothing, as "review" in the first
// case shows.
TEST(KnowledgeText, KeywordBoostIsTheShareOfThePassagesStemsInTheQuery) {
  struct Case {
    std::string_view query, passage;
    float boost;
  } cases[] = {
      {"budget planning review", "Budget planning", 0.2f},
      {"budget", "budget planning", 0.1f},
      {"anything", "the and of with", 0.0f},               // stop words only: unchanged
      {"give me an example", "example time", 0.0f},        // filler words carry nothing
      {"Planning", "planned planner", 0.2f},               // five characters decide
      {"budget", "budget budget planning planning", 0.1f}, // repeats count in the passage
      {"", "budget", 0.0f},
      {"Überprüfung", "überprüfen!", 0.2f}, // letters of any script, lower-cased
      {"q3-2024", "Q3 2024 figures", 2 * 0.2f / 3},
  };
  for (const Case &c : cases)
    EXPECT_FLOAT_EQ(keyword_overlap_boost(c.query, c.passage, 0.5f), 0.5f + c.boost)
        << c.query << " / " << c.passage;
  // The apostrophe cuts "What's" in two; "What" is dropped and "s" stays. Stems are cut after five
  // characters, not bytes: "überp" takes six bytes in UTF-8.
  EXPECT_EQ(keyword_stems("What's the Überprüfung, 2024?"),
            (std::vector<std::string>{"s", "überp", "2024"}));
  // Filler words are skipped, a longer word that begins like one is not.
  EXPECT_EQ(keyword_stems("Walking through the Examples"),
            (std::vector<std::string>{"walki", "examp"}));
}

TEST(KnowledgeText, ContentWordsAreQuotedAsWritten) {
  using Words = std::vector<std::string>;
  // Unlike stems, these words keep their case and full length. The double quotes make each one a
  // plain string to the full-text query, so a word such as NEAR is searched for and not run as an
  // operator.
  EXPECT_EQ(content_words("What is the Q3 budget?"), (Words{"\"Q3\"", "\"budget\""}));
  // Quotes and query operators in the text are cuts, never part of a word.
  EXPECT_EQ(content_words("\"AND\" NEAR(x*) -- Ünïcode"),
            (Words{"\"NEAR\"", "\"x\"", "\"Ünïcode\""}));
  EXPECT_EQ(content_words(" ,;! "), Words{});
  // A byte that is not UTF-8 cuts like a space.
  EXPECT_EQ(content_words("ab\xff"
                          "cd"),
            (Words{"\"ab\"", "\"cd\""}));
  // The pieces act as a cursor: each call skips stop words and moves on to the next word. Once the
  // end is reached, further calls keep returning nothing.
  WordPieces pieces("The end");
  EXPECT_EQ(content_words_next(pieces), "\"end\"");
  EXPECT_FALSE(content_words_next(pieces));
  EXPECT_FALSE(content_words_next(pieces));
}

TEST(KnowledgeText, DocumentPassagesComePageByPageWithTheirHeadingMark) {
  // next_page is the number of the first page in the list. The empty page yields no passage but
  // still uses up number 5, so "Q3" lands on page 6.
  DocumentPassages doc{.pages = {"KEY RESULTS 2024\n\nRevenue grew.\n# Not a heading mark", "",
                                 "Q3\n\nKey Results\n\nONE TWO THREE FOUR FIVE SIX SEVEN"},
                       .next_page = 4};
  std::vector<TextPassage> got;
  while (auto passage = document_passages_next(doc))
    got.push_back(std::move(*passage));
  EXPECT_FALSE(document_passages_next(doc));
  // Headings here are told by their capitals, and "#" is an ordinary word. "Key Results" fails on
  // its lower-case letters and the last line on its seven words, one more than the longest heading
  // accepted below.
  EXPECT_EQ(got, (std::vector<TextPassage>{
                     {"KEY RESULTS 2024", 4, true},
                     {"Revenue grew. # Not a heading mark", 4, false},
                     {"Q3", 6, false},
                     {"Key Results", 6, false},
                     {"ONE TWO THREE FOUR FIVE SIX SEVEN", 6, false},
                 }));
  EXPECT_TRUE(looks_like_heading("ÉTÉ À PARIS"));
  EXPECT_TRUE(looks_like_heading("ONE TWO THREE FOUR FIVE SIX"));
  EXPECT_FALSE(looks_like_heading(""));
}

} // namespace
} // namespace tessaly::knowledge
