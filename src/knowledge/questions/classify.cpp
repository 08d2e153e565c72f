/*
 * Asks the cloud service whether recent speech holds a question and turns its reply into a
 * `Verdict`. `classify_question` builds the JSON body, sends it through `classify_request`, reads
 * the reply strictly with `read_verdict` and logs one summary line. Failures along the way end as
 * an empty verdict, so the caller sees a single fall-back case. `warm_questions` sends a small
 * request down the same path and drops the reply. The functions share no changing state; each call
 * carries its own.
 */
#include "src/knowledge/questions/classify.h"

#include "src/common/log.h"
#include "src/common/strict_json.h"
#include "src/store/notes/json_text.h"

#include <array>
#include <cmath>
#include <fmt/format.h>

namespace tessaly::knowledge::questions {
namespace {

constexpr Logger logger{"brevant_desktop::questions"};

// A verdict is a few dozen bytes; a reply far beyond that is not one.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// The order is part of the format: it gives the positions in the array form and the slots in
// `read_verdict`. The optional `same` must stay last, since only the first three are checked for
// presence.
constexpr std::array<std::string_view, 4> kVerdictFields = {"question", "asks", "kind", "same"};

// Takes only a JSON boolean; 1 or "true" is an error, not a yes.
Result<bool> read_flag(const Json &value) {
  if (!value.is_boolean()) return invalid_json_type(value, "a boolean");
  return value.get<bool>();
}

// Whole numbers pass as well, so 1 reads as 1.0. The range is not checked here.
Result<double> read_score(const Json &value) {
  if (!value.is_number()) return invalid_json_type(value, "f64");
  return value.get<double>();
}

Result<std::string> read_kind(const Json &value) {
  if (!value.is_string()) return invalid_json_type(value, "a string");
  return value.get<std::string>();
}

// A missing field and an explicit null mean the same, no score; a value of another type is still
// an error.
Result<std::optional<double>> read_same(const Json *value) {
  if (value == nullptr || value->is_null()) return std::optional<double>{};
  TRY(score, read_score(*value));
  return std::optional<double>(score);
}

// The first three pointers must not be null; only `same` may be. Fields are checked in order, so
// the first bad one decides the error.
Result<Verdict> verdict_from(const Json *question, const Json *asks, const Json *kind,
                             const Json *same) {
  Verdict verdict;
  TRY(flag, read_flag(*question));
  TRY(score, read_score(*asks));
  TRY(name, read_kind(*kind));
  TRY(second, read_same(same));
  verdict.question = flag;
  verdict.asks = score;
  verdict.kind = std::move(name);
  verdict.same = second;
  return verdict;
}

// JSON has no way to write NaN or infinity, so these become null.
OrderedJson finite_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

void log_fell_back_timeout(bool timed_out) {
  logger.info("questions: classify fell back: timeout {}", timed_out);
}

} // namespace

// Takes the verdict as an object or as a bare array in field order. The array needs all four
// entries, as in [true, 0.9, "x", null], while an object may leave out `same`. Other fields in an
// object are ignored.
Result<Verdict> read_verdict(std::string_view body) {
  TRY(parsed, parse_json_strict(body));
  if (parsed.is_array()) {
    if (parsed.size() != kVerdictFields.size())
      return fail("invalid length {}, expected struct Verdict with 4 elements", parsed.size());
    return verdict_from(&parsed[0], &parsed[1], &parsed[2], &parsed[3]);
  }
  if (!parsed.is_object()) return invalid_json_type(parsed, "struct Verdict");
  std::array<const Json *, 4> found{};
  for (std::size_t i = 0; i < kVerdictFields.size(); ++i) {
    auto it = parsed.find(kVerdictFields[i]);
    if (it != parsed.end()) found[i] = &*it;
  }
  for (std::size_t i = 0; i < 3; ++i)
    if (found[i] == nullptr) return fail("missing field `{}`", kVerdictFields[i]);
  return verdict_from(found[0], found[1], found[2], found[3]);
}

OrderedJson write_verdict(const Verdict &verdict) {
  OrderedJson out = OrderedJson::object();
  out["question"] = verdict.question;
  out["asks"] = finite_or_null(verdict.asks);
  out["kind"] = verdict.kind;
  if (verdict.same) out["same"] = finite_or_null(*verdict.same);
  return out;
}

// The verdict's time is derived as sending time plus duration: sent at 3600 and taking 240 ms
// gives "verdict 3840 (took 240 ms)". Without a verdict the scores show as "-" and the fall-back
// is true.
std::string format_classify_log(const LineTimes &times, std::uint64_t took_ms,
                                const std::optional<Verdict> &verdict) {
  const auto answered = times.sent_ms + static_cast<std::int64_t>(took_ms);
  const std::string head =
      fmt::format("questions: classify line {}-{}, sent {}, verdict {} (took "
                  "{} ms)",
                  times.line_start_ms, times.line_end_ms, times.sent_ms, answered, took_ms);
  if (!verdict) return head + ", asks -, kind -, same -, fallback true";
  const std::string same = verdict->same ? fmt::format("{}", *verdict->same) : "-";
  return fmt::format("{}, asks {}, kind {}, same {}, fallback false", head, verdict->asks,
                     verdict->kind, same);
}

// With one line and no earlier question the body is
// {"recent":[{"speaker":"A","text":"Hi"}],"previous_question":null}. Speech can hold quotes and
// line breaks, so each string goes through the JSON helper.
std::string write_classify_body(const std::vector<Said> &recent,
                                const std::optional<std::string> &previous_question) {
  std::string out = "{\"recent\":[";
  for (std::size_t i = 0; i < recent.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"speaker\":";
    store::append_json_string(out, recent[i].speaker);
    out += ",\"text\":";
    store::append_json_string(out, recent[i].text);
    out += '}';
  }
  out += "],\"previous_question\":";
  store::append_json_string_or_null(out, previous_question);
  out += '}';
  return out;
}

// There are three outcomes. Nothing means no usable reply began: the request could not be built,
// the status was an error, or no status arrived. A failed `ClassifyBody` means the status came but
// the body could not be read to its end, and otherwise it holds the whole text.
std::optional<ClassifyBody> classify_request(const cloud::api::CloudCall &call,
                                             const std::string &body, std::int64_t note_id) {
  auto request = cloud::api::api_post(call.api, kClassifyPath);
  if (!request) return std::nullopt;
  // The bearer header is the client's own and is never written to the log.
  request->bearer(call.token)
      .header(std::string(cloud::api::kNoteIdHeader), std::to_string(note_id))
      .time_limit(kClassifyTimeout)
      .json_body(body);

  // The stream lets the reply's head be told apart from its body: the time limit runs over both,
  // but a late body is no verdict without a fall-back line of its own.
  std::optional<long> status;
  std::string text;
  cloud::api::BodySink sink;
  sink.on_start = [&](long got) -> Status {
    // Stored before the error check, so the code after the stream can tell a refused status from a
    // transport failure.
    status = got;
    if (got >= 400 && got <= 599) return fail("error status");
    return {};
  };
  sink.on_chunk = [&](std::string_view chunk) -> Status {
    // Checked before appending, so `text` never grows past the limit; exactly 65,536 bytes still
    // pass.
    if (text.size() + chunk.size() > kMaxReplyBytes) return fail("reply too long");
    text.append(chunk);
    return {};
  };
  auto streamed = call.api.client.stream(*request, sink);
  // Comes before the test of `streamed`, because `on_start` fails on these statuses and the log
  // should name the status, not a transport error.
  if (status && *status >= 400 && *status <= 599) {
    logger.info("questions: classify fell back: {}", *status);
    return std::nullopt;
  }
  if (!streamed) {
    if (!status) {
      log_fell_back_timeout(streamed.error().cause == cloud::api::TransportCause::TimedOut);
      return std::nullopt;
    }
    return ClassifyBody(fail("reply body unread: {}", streamed.error().text));
  }
  return ClassifyBody(std::move(text));
}

// The clock starts before the call context is fetched, so the logged duration covers that too. The
// summary line is written on every path, even when there is no context and nothing was sent.
std::optional<Verdict> classify_question(const cloud::api::Api &api, std::int64_t note_id,
                                         const std::vector<Said> &recent,
                                         const std::optional<std::string> &previous_question,
                                         const LineTimes &at) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<Verdict> verdict;
  if (auto call = cloud::api::cloud_call_context(api)) {
    auto reply = classify_request(*call, write_classify_body(recent, previous_question), note_id);
    // The outer test is for a reply at all, the inner one for a body read in full. A body that
    // does not parse leaves the verdict empty as well.
    if (reply && *reply) {
      if (auto read = read_verdict(**reply)) verdict = std::move(*read);
    }
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  logger.info("{}", format_classify_log(at, static_cast<std::uint64_t>(took.count()), verdict));
  return verdict;
}

// Runs in the caller's thread until the request ends or times out. The reply is not parsed and no
// summary line is written, but an error status or a failed connection still logs its fall-back
// line.
void warm_questions(const cloud::api::Api &api, std::int64_t note_id) {
  auto call = cloud::api::cloud_call_context(api);
  if (!call) return;
  (void)classify_request(*call, R"({"warm":true})", note_id);
}

} // namespace tessaly::knowledge::questions
