// Metric kinds to their analytics-event JSON, the edit statistics, and the delivery through the
// sink and the launch list.
#include "src/cloud/metrics/metric.h"
#include "src/cloud/metrics/metric_sink.h"
#include "src/cloud/perf/launch_metrics.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace tessaly::cloud {
namespace {

// An event's own props come first, in a fixed order, then the engine and the hardware class. The
// comparison is on the text, so a changed order or number format fails here.
TEST(MetricEvent, EveryKindAsCompactJson) {
  struct Case {
    Metric metric;
    std::string expected;
  };
  // The part that ends the expected texts, with the braces that close props and the event.
  const std::string tail = R"("engine":"parakeet","hardware_class":"cpu_only"}})";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // An optional without a value leaves its key out, as with battery_pct_per_hour, pages, status
  // and attempt. A double that is NaN or infinite keeps its key and goes as null. Whole doubles
  // keep their ".0", so a duration of 60 is written 60.0, while integer fields are written without
  // one.
  const std::vector<Case> cases = {
      {metric::NotesStream{MetricStream::System, 60000, 0.25, 800, 2100, 3},
       R"({"name":"notes_stream","props":{"stream":"system","audio_ms":60000,"rtf":0.25,)"
       R"("lag_avg_ms":800,"lag_max_ms":2100,"guard_dropped":3,)" +
           tail},
      // No audio: the ratio is not a number and goes as null.
      {metric::NotesStream{MetricStream::Mic, 0, nan, 0, 0, 0},
       R"({"name":"notes_stream","props":{"stream":"mic","audio_ms":0,"rtf":null,)"
       R"("lag_avg_ms":0,"lag_max_ms":0,"guard_dropped":0,)" +
           tail},
      {metric::Dictation{12, 340, 4200},
       R"({"name":"dictation","props":{"words":12,"latency_ms":340,"audio_ms":4200,)" + tail},
      {metric::NotesRecording{1800.5, 212.25, 9.5},
       R"({"name":"notes_recording","props":{"duration_s":1800.5,"peak_memory_mb":212.25,)"
       R"("battery_pct_per_hour":9.5,)" +
           tail},
      {metric::NotesRecording{60, inf, std::nullopt},
       R"({"name":"notes_recording","props":{"duration_s":60.0,"peak_memory_mb":null,)" + tail},
      {metric::Crash{}, R"({"name":"crash","props":{)" + tail},
      {metric::Panic{}, R"({"name":"panic","props":{)" + tail},
      {metric::Regenerate{}, R"({"name":"regenerate","props":{)" + tail},
      {metric::DictationCancel{}, R"({"name":"dictation_cancel","props":{)" + tail},
      {metric::PasteLast{}, R"({"name":"paste_last","props":{)" + tail},
      {metric::TranscriptEdit{2, 400, 0.5},
       R"({"name":"transcript_edit","props":{"words_changed":2,"note_words":400,)"
       R"("edits_per_100_words":0.5,)" +
           tail},
      {metric::DictationDone{3.5, 9, DictationMode::HandsFree, DictationResult::Copied},
       R"({"name":"dictation_done","props":{"duration_s":3.5,"words":9,"mode":"hands_free",)"
       R"("result":"copied",)" +
           tail},
      {metric::DictationDone{1, 2, DictationMode::Hold, DictationResult::Pasted},
       R"({"name":"dictation_done","props":{"duration_s":1.0,"words":2,"mode":"hold",)"
       R"("result":"pasted",)" +
           tail},
      {metric::NoteRecorded{95, 140, NoteSource::QuickNote, true},
       R"({"name":"note_recorded","props":{"duration_s":95.0,"words":140,)"
       R"("source":"quick_note","live_answers":true,)" +
           tail},
      {metric::NoteRecorded{95, 140, NoteSource::Meeting, false},
       R"({"name":"note_recorded","props":{"duration_s":95.0,"words":140,)"
       R"("source":"meeting","live_answers":false,)" +
           tail},
      {metric::KnowledgeAdded{KnowledgeFileType::Pdf, 12, 30000},
       R"({"name":"knowledge_added","props":{"file_type":"pdf","pages":12,"chars":30000,)" + tail},
      {metric::KnowledgeAdded{KnowledgeFileType::Md, std::nullopt, 18},
       R"({"name":"knowledge_added","props":{"file_type":"md","chars":18,)" + tail},
      {metric::KnowledgeAdded{KnowledgeFileType::Docx, std::nullopt, 1},
       R"({"name":"knowledge_added","props":{"file_type":"docx","chars":1,)" + tail},
      {metric::KnowledgeAdded{KnowledgeFileType::Txt, std::nullopt, 1},
       R"({"name":"knowledge_added","props":{"file_type":"txt","chars":1,)" + tail},
      {metric::AppError{MetricStage::Polish, 502, std::nullopt},
       R"({"name":"app_error","props":{"kind":"polish","status":502,)" + tail},
      {metric::AppError{MetricStage::StoreInMemory, 4, std::nullopt},
       R"({"name":"app_error","props":{"kind":"store_in_memory","status":4,)" + tail},
      {metric::AppError{MetricStage::VoiceSetup, std::nullopt, 3},
       R"({"name":"app_error","props":{"kind":"voice_setup","attempt":3,)" + tail},
      {metric::AppError{MetricStage::WorkerPanic, std::nullopt, std::nullopt},
       R"({"name":"app_error","props":{"kind":"worker_panic",)" + tail},
  };
  for (const auto &c : cases) {
    const AnalyticsEvent event = metric_to_analytics_event(c.metric, "parakeet", "cpu_only");
    EXPECT_EQ(serialize_analytics_event(event), c.expected);
    // metric_name has to agree with the event's name, since it gives the name without building the
    // event.
    EXPECT_EQ(event.name, metric_name(c.metric));
  }
}

// The stage's number is its place in the list that the front end and the error reports share.
TEST(MetricEvent, StagesKeepTheirNumbers) {
  // The casts start from plain numbers, so a stage put in the middle of the enum fails here. With
  // the enumerators' own names the shift would go unnoticed.
  EXPECT_EQ(metric_stage_name(static_cast<MetricStage>(0)), "dictation_transcribe");
  EXPECT_EQ(metric_stage_name(static_cast<MetricStage>(5)), "polish");
  EXPECT_EQ(metric_stage_name(static_cast<MetricStage>(9)), "worker_panic");
  EXPECT_EQ(metric_stage_string(static_cast<MetricStage>(16)), "store_in_memory");
}

TEST(TranscriptEditStats, CountsWordsChanged) {
  struct Case {
    std::string before, after;
    std::uint32_t note_words;
    std::uint32_t changed;
    double per_100;
  };
  // A replaced word counts once, not as one removed and one added, so four words turned into two
  // others make 4 changes. The rate is changes times 100 over the note's words: 4 in 400 gives
  // 1.0. With 0 words in the note the divisor is 1, so one change gives 100.0 and not a division
  // by zero.
  const std::vector<Case> cases = {
      {"the cat sat", "the dog sat", 100, 1, 1.0},
      {"a b c", "a c", 100, 1, 1.0},
      {"", "two words", 100, 2, 2.0},
      {"one two", "", 100, 2, 2.0},
      {"x y z w", "p q", 400, 4, 1.0},
      {"a b", "a c", 400, 1, 0.25},
      {"same text here", "same text here", 50, 0, 0.0},
      // Whitespace of any kind, leading, trailing and repeated, makes no words.
      {"  a\tb \n c ", "a b c", 10, 0, 0.0},
      {"a\u00A0b\u3000c", "a b c", 10, 0, 0.0},
      {"a\u2003b", "a b", 10, 0, 0.0},
      // Words compare exactly: case, accents and punctuation count.
      {"Hello world", "hello world.", 10, 2, 20.0},
      {"café", "cafe", 10, 1, 10.0},
      // No words in the note counts as one.
      {"a", "b", 0, 1, 100.0},
  };
  for (const auto &c : cases) {
    const auto stats = transcript_edit_stats(c.before, c.after, c.note_words);
    EXPECT_EQ(stats.words_changed, c.changed) << c.before << " -> " << c.after;
    // The note's length is passed through as given, so 0 stays 0 here although the rate is worked
    // out with 1.
    EXPECT_EQ(stats.note_words, c.note_words);
    EXPECT_DOUBLE_EQ(stats.edits_per_100_words, c.per_100) << c.before << " -> " << c.after;
  }
  // One word replaced and one added make 2 changes, and 2 times 100 over 400 is 0.5.
  EXPECT_DOUBLE_EQ(transcript_edit_stats("a b x", "a b y z", 400).edits_per_100_words, 0.5);
}

TEST(MetricSinkTest, EmitsAbMetricWithTheHardwareClassFixedAtSetup) {
  std::vector<std::pair<std::string, std::string>> emitted;
  // The hardware class is fixed here, while the engine comes with each call and so can change
  // between metrics.
  const MetricSink sink("gpu", [&](std::string_view event, std::string_view payload) {
    // The arguments are views, so they are copied into strings to be compared after the call.
    emitted.emplace_back(event, payload);
    return true;
  });
  sink("whisper-turbo", metric::PasteLast{});
  // An emitter that returns false has not delivered the event. The sink neither throws nor tries
  // the other emitter, so one event is counted below.
  const MetricSink failing("gpu", [](std::string_view, std::string_view) { return false; });
  failing("whisper-turbo", metric::Crash{}); // dropped quietly
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].first, "ab_metric");
  EXPECT_EQ(emitted[0].second,
            R"({"name":"paste_last","props":{"engine":"whisper-turbo","hardware_class":"gpu"}})");
}

// The sink's error reports on a clock of the test's: one per stage in any 600 whole seconds,
// stages apart, none while signed out, and every metric still reaches the front end.
TEST(MetricSinkTest, ErrorReportsAreLimitedPerStageAndStayHomeWhenSignedOut) {
  using namespace std::chrono_literals;
  // Starting an hour past the clock's zero means that a last report time of zero would already lie
  // outside the 600 second window.
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  bool signed_out = false;
  std::vector<AppErrorReport> started;
  std::size_t emitted = 0;
  // The callbacks capture by reference, so changing now or signed_out later in the test changes
  // what the same sink sees.
  const MetricSink sink(
      "cpu_only",
      [&](std::string_view, std::string_view) {
        ++emitted;
        return true;
      },
      ErrorReporting{.known_signed_out = [&] { return signed_out; },
                     .start = [&](AppErrorReport report) { started.push_back(report); },
                     .now = [&] { return now; }});
  const auto fail = [&](MetricStage stage, std::optional<std::uint16_t> status = {}) {
    sink("parakeet", metric::AppError{stage, status, {}});
  };

  fail(MetricStage::Polish, 502);
  // 599.999 seconds count as 599 whole ones, so the 503 that follows is emitted but not reported.
  now += 599s + 999ms; // not yet 600 whole seconds
  fail(MetricStage::Polish, 503);
  fail(MetricStage::Answer); // another stage has a turn of its own
  // Exactly 600 seconds since the 502, so the 504 is reported. The dropped 503 came only 1 ms
  // before, which shows that the window runs from the last report sent and that a dropped one
  // doesn't extend it.
  now += 1ms;
  fail(MetricStage::Polish, 504);
  sink("parakeet", metric::Regenerate{}); // other kinds are only emitted
  EXPECT_EQ(started, (std::vector<AppErrorReport>{{MetricStage::Polish, 502, {}},
                                                  {MetricStage::Answer, {}, {}},
                                                  {MetricStage::Polish, 504, {}}}));

  // Signed out: nothing goes, and the stage keeps its turn for the first failure after signing in.
  started.clear();
  signed_out = true;
  fail(MetricStage::NotesFinalize);
  EXPECT_TRUE(started.empty());
  signed_out = false;
  // The clock has not moved since the failure while signed out. If that one had used up the
  // stage's turn, this report would be dropped.
  fail(MetricStage::NotesFinalize);
  EXPECT_EQ(started, (std::vector<AppErrorReport>{{MetricStage::NotesFinalize, {}, {}}}));
  // Six failures and one Regenerate. The 503 and the failure while signed out are among them,
  // since the limits apply to the reports and not to what the front end gets.
  EXPECT_EQ(emitted, 7u);
}

// The reporter cell is process-wide and filled once, so this test owns it for its process.
TEST(MetricSinkTest, ReportsBeforeTheReporterIsSetAreDropped) {
  // The reporter stays set after this test returns. Capturing the shared pointer by value keeps
  // the list alive as long as the reporter can still write to it.
  auto seen = std::make_shared<std::vector<std::string>>();
  // No reporter is set yet, and the metric is not kept for later, so "regenerate" must be missing
  // from the list below.
  report_metric(metric::Regenerate{});
  set_metric_reporter([seen](const Metric &m) { seen->emplace_back(metric_name(m)); });
  // The cell keeps its first reporter and ignores this one, so a later call can't redirect the
  // metrics.
  set_metric_reporter([seen](const Metric &) { seen->emplace_back("second reporter"); });
  report_metric(metric::DictationCancel{});
  EXPECT_EQ(*seen, std::vector<std::string>{"dictation_cancel"});
}

TEST(LaunchMetricsTest, TakenOnceThenEmpty) {
  LaunchMetrics held({metric_to_analytics_event(metric::Crash{}, "parakeet", "cpu_only")});
  // Pushed events go behind those the list was made with, which the order in the JSON array below
  // shows.
  held.push(metric_to_analytics_event(metric::AppError{MetricStage::StoreInMemory, 4, {}},
                                      "parakeet", "cpu_only"));
  bool waited = false;
  // The callback is where the caller waits for whatever may still push launch events. It has to
  // run before the list is taken, or an event that comes late would be missed.
  const auto first = take_launch_metrics(held, [&] { waited = true; });
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(waited);
  EXPECT_EQ(*first,
            R"([{"name":"crash","props":{"engine":"parakeet","hardware_class":"cpu_only"}},)"
            R"({"name":"app_error","props":{"kind":"store_in_memory","status":4,)"
            R"("engine":"parakeet","hardware_class":"cpu_only"}}])");
  // The first call emptied the list. A second one gives an empty array and not an error, so asking
  // again does no harm and no event is delivered twice.
  EXPECT_EQ(take_launch_metrics(held, [] {}).value(), "[]");

  // An exception from the wait doesn't leave take_launch_metrics. It becomes a failed result that
  // carries the exception's text.
  const auto failed = take_launch_metrics(held, [] { throw std::runtime_error("stores gone"); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "stores gone");
}

} // namespace
} // namespace tessaly::cloud
