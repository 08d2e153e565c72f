// Metric kinds to analytics events, and the word-level statistics of a transcript edit.
#include "src/cloud/metrics/metric.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tessaly::cloud {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Indexed by the numeric value of MetricStage, so the entries must stay in the order of the
// enumerators. The array size is written out by hand: a new stage needs both a larger size and its
// name at the matching position.
constexpr std::array<std::string_view, 17> kStageNames = {"dictation_transcribe",
                                                          "dictation_mic_open",
                                                          "dictation_mic_start",
                                                          "dictation_model_load",
                                                          "history_save",
                                                          "polish",
                                                          "notes_start",
                                                          "notes_transcribe",
                                                          "notes_segment_save",
                                                          "worker_panic",
                                                          "notes_finish",
                                                          "notes_finalize",
                                                          "answer",
                                                          "screen_answer",
                                                          "knowledge_index",
                                                          "voice_setup",
                                                          "store_in_memory"};

// Indexed by the variant's index. The size follows the variant, but the order is not checked:
// swapping two alternatives without swapping their names here would send events under each other's
// names, and a forgotten name would be left empty.
constexpr std::array<std::string_view, std::variant_size_v<Metric>> kMetricNames = {
    "notes_stream",  "dictation",        "notes_recording", "crash",           "panic",
    "regenerate",    "dictation_cancel", "paste_last",      "transcript_edit", "dictation_done",
    "note_recorded", "knowledge_added",  "app_error"};

OrderedJson number(double value) {
  // JSON has no NaN or infinity, so such a value becomes null and its key stays in the props.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

std::string_view choice(MetricStream v) {
  return v == MetricStream::Mic ? "mic" : "system";
}
std::string_view choice(DictationMode v) {
  return v == DictationMode::Hold ? "hold" : "hands_free";
}
std::string_view choice(DictationResult v) {
  return v == DictationResult::Pasted ? "pasted" : "copied";
}
std::string_view choice(NoteSource v) {
  return v == NoteSource::Meeting ? "meeting" : "quick_note";
}
std::string_view choice(KnowledgeFileType v) {
  constexpr std::array<std::string_view, 4> names = {"pdf", "docx", "md", "txt"};
  // The names follow the enumerator order. A value outside the enum makes at() throw instead of
  // reading past the array.
  return names.at(static_cast<std::size_t>(v));
}

// An absent value leaves the key out altogether, unlike a non-finite number, which is sent as
// null.
template <class T>
void put_optional(OrderedJson &props, const char *key, const std::optional<T> &value) {
  if (value) props[key] = *value;
}

// One put_fields overload exists per metric kind, and overload resolution on the variant's
// alternative picks it. The props are an ordered JSON object, so the order of the assignments is
// the order of the keys in the output.
void put_fields(OrderedJson &props, const metric::NotesStream &m) {
  props["stream"] = choice(m.stream);
  props["audio_ms"] = m.audio_ms;
  props["rtf"] = number(m.rtf);
  props["lag_avg_ms"] = m.lag_avg_ms;
  props["lag_max_ms"] = m.lag_max_ms;
  props["guard_dropped"] = m.guard_dropped;
}
void put_fields(OrderedJson &props, const metric::Dictation &m) {
  props["words"] = m.words;
  props["latency_ms"] = m.latency_ms;
  props["audio_ms"] = m.audio_ms;
}
void put_fields(OrderedJson &props, const metric::NotesRecording &m) {
  props["duration_s"] = number(m.duration_s);
  props["peak_memory_mb"] = number(m.peak_memory_mb);
  // Handled here instead of through put_optional because the value must also pass through
  // number(): absent means no key, present but not finite means null.
  if (m.battery_pct_per_hour) props["battery_pct_per_hour"] = number(*m.battery_pct_per_hour);
}
// Kinds without fields still need an overload, since the visit must compile for every alternative.
// Their events carry just the engine and the hardware class.
void put_fields(OrderedJson &, const metric::Crash &) {}
void put_fields(OrderedJson &, const metric::Panic &) {}
void put_fields(OrderedJson &, const metric::Regenerate &) {}
void put_fields(OrderedJson &, const metric::DictationCancel &) {}
void put_fields(OrderedJson &, const metric::PasteLast &) {}
void put_fields(OrderedJson &props, const metric::TranscriptEdit &m) {
  props["words_changed"] = m.words_changed;
  props["note_words"] = m.note_words;
  props["edits_per_100_words"] = number(m.edits_per_100_words);
}
void put_fields(OrderedJson &props, const metric::DictationDone &m) {
  props["duration_s"] = number(m.duration_s);
  props["words"] = m.words;
  props["mode"] = choice(m.mode);
  props["result"] = choice(m.result);
}
void put_fields(OrderedJson &props, const metric::NoteRecorded &m) {
  props["duration_s"] = number(m.duration_s);
  props["words"] = m.words;
  props["source"] = choice(m.source);
  props["live_answers"] = m.live_answers;
}
void put_fields(OrderedJson &props, const metric::KnowledgeAdded &m) {
  props["file_type"] = choice(m.file_type);
  put_optional(props, "pages", m.pages);
  props["chars"] = m.chars;
}
void put_fields(OrderedJson &props, const metric::AppError &m) {
  props["kind"] = metric_stage_name(m.kind);
  put_optional(props, "status", m.status);
  put_optional(props, "attempt", m.attempt);
}

// Unicode White_Space code points.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one UTF-8 sequence at `i`, advancing it; a malformed byte counts as itself (never a
// space), so invalid input still splits sensibly.
char32_t next_code_point(std::string_view text, std::size_t &i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The high bits of the lead byte give the sequence length: 110 means two bytes, 1110 three,
  // 11110 four. Anything else is consumed as a single byte.
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 1;
  // A sequence cut off by the end of the text is taken as one byte, so the loop below cannot read
  // past the view.
  if (i + length > text.size()) length = 1;
  // The shift yields the payload mask of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. For E2 80 89, the lead gives 2, then 2 << 6 gives 0x80, and 0x80 << 6 with 9 added
  // gives U+2009, a space.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80) {
      length = 1;
      c = lead;
      break;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  // The index moves by at least one byte on each call, which is what ends the loop in split_words.
  i += length;
  return c;
}

// The words are views into `text`, not copies, so the result must not outlive the text's storage.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t word_start = kNone;
  while (i < text.size()) {
    // Decoding moves `i` past the character, so its start is kept: a word ends before the first
    // byte of the space, however many bytes that space takes.
    const std::size_t at = i;
    if (is_space(next_code_point(text, i))) {
      // Within a run of spaces no word is open, so repeated, leading and trailing spaces produce
      // no empty words.
      if (word_start != kNone) words.push_back(text.substr(word_start, at - word_start));
      word_start = kNone;
    } else if (word_start == kNone) {
      word_start = at;
    }
  }
  // A word that reaches the end of the text has no space after it to close it.
  if (word_start != kNone) words.push_back(text.substr(word_start));
  return words;
}

// Classic dynamic programming with two rows instead of a full table: time grows with the product
// of the word counts, memory with the size of `b`. Words match only when their bytes are equal, so
// a change of case or punctuation counts as a different word.
std::size_t common_subsequence_length(const std::vector<std::string_view> &a,
                                      const std::vector<std::string_view> &b) {
  if (a.empty() || b.empty()) return 0;
  std::vector<std::size_t> previous(b.size() + 1, 0), current(b.size() + 1, 0);
  for (const auto &word : a) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // A match extends the best result without either word; otherwise the better of dropping one
      // word or the other is carried on. Index 0 stands for an empty prefix of `b` and stays 0 in
      // both rows.
      current[j] = word == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
    }
    std::swap(previous, current);
  }
  // After the last swap the finished row is in `previous`; `current` holds an older one.
  return previous[b.size()];
}

OrderedJson event_json(const AnalyticsEvent &event) {
  return {{"name", event.name}, {"props", event.props}};
}

// Texts from the raisers may hold broken UTF-8; such bytes are replaced rather than failing.
std::string compact(const OrderedJson &json) {
  return json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

} // namespace

std::string_view metric_stage_name(MetricStage stage) {
  return kStageNames.at(static_cast<std::size_t>(stage));
}

std::string metric_stage_string(MetricStage stage) {
  return std::string(metric_stage_name(stage));
}

std::string_view metric_name(const Metric &metric) {
  return kMetricNames.at(metric.index());
}

AnalyticsEvent metric_to_analytics_event(const Metric &metric, std::string_view engine,
                                         std::string_view hardware_class) {
  AnalyticsEvent event{std::string(metric_name(metric)), OrderedJson::object()};
  // The visit resolves put_fields at compile time, so a new alternative without an overload does
  // not compile.
  std::visit([&](const auto &kind) { put_fields(event.props, kind); }, metric);
  // Added after the kind's own fields so that these two keys come last in the ordered object.
  event.props["engine"] = engine;
  event.props["hardware_class"] = hardware_class;
  return event;
}

std::string serialize_analytics_event(const AnalyticsEvent &event) {
  return compact(event_json(event));
}

std::string serialize_analytics_events(std::span<const AnalyticsEvent> events) {
  // Created explicitly as an array: a default JSON value is null and would print "null" for an
  // empty span.
  OrderedJson array = OrderedJson::array();
  for (const auto &event : events)
    array.push_back(event_json(event));
  return compact(array);
}

metric::TranscriptEdit transcript_edit_stats(std::string_view before, std::string_view after,
                                             std::uint32_t note_words) {
  const auto old_words = split_words(before);
  const auto new_words = split_words(after);
  const std::size_t kept = common_subsequence_length(old_words, new_words);
  // The common subsequence is never longer than the shorter list, so the subtraction cannot wrap.
  // From "send the report today" to "send a report", the counts are 4 and 3, two words are kept,
  // and 4 - 2 gives 2 changed.
  const auto changed =
      static_cast<std::uint32_t>(std::max(old_words.size(), new_words.size()) - kept);
  // With 2 changed words in a note of 50, the rate is 4.0. A note of zero words is divided by 1 to
  // avoid a division by zero, while the returned note_words stays 0.
  const double per = static_cast<double>(changed) * 100.0 / (note_words == 0 ? 1 : note_words);
  return {.words_changed = changed, .note_words = note_words, .edits_per_100_words = per};
}

} // namespace tessaly::cloud
