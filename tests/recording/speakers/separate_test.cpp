// The speaker pass over a real notes file with designed diarizations: which voice each line
// takes, the voice check, the numbering after earlier recordings, the audio file, its failures
// and what a failed or a repeated pass leaves of the user's names.
#include "src/recording/speakers/separate.h"

#include "src/recording/base/speaker_pass.h"
#include "src/store/notes/delete.h"
#include "src/store/notes/notes.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace tessaly::recording {
namespace {

using store::CallPerson;
using store::CallSpan;
using tessaly::testing::LogCapture;
using tessaly::testing::TempDir;

struct Line {
  const char *stream;
  std::int64_t start_ms, end_ms;
  const char *text = "";
};

struct PassFixture {
  TempDir dir;
  std::shared_ptr<store::NotesStore> store =
      std::make_shared<store::NotesStore>(*store::open_in_memory_notes_db());
  std::int64_t note_id = 0;
  std::filesystem::path audio = dir / "them.pcm";
  std::size_t samples_seen = 0;
  // Start of the buffer given to the diarizer, kept to turn a stretch's address back into a sample
  // index. It is meaningful while that pass runs.
  const float *samples_base = nullptr;
  std::vector<std::pair<std::size_t, std::size_t>> fingerprinted; // (first sample, count)

  PassFixture() {
    EXPECT_TRUE(store::open_notes_file(*store, (dir / "notes.db").string()));
    auto locked = store->lock();
    note_id = *store::insert_note(locked.db(), "Call", 1'700'000'000'000);
  }

  std::vector<std::int64_t> add(const std::vector<Line> &lines) {
    auto locked = store->lock();
    std::vector<std::int64_t> ids;
    for (const auto &line : lines)
      ids.push_back(*store::insert_segment(locked.db(), note_id, line.stream, line.start_ms,
                                           line.end_ms, line.text, 1.0f));
    return ids;
  }

  void write_audio_ms(std::int64_t ms) {
    // 16 samples per millisecond at two bytes each make 32 bytes, so 2,000 ms are 64,000 bytes of
    // silence. The designed turns decide the outcome, not the sound.
    tessaly::testing::write_file(audio, std::string(static_cast<std::size_t>(ms) * 32, '\0'));
  }

  // A diarize operation that gives `turns` and `centroids`; the fingerprint of a stretch is
  // `voices` at the stretch's first sample, or an error where none is set.
  Diarize diarize(std::vector<SpeakerTurn> turns, std::vector<VoiceEmbedding> centroids = {},
                  std::map<std::size_t, VoiceEmbedding> voices = {}) {
    return [this, turns, centroids,
            voices](std::span<const float> samples) -> Result<Diarization, std::string> {
      samples_seen = samples.size();
      samples_base = samples.data();
      return Diarization{.turns = turns,
                         .centroids = centroids,
                         .fingerprint = [this, voices](std::span<const float> stretch)
                             -> Result<VoiceEmbedding, std::string> {
                           // The stretch has to be a view into the same buffer, since the index is
                           // a difference of addresses: a stretch 10,000 ms into the file starts
                           // at sample 160,000.
                           const auto first =
                               static_cast<std::size_t>(stretch.data() - samples_base);
                           // Noted before the lookup, so a fingerprint that fails is still seen as
                           // having been asked for.
                           fingerprinted.emplace_back(first, stretch.size());
                           const auto found = voices.find(first);
                           if (found == voices.end())
                             return tl::unexpected(std::string("too little audio"));
                           return found->second;
                         }};
    };
  }

  // Builds the separation and calls it at once, so its error reaches the test directly.
  // audio_start_ms is the note time of the file's first sample; turns are in file time and lines
  // in note time.
  Result<void, std::string> run(Diarize diarize, std::int64_t audio_start_ms = 0,
                                std::vector<CallPerson> people = {},
                                std::vector<CallSpan> spans = {}) {
    return make_speaker_separation(store, note_id, std::move(diarize), std::move(people),
                                   std::move(spans))(audio, audio_start_ms);
  }

  // Takes the store's lock itself, so the tests let go of their own lock before they call this,
  // speakers() or labels().
  std::vector<store::NoteSegment> lines() {
    auto locked = store->lock();
    return (*store::load_note(locked.db(), note_id))->segments;
  }

  std::vector<std::optional<std::int64_t>> speakers() {
    std::vector<std::optional<std::int64_t>> out;
    for (const auto &line : lines())
      out.push_back(line.speaker);
    return out;
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto &line : lines())
      out.push_back(store::speaker_label(line.stream, line.speaker, line.name));
    return out;
  }

  // Sets up what earlier passes and the user left behind. The lines get their speakers before the
  // names are written, because a name that another speaker already has merges the two.
  void assign(std::vector<store::LineAssignment> pairs,
              std::vector<store::SpeakerName> names = {}) {
    auto locked = store->lock();
    ASSERT_TRUE(store::update_segment_speakers(locked.db(), note_id, pairs));
    ASSERT_TRUE(store::rename_speakers(locked.db(), note_id, names));
  }
};

using Speakers = std::vector<std::optional<std::int64_t>>;

// Two anchor lines, one per voice, come first: voice 0 is speaker 1 and voice 1 speaker 2, so the
// number a later line gets says which voice it took. Lines are short enough to skip the voice
// check.
TEST(SpeakerSeparation, EachLineTakesTheVoiceItsEvidenceGives) {
  struct Case {
    const char *name;
    std::vector<SpeakerTurn> turns;
    std::vector<Line> lines;
    Speakers expected; // of the lines after the anchors
  };
  const Case cases[] = {
      {"overlaps are added up per voice",
       {{10'000, 10'600, 0}, {10'600, 11'500, 1}, {11'500, 12'000, 0}},
       {{"system", 10'000, 12'000}},
       {1}},
      {"equal overlaps go to the voice met later",
       {{10'000, 11'000, 0}, {11'000, 12'000, 1}},
       {{"system", 10'000, 12'000}},
       {2}},
      {"a turn that only touches the line is the nearest one, at 0 ms",
       {{11'500, 12'000, 0}, {9'000, 10'000, 1}},
       {{"system", 10'000, 11'000}},
       {2}},
      {"a turn 3000 ms away still counts",
       {{14'000, 15'000, 1}},
       {{"system", 10'000, 11'000}},
       {2}},
      {"equal distances go to the earlier turn",
       {{8'000, 9'000, 1}, {12'000, 13'000, 0}},
       {{"system", 10'000, 11'000}},
       {2}},
      {"a turn 3001 ms away does not count: the nearest assigned line gives the voice",
       {{14'001, 15'000, 0}},
       {{"system", 10'000, 11'000}},
       {2}},
      {"lines filled from neighbours are never sources, and a tie goes to the earlier line",
       {{5'500, 6'500, 1}, {14'500, 15'500, 0}},
       {{"system", 5'500, 6'500},
        {"system", 10'000, 11'000},
        {"system", 10'500, 11'000},
        {"system", 14'500, 15'500}},
       {2, 2, 1, 1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PassFixture f;
    f.write_audio_ms(16'000);
    std::vector<Line> lines{{"system", 0, 1'000}, {"system", 1'000, 2'000}};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    f.add(lines);
    std::vector<SpeakerTurn> turns{{0, 1'000, 0}, {1'000, 2'000, 1}};
    turns.insert(turns.end(), c.turns.begin(), c.turns.end());
    // Neither centroids nor fingerprints are given, so the lines of 2,000 ms keep the voice of
    // their turns as well.
    ASSERT_TRUE(f.run(f.diarize(turns)));
    Speakers expected{1, 2};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(f.speakers(), expected);
  }
}

// Centroids are unit vectors along the first two axes, so a unit voice vector's first two
// elements are its similarities to voices 0 and 1.
VoiceEmbedding voice(float to_0, float to_1) {
  // The third element brings the length to 1 without adding likeness to either centroid: for 0.60
  // and 0.66 it is the root of 1 - 0.36 - 0.4356, about 0.45. The squares of the two arguments
  // must not add up to more than 1, or the root is not a number.
  return {to_0, to_1, std::sqrt(1.0f - to_0 * to_0 - to_1 * to_1)};
}

TEST(SpeakerSeparation, TheVoiceCheckMovesALineOnlyOnClearEvidence) {
  struct Case {
    const char *name;
    std::int64_t length_ms;
    std::vector<VoiceEmbedding> centroids;
    std::optional<VoiceEmbedding> voice; // none: the fingerprint fails
    std::int64_t expected;
    bool fingerprinted;
  };
  const std::vector<VoiceEmbedding> two{{1, 0, 0}, {0, 1, 0}};
  const Case cases[] = {
      {"0.62 to another voice against 0.60 to its own falls short of the margin", 2'000, two,
       voice(0.60f, 0.62f), 1, true},
      {"0.66 against 0.60 moves it", 2'000, two, voice(0.60f, 0.66f), 2, true},
      {"0.49 against 0.30 is below the minimum", 2'000, two, voice(0.30f, 0.49f), 1, true},
      {"a line of exactly 1500 ms is checked", 1'500, two, voice(0.0f, 0.9f), 2, true},
      {"a line of 1499 ms is not", 1'499, two, voice(0.0f, 0.9f), 1, false},
      {"with one voice there is nothing to check", 2'000, {{1, 0, 0}}, voice(0.0f, 0.9f), 1, false},
      {"a failed fingerprint keeps the voice", 2'000, two, std::nullopt, 1, true},
  };
  const std::int64_t start = 60'000; // the file's first sample, in note time
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PassFixture f;
    LogCapture log;
    f.write_audio_ms(20'000);
    // The first two lines last 1,000 ms, too short for the check, and fix the numbers of both
    // voices. The third is the one under test: it starts at 70,000 ms in the note, which is 10,000
    // ms into the file.
    const auto ids = f.add({{"system", start, start + 1'000},
                            {"system", start + 1'000, start + 2'000},
                            {"system", start + 10'000, start + 10'000 + c.length_ms}});
    std::map<std::size_t, VoiceEmbedding> voices;
    if (c.voice) voices[10'000 * 16] = *c.voice;
    ASSERT_TRUE(f.run(
        f.diarize({{0, 1'000, 0}, {1'000, 2'000, 1}, {10'000, 12'000, 0}}, c.centroids, voices),
        start));
    EXPECT_EQ(f.speakers(), (Speakers{1, 2, c.expected}));
    using Stretch = std::pair<std::size_t, std::size_t>;
    // The fingerprint is taken over the whole line and nothing around it: 2,000 ms give 32,000
    // samples and 1,500 ms give 24,000.
    const std::vector<Stretch> expected_stretches =
        c.fingerprinted ? std::vector<Stretch>{{10'000 * 16, c.length_ms * 16}}
                        : std::vector<Stretch>{};
    EXPECT_EQ(f.fingerprinted, expected_stretches);
    // One log entry is due when a fingerprint was tried and failed; a line that was not checked is
    // passed over silently.
    EXPECT_EQ(log.count("notes: no voice for line"), c.voice || !c.fingerprinted ? 0u : 1u);
    if (!c.voice && c.fingerprinted) {
      EXPECT_TRUE(
          log.contains(fmt::format("notes: no voice for line {}: too little audio", ids[2])));
    }
  }
}

// Numbers follow the order in which the lines meet the voices, not the cluster index. After
// speakers 1 to 3, the line at 31 s lies under cluster 1 and makes it 4, the next makes cluster 0
// number 5, and the last returns to 4. After the merge the highest number in use is 2, so the new
// voices start at 3. Microphone lines get no speaker, even under a turn.
TEST(SpeakerSeparation, NewVoicesAreNumberedAfterTheSpeakersOfEarlierLines) {
  struct Case {
    const char *name;
    bool merge_3_into_1;
    Speakers expected;
  };
  const Case cases[] = {
      {"earlier lines carry 1 to 3", false, {1, 2, 3, std::nullopt, std::nullopt, 4, 5, 4}},
      {"a merge left 1 and 2", true, {1, 2, 1, std::nullopt, std::nullopt, 3, 4, 3}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PassFixture f;
    const std::int64_t start = 30'000;
    f.write_audio_ms(10'000);
    const auto ids = f.add({{"system", 0, 1'000},
                            {"system", 1'000, 2'000},
                            {"system", 2'000, 3'000},
                            {"mic", 3'000, 4'000},
                            {"mic", start, start + 1'000}, // this recording's, under a turn
                            {"system", start + 1'000, start + 2'000},
                            {"system", start + 2'000, start + 3'000},
                            {"system", start + 3'000, start + 4'000}});
    f.assign({{ids[0], 1}, {ids[1], 2}, {ids[2], 3}}, {{1, "Ann"}});
    // Speaker 1 is already called Ann, so giving speaker 3 that name moves its line to speaker 1
    // and frees the number 3.
    if (c.merge_3_into_1) f.assign({}, {{3, "Ann"}});
    // Left in file time, these turns would lie over the earlier lines.
    ASSERT_TRUE(f.run(f.diarize({{0, 2'000, 1}, {2'000, 3'000, 0}, {3'000, 4'000, 1}}), start));
    EXPECT_EQ(f.speakers(), c.expected);
  }
}

TEST(SpeakerSeparation, ReadsTheFileAsLittleEndianSamplesAndDropsAnOddLastByte) {
  PassFixture f;
  f.add({{"system", 0, 1'000}});
  // 70,001 bytes: the samples run over the first 64 KiB read; the last byte has no partner.
  std::string bytes;
  for (int i = 0; i < 35'000; ++i) {
    // Odd samples are negative and values past 16 bits wrap, which puts telling values around the
    // read boundary. 64 KiB hold 32,768 samples, so index 32,768 opens the second read; its value
    // wraps to -32,768. At index 34,999, -34,999 + 65,536 gives 30,537.
    const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(i % 2 ? -i : i));
    // The low byte goes first by arithmetic, so the file is the same whatever the byte order of
    // the machine running the test.
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
  }
  bytes.push_back('\x7F');
  tessaly::testing::write_file(f.audio, bytes);
  std::vector<float> seen;
  ASSERT_TRUE(f.run([&](std::span<const float> samples) -> Result<Diarization, std::string> {
    // The samples are copied because the span is lent for the duration of the call.
    seen.assign(samples.begin(), samples.end());
    return Diarization{};
  }));
  ASSERT_EQ(seen.size(), 35'000u);
  EXPECT_EQ(seen[2], 2.0f / 32768.0f);
  EXPECT_EQ(seen[32'767], -32'767.0f / 32768.0f);
  EXPECT_EQ(seen[32'768], -1.0f);                // 0x8000, the first sample of the second read
  EXPECT_EQ(seen[34'999], 30'537.0f / 32768.0f); // -34999 wrapped
}

TEST(SpeakerSeparation, ADiarizationWithoutTurnsWritesNothingAndSucceeds) {
  PassFixture f;
  f.write_audio_ms(5'000);
  f.add({{"system", 0, 1'000}, {"system", 2'000, 3'000}});
  // Centroids and a person shown speaking for the whole 3,000 ms are given on purpose: without
  // turns there is no voice to number, so neither may lead to a name or a suggestion.
  ASSERT_TRUE(f.run(f.diarize({}, {{1, 0}, {0, 1}}), 0, {{"Dana", false}}, {{"Dana", 0, 3'000}}));
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"Them", "Them"}));
  auto locked = f.store->lock();
  EXPECT_EQ(*locked.db().query_value<std::int64_t>("SELECT COUNT(*) FROM speakers"), 0);
  EXPECT_EQ(*locked.db().query_value<std::int64_t>("SELECT COUNT(*) FROM speaker_suggestions"), 0);
}

TEST(SpeakerSeparation, FailuresBeforeWritingEndThePassWithTheirText) {
  struct Case {
    const char *name;
    bool audio;
    bool delete_note;
    const char *diarize_error; // empty: diarizes
    const char *error;
  };
  const Case cases[] = {
      {"no audio file", false, false, "", "them.pcm"},
      {"the diarizer fails", true, false, "models missing", "models missing"},
      {"the note was deleted meanwhile", true, true, "", "the note is gone"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PassFixture f;
    if (c.audio) f.write_audio_ms(2'000);
    f.add({{"system", 0, 1'000}});
    if (c.delete_note) {
      auto locked = f.store->lock();
      ASSERT_TRUE(store::delete_note_rows(locked.db(), f.note_id, false));
    }
    auto diarize = f.diarize({{0, 1'000, 0}});
    if (*c.diarize_error)
      diarize = [&](std::span<const float>) -> Result<Diarization, std::string> {
        return tl::unexpected(std::string(c.diarize_error));
      };
    const auto done = f.run(std::move(diarize));
    ASSERT_FALSE(done);
    // A part of the message is looked for, since the text around it, such as the folder in the
    // missing file's path, differs between runs.
    EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
    // labels() reads the note without checking that it exists, so it cannot be called once the
    // note has been deleted.
    if (!c.delete_note) {
      EXPECT_EQ(f.labels(), std::vector<std::string>{"Them"});
    }
  }
}

// The writes of a pass stand or fall together, so the log's "lines stay Them" is what the user
// sees after a failed write of the names.
TEST(SpeakerSeparation, AFailedWriteOfTheNamesLeavesTheLinesThem) {
  PassFixture f;
  LogCapture log;
  f.write_audio_ms(10'000);
  f.add({{"system", 0, 4'000}, {"system", 4'000, 8'000}});
  {
    auto locked = f.store->lock();
    // The trigger refuses new rows in speakers alone, so the update of the lines can succeed
    // before the names fail. That the lines still read "Them" afterwards shows the update being
    // undone. Dana is shown through the whole first turn, so there is a name to write.
    ASSERT_TRUE(locked.db().exec("CREATE TRIGGER full BEFORE INSERT ON speakers "
                                 "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
  }
  SpeakerPassJob job{.note_id = f.note_id, .offset_ms = 0, .them_audio_path = f.audio};
  job.separate =
      make_speaker_separation(f.store, f.note_id, f.diarize({{0, 4'000, 0}, {4'000, 8'000, 1}}),
                              {{"Dana", false}}, {{"Dana", 0, 4'000}});
  // Goes through the job instead of f.run(), because the log entry and the removal of the audio
  // file belong to run_speaker_pass, also when the separation fails.
  run_speaker_pass(std::move(job));
  EXPECT_TRUE(log.contains("notes: speaker separation failed, lines stay Them: "
                           "database or disk is full"))
      << log.all();
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"Them", "Them"}));
  EXPECT_FALSE(std::filesystem::exists(f.audio));
}

// A line of this recording whose speaker the user has named (a pass over the same audio again)
// keeps its speaker and its name; the new voices are numbered after it, so no name heard in the
// call lands on the user's speaker.
TEST(SpeakerSeparation, ASpeakerTheUserNamedKeepsItsLinesAndItsName) {
  PassFixture f;
  f.write_audio_ms(20'000);
  const auto ids =
      f.add({{"system", 0, 1'000}, {"system", 1'000, 2'000}, {"system", 5'000, 6'000}});
  f.assign({{ids[0], 1}}, {{1, "Dana"}});
  ASSERT_TRUE(f.run(f.diarize({{0, 2'000, 0}, {5'000, 6'000, 1}}), 0,
                    {{"Eve", false}, {"Finn", false}},
                    {{"Eve", 0, 2'000}, {"Finn", 5'000, 6'000}}));
  EXPECT_EQ(f.speakers(), (Speakers{1, 2, 3}));
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"Dana", "Eve", "Finn"}));
}

} // namespace
} // namespace tessaly::recording
