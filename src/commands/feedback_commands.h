// Feedback the user sends from the window, and the error reports the metric sink starts for
// failures in the field. Both go to the cloud service whatever the Cloud switch says, carry only
// what their bodies name (the text the user wrote; the failed stage and its numbers) and
// authorise with the user's token in the header alone.
#pragma once

#include "src/cloud/api/api.h"
#include "src/cloud/metrics/metric_sink.h"
#include "src/commands/call.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly::commands {

inline constexpr std::size_t kFeedbackMaxChars = 2000;
inline constexpr std::chrono::seconds kFeedbackTimeout{15};
inline constexpr std::chrono::seconds kErrorReportTimeout{5};

// "send_feedback" {text}: null once the service took it; else "Write your feedback first.",
// "Feedback can be at most 2,000 characters.", "SIGN_IN_AGAIN", the service's own text for a
// refused one, or "NOT_SENT".
void send_feedback(CommandCall call);

// The body of "send_feedback" over the cloud client.
Result<void, std::string> post_feedback(const cloud::api::Api &api, std::string_view text);

// The answer for a failed exchange: `status` 0 when no reply came, `message` the reply's
// "error" text or empty.
std::string feedback_error_code(std::uint16_t status, std::string_view message);

// {"errorType", "message", "platform", "appVersion", "osVersion"}. The message names a failed
// stage and nothing else: any other text (which could hold a path, a token or words of a
// meeting) is sent as "other", and an error type that is not a plain name as "app_error".
nlohmann::ordered_json build_app_error_report(std::string_view error_type,
                                              std::string_view message);

// The report of one failure, with its "context" {status, attempt}.
nlohmann::ordered_json app_error_report_body(const cloud::AppErrorReport &report);

// Posts the report with a 5 s limit; no token, a failed send and every reply are dropped
// without a word. Blocks its thread: the metric sink runs it as a task.
void send_app_error_report(const cloud::api::Api &api, const cloud::AppErrorReport &report);

} // namespace tessaly::commands
