// Naming a pass's new speakers: the heard, leftover and mentioned evidence, its precedence, and
// the user's own name kept off the other side's voices.
#include "src/recording/speakers/naming.h"

#include "src/store/notes/notes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly::recording {
namespace {

using store::CallPerson;
using store::CallSpan;
using store::LineAssignment;
using store::NoteSegment;
using store::SpeakerName;
using Names = std::vector<std::pair<std::int64_t, std::string>>;

// One second in milliseconds, the unit of the times below: 40 * s is 40,000 ms.
constexpr std::int64_t s = 1'000;

// Orders the pairs by speaker number, so the expected lists do not depend on the order in which
// name_speakers reports them.
Names sorted(const std::vector<SpeakerName> &list) {
  Names out;
  for (const auto &entry : list)
    out.emplace_back(entry.idx, entry.name);
  std::sort(out.begin(), out.end());
  return out;
}

// The leader needs at least twice the runner-up's credit and at least 60 % of the voice's talk. 40
// s of 55 s is 73 % and four times 10 s, so Ann wins. 40 s of 65 s is still 62 %, but less than
// twice 25 s. 30 s of 50 s meets both limits exactly, and 40 s of 70 s is 57 %, too little even
// without a rival.
TEST(SpeakerNaming, ALeadingCreditNamesAVoiceOnlyWhenItClearlyLeads) {
  struct Case {
    const char *name;
    std::int64_t total_ms;
    std::vector<std::pair<std::string, std::int64_t>> credit;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"40 s against 10 s of 55 s", 55 * s, {{"Ann", 40 * s}, {"Bea", 10 * s}}, "Ann"},
      {"40 s against 25 s is not twice as much",
       65 * s,
       {{"Ann", 40 * s}, {"Bea", 25 * s}},
       std::nullopt},
      {"exactly twice and exactly 60 %", 50 * s, {{"Bea", 15 * s}, {"Ann", 30 * s}}, "Ann"},
      {"alone but under 60 % of the talk", 70 * s, {{"Ann", 40 * s}}, std::nullopt},
      {"no credit", 10 * s, {}, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ClusterCredit record{.total_ms = c.total_ms};
    for (const auto &[name, ms] : c.credit)
      record.credit[name] = ms;
    EXPECT_EQ(pick_cluster_name(record), c.expected);
  }
}

struct NamingFixture {
  db::Connection db = *store::open_in_memory_notes_db();
  std::vector<SpeakerTurn> turns;
  std::vector<std::size_t> order;
  std::vector<std::int64_t> numbers;
  std::vector<CallPerson> people;
  std::vector<CallSpan> spans;
  std::vector<NoteSegment> lines;
  std::vector<LineAssignment> pairs;

  // One voice per entry of `clusters`, numbered from base + 1 in that order.
  void voices(std::int64_t base, std::vector<std::size_t> clusters) {
    order = std::move(clusters);
    for (std::size_t p = 0; p < order.size(); ++p)
      numbers.push_back(base + static_cast<std::int64_t>(p) + 1);
  }

  SpeakerNaming run() {
    auto named =
        name_speakers(NamingInputs{turns, order, numbers, people, spans, lines, pairs}, db);
    // A failure is recorded with its text and an empty result returned, so the caller's
    // comparisons still run without reading a missing value.
    EXPECT_TRUE(named) << named.error();
    return named ? *named : SpeakerNaming{};
  }
};

// The credit is traced per turn. With Sam as the user, Ann has 20 s of 50 s, or 40 %, too little
// for a name. Where Ann and Bea overlap from 5 s to 20 s, that stretch leaves the total as well as
// the credit: Ann has 5 s of 5 s and is named, while against the full 20 s she would have 25 %. In
// the last case the voice without a number has 30 s of Ann against 20 s, so the numbered one may
// not use her name.
TEST(SpeakerNaming, HeardNamesComeFromWhoWasShownSpeakingAlone) {
  struct Case {
    const char *name;
    std::vector<SpeakerTurn> turns;
    std::vector<CallSpan> spans;
    std::vector<std::size_t> taken; // clusters some line took
    Names expected;
  };
  const Case cases[] = {
      {"40 s of Ann against 10 s of Bea",
       {{0, 30 * s, 0}, {30 * s, 55 * s, 0}},
       {{"Ann", 0, 40 * s}, {"Bea", 40 * s, 50 * s}},
       {0},
       {{1, "Ann"}}},
      {"the user's own time counts as talk, never as a name",
       {{0, 50 * s, 0}},
       {{"Sam", 0, 30 * s}, {"Ann", 30 * s, 50 * s}},
       {0},
       {}},
      {"people talking over each other count for nothing",
       {{0, 20 * s, 0}},
       {{"Ann", 0, 20 * s}, {"Bea", 5 * s, 20 * s}},
       {0},
       {{1, "Ann"}}},
      {"two voices claiming one name: the larger credit keeps it",
       {{0, 30 * s, 0}, {40 * s, 60 * s, 1}},
       {{"Ann", 0, 30 * s}, {"Ann", 40 * s, 60 * s}},
       {0, 1},
       {{1, "Ann"}}},
      {"equal credit: neither keeps it",
       {{0, 30 * s, 0}, {40 * s, 70 * s, 1}},
       {{"Ann", 0, 30 * s}, {"Ann", 40 * s, 70 * s}},
       {0, 1},
       {}},
      {"a voice no line took still withdraws the name",
       {{0, 30 * s, 0}, {40 * s, 60 * s, 1}},
       {{"Ann", 0, 30 * s}, {"Ann", 40 * s, 60 * s}},
       {1},
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NamingFixture f;
    f.turns = c.turns;
    // Two people shown only outside every turn keep the leftover rule out of these cases.
    f.spans = c.spans;
    // The leftover rule needs exactly one person without a voice, and these are two. They speak
    // from 90 s on, after the last turn of these cases has ended at 70 s, so they add no credit.
    f.spans.insert(f.spans.end(), {{"Cy", 90 * s, 91 * s}, {"Di", 92 * s, 93 * s}});
    f.people = {{"Ann", false}, {"Bea", false}, {"Sam", true}};
    f.voices(0, c.taken);
    const auto named = f.run();
    EXPECT_EQ(sorted(named.names), c.expected);
    EXPECT_TRUE(named.suggestions.empty());
  }
}

TEST(SpeakerNaming, TheOneVoiceLeftTakesTheOnePersonLeft) {
  struct Case {
    const char *name;
    std::size_t voices;
    std::vector<CallSpan> unmatched; // shown speaking outside every turn
    Names expected;
  };
  const Case cases[] = {
      {"one voice and one person left",
       3,
       {{"Cy", 90 * s, 91 * s}},
       {{1, "Ann"}, {2, "Bea"}, {3, "Cy"}}},
      {"two voices left", 4, {{"Cy", 90 * s, 91 * s}}, {{1, "Ann"}, {2, "Bea"}}},
      {"two people left",
       3,
       {{"Cy", 90 * s, 91 * s}, {"Di", 92 * s, 93 * s}},
       {{1, "Ann"}, {2, "Bea"}}},
      {"the user is never left over", 3, {{"Sam", 90 * s, 91 * s}}, {{1, "Ann"}, {2, "Bea"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NamingFixture f;
    // There are four voices in the turns in each case, but c.voices says how many of them got a
    // number. With three, cluster 3 has talk and no number and does not count as a voice left, so
    // speaker 3 is the single one and can take Cy.
    f.turns = {{0, 10 * s, 0}, {10 * s, 20 * s, 1}, {20 * s, 30 * s, 2}, {30 * s, 40 * s, 3}};
    f.spans = {{"Ann", 0, 10 * s}, {"Bea", 10 * s, 20 * s}};
    f.spans.insert(f.spans.end(), c.unmatched.begin(), c.unmatched.end());
    // Ann, Bea, Cy and Di are not listed here, so the person left over is found from the spans;
    // the list serves to mark Sam as the user.
    f.people = {{"Sam", true}};
    std::vector<std::size_t> clusters;
    for (std::size_t i = 0; i < c.voices; ++i)
      clusters.push_back(i);
    f.voices(0, clusters);
    EXPECT_EQ(sorted(f.run().names), c.expected);
  }
}

NoteSegment line(std::int64_t id, const char *stream, std::string text,
                 std::optional<std::int64_t> speaker = {}, std::optional<std::string> name = {}) {
  return NoteSegment{.id = id,
                     .stream = stream,
                     .start_ms = id * s,
                     .end_ms = id * s + 900,
                     .text = std::move(text),
                     .speaker = speaker,
                     .name = std::move(name)};
}

// The user thanks someone by name and a new voice answers: that voice is offered the name.
TEST(SpeakerNaming, AMentionJustBeforeANewVoiceIsOfferedAsASuggestion) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<CallPerson> people;
    bool dana_in_note;
    Names expected;
  };
  const Case cases[] = {
      {"a participant thanked by name", "Thanks, Dana.", {{"Dana", false}}, false, {{5, "Dana"}}},
      {"the name with a letter after it", "Thanks to Danas team.", {{"Dana", false}}, false, {}},
      {"the name in other letters", "Thanks, dana.", {{"Dana", false}}, false, {}},
      {"not a participant", "Thanks, Dana.", {{"Eve", false}}, false, {}},
      {"without participants, a name ever given to a speaker",
       "Thanks, Dana.",
       {},
       false,
       {{5, "Dana"}}},
      {"a name this note already has", "Thanks, Dana.", {{"Dana", false}}, true, {}},
      {"the user's own name", "Over to me, Dana.", {{"Dana", true}}, false, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    NamingFixture f;
    // Another note named a speaker Dana: the names of every note stand in for participants.
    const auto other = *store::insert_note(f.db, "Earlier", 1);
    ASSERT_TRUE(
        f.db.execute("INSERT INTO speakers (note_id, idx, name) VALUES (?1, 1, 'Dana')", other));
    f.people = c.people;
    f.turns = {{11 * s, 12 * s, 0}};
    f.voices(4, {0});
    f.lines = {line(1, "system", "Earlier talk.", 1, c.dana_in_note ? "Dana" : "Ann"),
               line(10, "mic", c.text), line(11, "system", "Hello all.")};
    f.pairs = {{11, 5}};
    const auto named = f.run();
    EXPECT_EQ(sorted(named.suggestions), c.expected);
    EXPECT_TRUE(named.names.empty());
  }
}

TEST(SpeakerNaming, TheFirstUsableMentionOfAVoiceWins) {
  NamingFixture f;
  f.people = {{"Ann", false}, {"Bea", false}, {"Cy", false}};
  f.turns = {{0, 10 * s, 0}, {20 * s, 30 * s, 1}, {40 * s, 50 * s, 2}};
  f.spans = {{"Ann", 0, 10 * s}};
  f.voices(0, {0, 1, 2});
  f.lines = {line(1, "system", "Hello, Ann here."),
             line(2, "system", "I am done, Bea."),
             line(3, "system", "One more thing."),
             line(4, "mic", "Thanks Ann."),
             line(5, "system", "Hi."),
             line(6, "mic", "And Bea, then Cy?"),
             line(7, "system", "Bea here.")};
  f.pairs = {{1, 1}, {2, 2}, {3, 2}, {5, 3}, {7, 3}};
  const auto named = f.run();
  EXPECT_EQ(sorted(named.names), (Names{{1, "Ann"}}));
  // Line 2's Bea is followed by the same voice; Ann is heard already; of line 6's two names
  // the first in the participants' order is offered.
  EXPECT_EQ(sorted(named.suggestions), (Names{{3, "Bea"}}));
}

} // namespace
} // namespace tessaly::recording
