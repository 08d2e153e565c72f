// The cloud call context a job carries (the client and one access token) and the note-scoped
// POST with the reading of its reply, shared by the note finishing, the knowledge answers and
// the dictation's polish.
//
// A reply is used whole or not at all. Every call blocks its thread for the exchange; jobs run
// them on the runtime's workers.
#pragma once

#include "src/cloud/api/api.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::cloud::api {

inline constexpr std::string_view kSessionEnded =
    "Your session ended. Sign in again, then try again.";

template <class T> using CloudResult = tl::expected<T, CloudError>;

// The client (a copy shares the pool and the Cloud switch) and the token of one job; the token
// is not renewed while the job runs.
struct CloudCall {
  Api api;
  std::string token{};
};

// The client and a fresh token, or the token's error text as the sign-in state gave it ("Not
// authenticated" when nobody is signed in, "Session expired, please sign in again" when the
// identity service ended the session, texts beginning "Refresh failed" when the session could
// not be renewed now).
Result<CloudCall> cloud_call_context(const Api &api);

// One note-scoped exchange: POST `body` (compact JSON text) to `path` and hand a 2xx reply's
// body to `read`. 401/403 become "Your session ended. ..." (logged, no timing line); other error
// statuses and replies `read` refuses are `Other` ("bad reply from {path}" for the latter), and
// every reply gets the timing line "notes: {path} took {ms} ms".
tl::expected<void, CloudError> post_and_read(const CloudCall &call, std::string_view path,
                                             std::int64_t note_id, const std::string &body,
                                             const std::function<Status(std::string_view)> &read);

// The exchange with the reply read as the record `read` gives.
template <class Record, class Read>
CloudResult<Record> post_and_read_reply(const CloudCall &call, std::string_view path,
                                        std::int64_t note_id, const std::string &body, Read read) {
  std::optional<Record> record;
  TRY_VOID(post_and_read(call, path, note_id, body, [&](std::string_view text) -> Status {
    TRY(got, read(text));
    record = std::move(got);
    return {};
  }));
  return std::move(*record);
}

} // namespace tessaly::cloud::api
