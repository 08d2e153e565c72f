// The download host's requests on the shared client: a client of its own per setup cycle (a cycle
// and its delayed re-check may run at once), each request on a connection of its own, redirects
// followed over HTTP and HTTPS only, and the failure texts of the voice setup.
#include "src/recognition/voice_model/http.h"

#include "src/common/net/url_reader.h"

namespace tessaly::recognition::voice_model {
namespace {

std::string status_message(long status, const std::string &url) {
  return "HTTP status " + std::to_string(status) + " for url (" + url + ")";
}

} // namespace

HttpClient::HttpClient(HttpClientOptions options, std::function<bool()> cancelled)
    : options_(options), cancelled_(std::move(cancelled)),
      client_(cloud::api::HttpClient::build(
          cloud::api::standalone_settings(options_.connect_timeout))) {}

Result<std::string> HttpClient::fetch_bytes(const std::string &url, std::size_t most_bytes) const {
  std::string body;
  TRY_VOID(stream(
      url, {}, [](long) -> Status { return {}; },
      [&](std::string_view chunk) -> Status {
        if (chunk.size() > most_bytes - body.size())
          return fail("the answer of ({}) is longer than {} bytes", url, most_bytes);
        body.append(chunk);
        return {};
      }));
  return body;
}

Status HttpClient::stream(const std::string &url, const std::vector<cloud::api::Header> &headers,
                          const std::function<Status(long)> &on_start,
                          const std::function<Status(std::string_view)> &on_chunk,
                          long *refused) const {
  if (!client_) return fail("could not create an HTTP request for url ({})", url);
  // The files are checked against the manifest, and the manifest against its signature, but
  // plain http on the way would still let anyone between feed or stall the program.
  if (!is_download_address(url)) return fail("downloads must use https, not ({})", url);
  cloud::api::HttpRequest request;
  request.url = url;
  request.headers = headers;
  request.stall_limit = options_.read_timeout;
  request.follow_redirects = true;

  // A status from 400 to 599 stops the transfer before any of its body reaches the caller.
  std::optional<long> status_error;
  // The caller's own refusal (a file that could not be written) ends the transfer as it was
  // given, its kind with it.
  std::optional<Error> refusal;
  const auto kept = [&](Status given) {
    if (!given) refusal = given.error();
    return given;
  };
  cloud::api::BodySink sink;
  sink.on_start = [&](long status) -> Status {
    if (status >= 400 && status <= 599) {
      status_error = status;
      return fail("status");
    }
    return kept(on_start(status));
  };
  sink.on_chunk = [&](std::string_view chunk) { return kept(on_chunk(chunk)); };
  if (cancelled_) sink.cancelled = cancelled_;

  auto sent = client_->stream(request, sink);
  if (status_error) {
    if (refused) *refused = *status_error;
    return fail(status_message(*status_error, url));
  }
  if (sent) return {};
  const cloud::api::TransportError &error = sent.error();
  switch (error.cause) {
  case cloud::api::TransportCause::Stopped:
    return refusal ? tl::unexpected(*refusal) : fail(error.text);
  case cloud::api::TransportCause::Cancelled: return fail("the request was cancelled ({})", url);
  case cloud::api::TransportCause::Other:
    return fail("error sending request for url ({}): {}", url, error.text);
  default:
    // No connection to the host at all: the one failure the user can do something about.
    return fail_as(ErrorKind::DownloadHost,
                   fmt::format("error sending request for url ({}): {}", url, error.text));
  }
}

} // namespace tessaly::recognition::voice_model
