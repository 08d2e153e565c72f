// Feedback and error reports: see feedback_commands.h.
#include "src/commands/feedback_commands.h"

#include "src/commands/feedback.h"
#include "src/commands/handler.h"
#include "src/common/app_identity.h"
#include "src/common/log.h"
#include "src/common/unicode_text.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessaly::commands {
namespace {

const Logger kLog{"brevant_desktop::feedback"};
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kPlatform = "linux";

// Tries the name of each stage from DictationTranscribe to StoreInMemory, both included. This
// needs the enumerators to be consecutive with those two at the ends; a stage placed outside that
// span would be reported as "other".
bool is_stage_name(std::string_view text) {
  for (auto stage = static_cast<int>(cloud::MetricStage::DictationTranscribe);
       stage <= static_cast<int>(cloud::MetricStage::StoreInMemory); ++stage)
    if (cloud::metric_stage_name(static_cast<cloud::MetricStage>(stage)) == text) return true;
  return false;
}

// Accepts 1 to 32 characters, each a lowercase ASCII letter or an underscore. "app_error" passes,
// while "E42", a path or a sentence does not.
bool is_plain_name(std::string_view text) {
  return !text.empty() && text.size() <= 32 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || c == '_';
  });
}

// A body that is not JSON, not an object, or has no "error" string gives an empty text, so the
// caller needs no separate case for a malformed reply.
std::string error_text(const cloud::api::HttpResponse &response) {
  const Json body = parse_json(response.body).value_or(nullptr);
  if (body.is_object()) {
    const auto found = body.find("error");
    if (found != body.end() && found->is_string()) return found->get<std::string>();
  }
  return {};
}

} // namespace

// The service's words reach the user only for 400 and 429. "Missing body" is excepted even there,
// because it speaks of the request and not of anything the user typed. So 429 with "Slow down"
// gives "Slow down", while 400 with no text, 500 and 0 give "NOT_SENT".
std::string feedback_error_code(std::uint16_t status, std::string_view message) {
  if (status == 400 || status == 429)
    return !message.empty() && message != "Missing body" ? std::string(message) : "NOT_SENT";
  if (status == 401 || status == 403) return "SIGN_IN_AGAIN";
  return "NOT_SENT";
}

// Checks the text before it asks for a token, so empty or overlong feedback is refused without a
// token lookup or a request. The send blocks, so this belongs on a task thread, where
// send_feedback runs it.
Result<void, std::string> post_feedback(const cloud::api::Api &api, std::string_view typed) {
  const std::string_view text = text::trim(typed);
  if (text.empty()) return tl::unexpected(std::string("Write your feedback first."));
  // Counted after trimming, so blanks around the text do not use up the limit. Exactly 2,000
  // characters still pass.
  if (text::char_count(text) > kFeedbackMaxChars)
    return tl::unexpected(std::string("Feedback can be at most 2,000 characters."));
  // Starts out as unavailable, so that an Api without a token source takes the same refusal path
  // as a failed lookup.
  Result<std::string, cloud::api::TokenUnavailable> token =
      tl::unexpected(cloud::api::TokenUnavailable{});
  if (api.access_token) token = api.access_token();
  if (!token)
    return tl::unexpected(std::string(
        token.error().why == cloud::api::TokenUnavailable::Why::SignedOut ? "SIGN_IN_AGAIN"
                                                                          : "NOT_SENT"));

  OrderedJson body;
  body["text"] = std::string(text);
  body["appVersion"] = kProductVersion;
  body["os"] = fmt::format("{} {}", kPlatform, os_version_string());
  cloud::api::HttpRequest request;
  request.method = cloud::api::HttpMethod::Post;
  request.url = api.base_address + "/v1/feedback";
  request.bearer(*token).time_limit(kFeedbackTimeout).json_body(body.dump());
  const auto response = api.client.send(request);
  // Stays 0 when no reply arrives, which feedback_error_code turns into "NOT_SENT".
  std::uint16_t status = 0;
  std::string message;
  if (response) {
    if (response->status >= 200 && response->status <= 299) return {};
    // Clamped before narrowing, because a bare cast wraps round: 65936 would become 400 and be
    // treated as a refusal with a message.
    status = static_cast<std::uint16_t>(std::clamp<long>(response->status, 0, 0xFFFF));
    message = error_text(*response);
  }
  // Logs the number alone; neither the user's text nor the service's message goes into the log.
  kLog.warn("feedback: not sent, {}", status);
  return tl::unexpected(feedback_error_code(status, message));
}

void send_feedback(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const std::shared_ptr<cloud::api::Api> &api, const std::string &text) -> Outcome {
        const auto sent = post_feedback(*api, text);
        if (!sent) return refuse(sent.error());
        return done();
      },
      StateOf<cloud::api::Api>{"api"}, Arg<std::string>{"text"});
}

OrderedJson build_app_error_report(std::string_view error_type, std::string_view message) {
  OrderedJson report;
  report["errorType"] = is_plain_name(error_type) ? error_type : std::string_view("app_error");
  report["message"] = is_stage_name(message) ? message : std::string_view("other");
  report["platform"] = kPlatform;
  report["appVersion"] = kProductVersion;
  report["osVersion"] = os_version_string();
  return report;
}

// The stage name serves as the message, and the error type is fixed. An absent status or attempt
// is sent as null, so both keys are present in each report.
OrderedJson app_error_report_body(const cloud::AppErrorReport &failure) {
  OrderedJson report = build_app_error_report("app_error", cloud::metric_stage_name(failure.stage));
  OrderedJson context;
  context["status"] = failure.status ? OrderedJson(*failure.status) : OrderedJson(nullptr);
  context["attempt"] = failure.attempt ? OrderedJson(*failure.attempt) : OrderedJson(nullptr);
  report["context"] = std::move(context);
  return report;
}

void send_app_error_report(const cloud::api::Api &api, const cloud::AppErrorReport &failure) {
  if (!api.access_token) return;
  const auto token = api.access_token();
  if (!token) return;
  cloud::api::HttpRequest request;
  request.method = cloud::api::HttpMethod::Post;
  request.url = api.base_address + "/v1/app/errors";
  request.bearer(*token)
      .time_limit(kErrorReportTimeout)
      .json_body(app_error_report_body(failure).dump());
  (void)api.client.send(request);
}

} // namespace tessaly::commands
