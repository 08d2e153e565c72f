// Questions heard during a call: the cloud classifier's verdict on the latest transcript line,
// the warm-up that wakes the classifier before the first real question, and the line that logs
// each classification. The classifier sits between a question being heard and its live answer,
// so the whole exchange has 1.5 s; anything late or wrong is simply no verdict, never an error.
//
// Nothing is kept between calls. The token goes out as a bearer header and is never logged; nor
// are the transcript lines sent.
#pragma once

#include "src/cloud/api/cloud_call.h"
#include "src/common/json_fwd.h"
#include "src/common/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::knowledge::questions {

inline constexpr std::string_view kClassifyPath = "/v1/questions/classify";
inline constexpr std::chrono::milliseconds kClassifyTimeout{1500};

// One recent transcript line as the front end shows it.
struct Said {
  std::string speaker;
  std::string text;
};

// The times of the classified line on the note's timeline; they only reach the log.
struct LineTimes {
  std::int64_t line_start_ms = 0;
  std::int64_t line_end_ms = 0;
  std::int64_t sent_ms = 0;
};

// The classifier's reply, passed through to the front end uninterpreted.
struct Verdict {
  bool question = false;
  double asks = 0;
  std::string kind;
  std::optional<double> same;
};

// An object with the three required members (other members skipped, none named twice, "same"
// absent or null for none) or an array of exactly four in that order; nothing may follow it.
Result<Verdict> read_verdict(std::string_view body);
// {"question","asks","kind","same"} in this order, "same" left out when none and a float that is
// not finite written null.
OrderedJson write_verdict(const Verdict &verdict);

// "questions: classify line {start}-{end}, sent {sent}, verdict {sent+took} (took {took} ms),
// asks {}, kind {}, same {}, fallback {}": the verdict's values and "false", or "-" three times
// and "true" without one.
std::string format_classify_log(const LineTimes &times, std::uint64_t took_ms,
                                const std::optional<Verdict> &verdict);

// {"recent":[{"speaker","text"}...],"previous_question":text or null}.
std::string write_classify_body(const std::vector<Said> &recent,
                                const std::optional<std::string> &previous_question);

// A reply of the classifier whose status was a success: its body, or why it could not be read
// within the exchange's time (the time-out included).
using ClassifyBody = Result<std::string>;

// POSTs `body` to the classifier with the bearer token and "X-Note-Id", all within 1.5 s.
// Nothing when the Cloud switch is off (no log line), when the exchange failed before a reply
// came ("questions: classify fell back: timeout true|false") or when the status is 400 to 599
// ("questions: classify fell back: {status}").
std::optional<ClassifyBody> classify_request(const cloud::api::CloudCall &call,
                                             const std::string &body, std::int64_t note_id);

// The verdict on the latest line, or none; writes the classify line in every case.
std::optional<Verdict> classify_question(const cloud::api::Api &api, std::int64_t note_id,
                                         const std::vector<Said> &recent,
                                         const std::optional<std::string> &previous_question,
                                         const LineTimes &at);

// Posts {"warm":true} when a token can be had and drops the reply unread.
void warm_questions(const cloud::api::Api &api, std::int64_t note_id);

} // namespace tessaly::knowledge::questions
