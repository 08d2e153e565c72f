/*
 * Gathers the client and token a job needs, then runs note-scoped POSTs with them and sorts the
 * replies. cloud_call_context comes first; its CloudCall is passed unchanged to post_and_read,
 * which sends, checks the status and lets `read` judge the body. A request that gets no reply
 * leaves through TRY, before the timing line.
 */
#include "src/cloud/api/cloud_call.h"

#include "src/common/log.h"

#include <chrono>

namespace tessaly::cloud::api {
namespace {

constexpr Logger logger{"notes"};

long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - since)
                               .count());
}

} // namespace

Result<CloudCall> cloud_call_context(const Api &api) {
  CloudCall call{api, {}};
  // An unset token source counts as signed out, with TokenUnavailable's default text.
  if (!api.access_token) return fail_as(ErrorKind::SignedOut, TokenUnavailable{}.text);
  auto token = api.access_token();
  if (!token)
    return fail_as(token.error().why == TokenUnavailable::Why::SignedOut ? ErrorKind::SignedOut
                                                                         : ErrorKind::Plain,
                   std::move(token.error().text));
  call.token = std::move(*token);
  return call;
}

tl::expected<void, CloudError> post_and_read(const CloudCall &call, std::string_view path,
                                             std::int64_t note_id, const std::string &body,
                                             const std::function<Status(std::string_view)> &read) {
  const auto started = std::chrono::steady_clock::now();
  TRY(response, post_text_with_note_id(call.api, call.token, path, note_id, body));
  if (response.status == 401 || response.status == 403) {
    logger.warn("notes: {} from {}", status_text(response.status), path);
    return tl::unexpected(CloudError::other(std::string(kSessionEnded)));
  }
  // Held rather than returned at once, so that failed replies also reach the timing line below.
  tl::expected<void, CloudError> result;
  // 404 gives "client" and 503 "server"; a status outside 400 to 599 goes to `read`.
  if (response.status >= 400 && response.status <= 599) {
    result = tl::unexpected(CloudError::other(fmt::format(
        "HTTP status {} error ({}) for url ({}{})", response.status < 500 ? "client" : "server",
        status_text(response.status), call.api.base_address, path)));
  } else if (auto got = read(response.body); !got) {
    // The reader's own message stays in the debug log; the caller learns only the path.
    logger.debug("notes: reply from {} unreadable: {}", path, got.error().message);
    result = tl::unexpected(CloudError::other(fmt::format("bad reply from {}", path)));
  }
  logger.info("notes: {} took {} ms", path, elapsed_ms(started));
  return result;
}

} // namespace tessaly::cloud::api
