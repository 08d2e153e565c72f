// Analytics metrics: one `Metric` per thing worth counting (a recording ends, a dictation is
// pasted, a step fails), turned into an `AnalyticsEvent` {name, props} with the recognition
// back-end and the machine's hardware class added, for the front end. The variant's order is
// the kind's number; field order inside a kind is the order of its props. Pure functions only.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tessaly::cloud {

// The step at which an error happened, sent with "app_error" and in app-error reports.
enum class MetricStage : std::uint8_t {
  DictationTranscribe,
  DictationMicOpen,
  DictationMicStart,
  DictationModelLoad,
  HistorySave,
  Polish,
  NotesStart,
  NotesTranscribe,
  NotesSegmentSave,
  WorkerPanic,
  NotesFinish,
  NotesFinalize,
  Answer,
  ScreenAnswer,
  KnowledgeIndex,
  VoiceSetup,
  StoreInMemory,
};

std::string_view metric_stage_name(MetricStage stage);
std::string metric_stage_string(MetricStage stage);

enum class MetricStream : std::uint8_t { Mic, System };
enum class DictationMode : std::uint8_t { Hold, HandsFree };
enum class DictationResult : std::uint8_t { Pasted, Copied };
enum class NoteSource : std::uint8_t { Meeting, QuickNote };
enum class KnowledgeFileType : std::uint8_t { Pdf, Docx, Md, Txt };

namespace metric {

struct NotesStream {
  MetricStream stream = MetricStream::Mic;
  std::uint64_t audio_ms = 0;
  double rtf = 0;
  std::uint64_t lag_avg_ms = 0;
  std::uint64_t lag_max_ms = 0;
  std::uint32_t guard_dropped = 0;
};
struct Dictation {
  std::uint32_t words = 0;
  std::uint64_t latency_ms = 0;
  std::uint64_t audio_ms = 0;
};
struct NotesRecording {
  double duration_s = 0;
  double peak_memory_mb = 0;
  std::optional<double> battery_pct_per_hour;
};
struct Crash {};
struct Panic {};
struct Regenerate {};
struct DictationCancel {};
struct PasteLast {};
struct TranscriptEdit {
  std::uint32_t words_changed = 0;
  std::uint32_t note_words = 0;
  double edits_per_100_words = 0;
};
struct DictationDone {
  double duration_s = 0;
  std::uint32_t words = 0;
  DictationMode mode = DictationMode::Hold;
  DictationResult result = DictationResult::Pasted;
};
struct NoteRecorded {
  double duration_s = 0;
  std::uint32_t words = 0;
  NoteSource source = NoteSource::Meeting;
  bool live_answers = false;
};
struct KnowledgeAdded {
  KnowledgeFileType file_type = KnowledgeFileType::Txt;
  std::optional<std::uint32_t> pages;
  std::uint64_t chars = 0;
};
struct AppError {
  MetricStage kind = MetricStage::DictationTranscribe;
  std::optional<std::uint16_t> status;
  std::optional<std::uint32_t> attempt;
};

} // namespace metric

using Metric =
    std::variant<metric::NotesStream, metric::Dictation, metric::NotesRecording, metric::Crash,
                 metric::Panic, metric::Regenerate, metric::DictationCancel, metric::PasteLast,
                 metric::TranscriptEdit, metric::DictationDone, metric::NoteRecorded,
                 metric::KnowledgeAdded, metric::AppError>;

// The name the kind is sent under ("notes_stream", "app_error", ...).
std::string_view metric_name(const Metric &metric);

struct AnalyticsEvent {
  std::string name;
  nlohmann::ordered_json props; // the kind's fields, then "engine" and "hardware_class"
};

// `engine` and `hardware_class` are the names the recognition back-end and the hardware class
// go by ("parakeet", "cpu_only").
AnalyticsEvent metric_to_analytics_event(const Metric &metric, std::string_view engine,
                                         std::string_view hardware_class);

// {"name":...,"props":{...}}, compact; numbers that are not finite are null.
std::string serialize_analytics_event(const AnalyticsEvent &event);
// The events as one compact JSON array, "[]" when there are none.
std::string serialize_analytics_events(std::span<const AnalyticsEvent> events);

// Word-level edit statistics of one transcript line: words changed is the larger word count
// minus the longest common subsequence of the two word lists.
metric::TranscriptEdit transcript_edit_stats(std::string_view before, std::string_view after,
                                             std::uint32_t note_words);

} // namespace tessaly::cloud
