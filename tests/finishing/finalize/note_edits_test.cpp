// Corrections of a finished note: what a corrected line proposes for the personal dictionary,
// the edit itself on a real notes.db, and the dictionary on the outputs the cloud writes.
#include "src/finishing/finalize/note_edits.h"

#include "src/store/notes/listing.h"
#include "tests/finishing/finalize/fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaly::finishing {
namespace {

using testing::FinishingFixture;

// Each row is a line before and after its correction, with the entry expected from it. A change of
// case alone, or letters joined up as in "a p i" to "API", proposes the new word by itself; a
// different spelling proposes the pair "old -> new".
TEST(SuggestDictionaryEntry, ProposesOnlyWhenOneWordIsNew) {
  struct Case {
    std::string before, after;
    std::optional<std::string> proposal;
    // What the dictionary already holds. Rows that leave it out run against an empty one.
    std::vector<std::string> entries = {};
  };
  // Two new words, a removed word, a changed full stop and two separate corrections all propose
  // nothing. An entry that already leads to the new word also stops the proposal, even from
  // another source: "later -> now" is enough to hold back "now".
  const std::vector<Case> cases = {
      {"we meet on tuesday", "we meet on Tuesday", "Tuesday"},
      {"send it to jon", "send it to John", "jon -> John"},
      {"we use cube control", "we use kubectl", "cube control -> kubectl"},
      {"call the a p i team", "call the API team", "API"},
      {"ship it", "ship it now", "now"},
      {"ship it", "ship it, now!", "now"},
      {"ship it", "ship it now please", std::nullopt},
      {"ship it now", "ship it", std::nullopt},
      {"the C.E.O. said", "the CEO said", "CEO"},
      {"r&d plan", "R&D plan", "r&d -> R&D"},
      {"jon", "John", std::nullopt, {"jon -> John"}},
      {"ship it", "ship it now", std::nullopt, {"later -> now"}},
      {"ship it", "ship it R&D", std::nullopt},
      {"ship it", "ship it.", std::nullopt},
      {"we met bob and al", "we met Bob and Al", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(suggest_dictionary_entry(c.before, c.after, c.entries), c.proposal)
        << c.before << " => " << c.after;
}

// Every field holds "jon", so one that is wrongly skipped or wrongly rewritten shows up. Title,
// type, owner and due must come back unchanged, while the prose fields, down to the nested
// bullets, take the new spelling.
TEST(ApplyDictionaryToOutput, RewritesTheWrittenTextsOnly) {
  store::NoteOutput output{
      .title = "jon's plan",
      .type = "jon",
      .summary = {"jon agreed"},
      .decisions = {"jon decides"},
      .action_items = {{.text = "Ask jon", .owner = "jon", .due = "jon day", .at_ms = {}}},
      .open_questions = {"jon?"},
      .highlights = {{.at_ms = 5, .text = "jon laughed"}},
      .overview = "with jon",
      .sections = {{.heading = "jon", .bullets = {{.text = "jon said", .sub = {"to jon"}}}}},
  };
  // The same "old -> new" form that suggest_dictionary_entry proposes.
  const std::vector<std::string> entries = {"jon -> John"};
  apply_dictionary_to_output(output, entries);
  EXPECT_EQ(output.title, "jon's plan");
  EXPECT_EQ(output.type, "jon");
  EXPECT_EQ(output.summary, std::vector<std::string>{"John agreed"});
  EXPECT_EQ(output.decisions, std::vector<std::string>{"John decides"});
  EXPECT_EQ(output.action_items[0].text, "Ask John");
  EXPECT_EQ(output.action_items[0].owner, "jon");
  EXPECT_EQ(output.action_items[0].due, "jon day");
  // The question mark touches the word, yet the word is still found and the mark stays.
  EXPECT_EQ(output.open_questions, std::vector<std::string>{"John?"});
  EXPECT_EQ(output.highlights[0].text, "John laughed");
  EXPECT_EQ(output.overview, "with John");
  EXPECT_EQ(output.sections[0].heading, "John");
  EXPECT_EQ(output.sections[0].bullets[0].text, "John said");
  EXPECT_EQ(output.sections[0].bullets[0].sub, std::vector<std::string>{"to John"});
}

// Adds a metric sink that keeps its payloads in memory. `payloads` is declared before the sink
// whose callback fills it.
struct LineEdits : FinishingFixture {
  std::vector<std::string> payloads;
  // The callback ignores its first argument, so the tests look for the event's name in the payload
  // text. The payload is a view and is copied to outlast the call.
  cloud::MetricSink sink{"cpu_only", [this](std::string_view, std::string_view payload) {
                           payloads.emplace_back(payload);
                           return true;
                         }};
  engine::Dictionary dictionary;

  // cloud_note inserts its lines in order, so the smallest id is the microphone line at offset 0.
  std::int64_t first_line(std::int64_t note) {
    return value<std::int64_t>(
        fmt::format("SELECT MIN(id) FROM segments WHERE note_id = {}", note));
  }
};

TEST_F(LineEdits, StoresTheTrimmedTextAndReportsTheEdit) {
  const auto note = cloud_note(2);
  {
    // The inner block gives the lock back before first_line and learn_from_line_edit use the
    // store.
    auto locked = store->lock();
    ASSERT_TRUE(
        locked.db().execute("UPDATE notes SET engine = 'whisper-small' WHERE id = ?1", note));
  }
  const auto line = first_line(note);
  // Apart from the outer white space only "launch" to "Launch" differs, a change of case, so the
  // proposal is the bare word and not a pair.
  auto proposal = learn_from_line_edit(*store, sink, line,
                                       "  we talked about the Launch plan today \n", dictionary);
  ASSERT_TRUE(proposal) << proposal.error().message;
  EXPECT_EQ(*proposal, "Launch");
  // The correction is read back from clean_text, without the blanks in front or the line break
  // behind.
  EXPECT_EQ(value<std::string>(fmt::format("SELECT clean_text FROM segments WHERE id = {}", line)),
            "we talked about the Launch plan today");
  EXPECT_EQ(value<std::int64_t>(fmt::format("SELECT line_edits FROM notes WHERE id = {}", note)),
            1);
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_NE(payloads[0].find("transcript_edit"), std::string::npos) << payloads[0];
  EXPECT_NE(payloads[0].find("whisper-small"), std::string::npos) << payloads[0];

  // The same text again with white space around it: stored trimmed, nothing to propose.
  proposal = learn_from_line_edit(*store, sink, line, " we talked about the Launch plan today ",
                                  dictionary);
  // This edit is compared with the corrected line, not with the one first recorded; otherwise
  // "Launch" would be proposed again.
  ASSERT_TRUE(proposal);
  EXPECT_EQ(*proposal, std::nullopt);

  // A line that does not exist is the store's error, and nothing is reported.
  proposal = learn_from_line_edit(*store, sink, 987654, "x", dictionary);
  ASSERT_FALSE(proposal);
  EXPECT_EQ(proposal.error().message, "Query returned no rows");
  // Two payloads after three calls: the first edit and the repeat were each reported, even though
  // the repeat changed nothing, and the failed call added none.
  EXPECT_EQ(payloads.size(), 2u);
}

// The row keeps a name the code does not know, and the edit must still succeed and be reported,
// under the fallback engine.
TEST_F(LineEdits, AnEngineNameThatDoesNotParseCountsAsParakeet) {
  const auto note = cloud_note(1);
  {
    auto locked = store->lock();
    ASSERT_TRUE(
        locked.db().execute("UPDATE notes SET engine = 'whisper-large' WHERE id = ?1", note));
  }
  // Words are only removed here, which proposes nothing, but the edit still counts and sends its
  // one payload.
  ASSERT_TRUE(learn_from_line_edit(*store, sink, first_line(note), "we talked", dictionary));
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_NE(payloads[0].find("parakeet"), std::string::npos) << payloads[0];
}

} // namespace
} // namespace tessaly::finishing
