// The exchanges of note finishing with the cloud service: the cloud call context a job carries
// (the client and one access token), the note-scoped POST and the reading of its reply, the
// finalize request body of one transcript part and its reply `Generated`.
//
// Bodies are written by hand so their keys keep the service's order and no white space. A reply
// is read strictly and used whole or not at all. Every call blocks its thread for the exchange;
// jobs run them on the runtime's workers.
#pragma once

#include "src/api/api.h"
#include "src/notes_store/answers.h"
#include "src/notes_store/outputs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::notes_finalize {

inline constexpr std::string_view kFinalizePath = "/v1/notes/finalize";
inline constexpr std::string_view kMergePath = "/v1/notes/merge";
inline constexpr std::string_view kSessionEnded =
    "Your session ended. Sign in again, then try again.";

using api::CloudError;
template <class T> using CloudResult = tl::expected<T, CloudError>;

// The client (a copy shares the pool and the Cloud switch) and the token of one job; the token
// is not renewed while the job runs.
struct CloudCall {
  api::Api api;
  std::string token{};
};

// The token's error text for a source that cannot give one ("Not authenticated" when nobody is
// signed in; texts beginning "Refresh failed" when the session could not be renewed now).
std::string token_error_text(api::TokenUnavailable why);
Result<CloudCall> cloud_call_context(const api::Api &api);

struct PartLine {
  std::string speaker{};
  std::string stream{};
  std::string text{};
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

struct FinalizePart {
  std::vector<PartLine> lines{};
  std::vector<notes_store::Bookmark> bookmarks{};
  std::optional<std::string> thoughts{};
  std::vector<notes_store::OrderedJson> todos{};
  std::string language{};
};

std::string write_finalize_part(const FinalizePart &part);

struct Due {
  std::int64_t id = 0;
  std::string due{};
  std::string reason{};
  std::optional<std::int64_t> at_ms{};
  bool operator==(const Due &) const = default;
};

struct Done {
  std::int64_t id = 0;
  std::string reason{};
  std::optional<std::int64_t> at_ms{};
  bool operator==(const Done &) const = default;
};

struct Generated {
  notes_store::NoteOutput output{};
  std::string model{};
  std::vector<Due> due{};
  std::vector<Done> done{};
};

// The reply body as `Generated`, or the reason it cannot be read.
Result<Generated> read_generated(std::string_view body);


// One note-scoped exchange: POST `body` (compact JSON text) to `path` and read a 2xx reply as
// `Generated`. 401/403 become "Your session ended. ..." (logged, no timing line); other error
// statuses and unreadable replies are `Other` with their description, and every reply gets the
// timing line "notes: {path} took {ms} ms".
CloudResult<Generated> post_and_read_reply(const CloudCall &call, std::string_view path,
                                           std::int64_t note_id, const std::string &body);

// The same with one part as the body, to "/v1/notes/finalize" by default.
CloudResult<Generated> read_finalize_reply(const CloudCall &call, std::string_view path,
                                           std::int64_t note_id, const FinalizePart &part);

} // namespace tessaly::notes_finalize
