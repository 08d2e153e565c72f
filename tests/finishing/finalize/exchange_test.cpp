// The finalize body on the wire, the reading of `Generated`, and the cutting into parts.
#include "src/finishing/finalize/exchange.h"
#include "src/finishing/finalize/parts.h"

#include <gtest/gtest.h>

namespace tessaly::finishing {
namespace {

using store::NoteSegment;

// Writes one part twice with opposite fields filled. The segments and bookmarks are written even
// when empty, while thoughts and to-dos are left out when they hold nothing, and the language
// comes last both times.
TEST(FinalizeBody, KeepsKeyOrderAndLeavesOutEmptyExtras) {
  // Negative times go out unchanged, and a bookmark without a label is written with null instead
  // of losing the key.
  FinalizePart part{
      .lines = {PartLine{
          .speaker = "You", .stream = "mic", .text = "say \"hi\"", .start_ms = -5, .end_ms = 900}},
      .bookmarks = {{.at_ms = -1, .label = std::nullopt}, {.at_ms = 3, .label = "x"}},
      .thoughts = std::nullopt,
      .todos = {},
      .language = "de"};
  EXPECT_EQ(write_finalize_part(part),
            R"({"segments":[{"stream":"mic","start_ms":-5,"end_ms":900,"text":"say \"hi\"",)"
            R"("speaker":"You"}],"bookmarks":[{"at_ms":-1,"label":null},{"at_ms":3,"label":"x"}],)"
            R"("language":"de"})");

  part.lines.clear();
  part.bookmarks.clear();
  part.thoughts = "mine";
  // An ordered object, so "id" stays ahead of "text" when the to-do is copied into the body.
  store::OrderedJson todo;
  todo["id"] = 7;
  todo["text"] = "Send deck";
  part.todos = {todo};
  EXPECT_EQ(write_finalize_part(part), R"({"segments":[],"bookmarks":[],"thoughts":"mine",)"
                                       R"("todos":[{"id":7,"text":"Send deck"}],"language":"de"})");
}

// The output members every reply here shares, without braces and without a model, so that a case
// can add or leave out what it is about.
constexpr std::string_view kOutputs =
    R"("title":"Plan","type":"other","summary":[],"decisions":[],"action_items":[],)"
    R"("open_questions":[],"highlights":[])";

// The doubled braces print the object's own braces around the two slots. `extra` has to bring its
// leading comma, or be empty.
std::string reply(std::string_view extra) {
  return fmt::format("{{{}{}}}", kOutputs, extra);
}

TEST(GeneratedReply, IsReadWholeOrNotAtAll) {
  struct Case {
    std::string body;
    bool readable;
  };
  // One bad entry refuses the whole reply. A suggestion needs its reason, while its time may be
  // null or absent; "due" and "done" may be missing but not null. The id 18446744073709551615
  // doesn't fit a signed 64-bit number. Blanks after the object are fine, any other character is
  // not.
  const std::vector<Case> cases = {
      {reply(R"(,"model":"m1")"), true},
      {reply(""), false},                            // no model
      {reply(R"(,"model":"m1","due":null)"), false}, // null is not a list
      {reply(R"(,"model":"m1","due":[{"id":1,"due":"2025-01-02","reason":"r","at_ms":null}])"),
       true},
      {reply(R"(,"model":"m1","due":[{"id":1,"reason":"r"}])"), false}, // no "due"
      {reply(R"(,"model":"m1","due":[{"id":1,"due":"d"}])"), false},    // no reason
      {reply(R"(,"model":"m1","done":[[4,"r"]])"), true},               // array, no time
      {reply(R"(,"model":"m1","done":[[4]])"), false},                  // too short
      {reply(R"(,"model":"m1","done":[{"id":4,"reason":"r","x":1}])"), true},
      {reply(R"(,"model":"m1","done":[{"id":18446744073709551615,"reason":"r"}])"), false},
      {reply(R"(,"model":"m1","model":"m2")"), false}, // named twice
      {reply(R"(,"model":"m1")") + "  \n", true},
      {reply(R"(,"model":"m1")") + "x", false},
      {R"([1,2])", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(read_generated(c.body).has_value(), c.readable) << c.body;

  // Mixes the two forms in one reply: "due" by position with its time, "done" by key without one,
  // which is read as nullopt.
  auto read = read_generated(reply(
      R"(,"model":"m1","due":[[2,"2025-03-07","said so",1200]],"done":[{"id":4,"reason":"r"}])"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->model, "m1");
  EXPECT_EQ(read->output.title, "Plan");
  EXPECT_EQ(read->due, (std::vector<Due>{{2, "2025-03-07", "said so", 1200}}));
  EXPECT_EQ(read->done, (std::vector<Done>{{4, "r", std::nullopt}}));
}

TEST(StatusLine, NamesTheReason) {
  EXPECT_EQ(cloud::api::status_text(401), "401 Unauthorized");
  EXPECT_EQ(cloud::api::status_text(502), "502 Bad Gateway");
  // A code without a known name gets a placeholder, so the text after the number is never blank.
  EXPECT_EQ(cloud::api::status_text(599), "599 <unknown status code>");
}

// The "system" stream is what makes the speaker "Them" in the parts checked below.
NoteSegment line_at(std::int64_t start, std::int64_t end) {
  return NoteSegment{
      .id = start, .stream = "system", .start_ms = start, .end_ms = end, .text = "t"};
}

TEST(TranscriptParts, AreEqualSpansOfAtMostAnHour) {
  struct Case {
    std::vector<NoteSegment> lines;
    std::vector<std::size_t> lines_per_part;
  };
  // A line belongs to the part it starts in. 3'660'000 ms is over an hour, so it is cut into two
  // spans of 1'830'000: the line starting at 1'829'999 falls in the first although it ends past
  // the cut, and the one at 1'830'000 opens the second. A start before zero counts to the first
  // part. 11'400'000 ms gives four spans of 2'850'000, and a line starting exactly at the end goes
  // into the last instead of a fifth.
  const std::vector<Case> cases = {
      {{line_at(0, 3'540'000)}, {1}},                                           // 59 min: one part
      {{line_at(1'829'999, 1'830'500), line_at(1'830'000, 3'660'000)}, {1, 1}}, // 61 min
      {{line_at(-10, 5), line_at(0, 11'400'000)}, {2}},           // 3 h 10: 4 parts, 1 formed
      {{line_at(0, 1), line_at(11'400'000, 11'400'000)}, {1, 1}}, // zero-length at the end
      {{}, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto parts = split_into_parts(cases[i].lines, {}, kPartMs);
    std::vector<std::size_t> sizes;
    for (const auto &part : parts)
      sizes.push_back(part.lines.size());
    EXPECT_EQ(sizes, cases[i].lines_per_part) << i;
  }
}

TEST(TranscriptParts, LeaveOutEmptyPartsAndTheirBookmarks) {
  // 150 minutes: three parts of 50; nothing starts in the middle one.
  std::vector<NoteSegment> lines = {line_at(0, 60'000), line_at(6'100'000, 9'000'000)};
  std::vector<store::Bookmark> marks = {{.at_ms = 10, .label = "a"},
                                        {.at_ms = 4'000'000, .label = "middle"},
                                        {.at_ms = 8'000'000, .label = "c"}};
  auto parts = split_into_parts(lines, marks, kPartMs);
  ASSERT_EQ(parts.size(), 2u);
  ASSERT_EQ(parts[0].bookmarks.size(), 1u);
  EXPECT_EQ(parts[0].bookmarks[0].label, "a");
  ASSERT_EQ(parts[1].bookmarks.size(), 1u);
  EXPECT_EQ(parts[1].bookmarks[0].label, "c");
  EXPECT_EQ(parts[1].lines[0].speaker, "Them");
}

} // namespace
} // namespace tessaly::finishing
