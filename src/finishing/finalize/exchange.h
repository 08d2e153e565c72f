// The exchanges of note finishing with the cloud service (through the cloud call context of
// src/cloud/api/cloud_call.h): the finalize request body of one transcript part and its reply
// `Generated`, the clean-up, question and focus bodies and their replies.
//
// Bodies are written by hand so their keys keep the service's order and no white space. A reply
// is read strictly and used whole or not at all. Every call blocks its thread for the exchange;
// jobs run them on the runtime's workers.
#pragma once

#include "src/cloud/api/answer_reply.h"
#include "src/cloud/api/cloud_call.h"
#include "src/finishing/cleanup/accept.h"
#include "src/store/notes/answers.h"
#include "src/store/notes/outputs.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::finishing {

inline constexpr std::string_view kFinalizePath = "/v1/notes/finalize";
inline constexpr std::string_view kMergePath = "/v1/notes/merge";

using cloud::api::cloud_call_context;
using cloud::api::CloudCall;
using cloud::api::CloudError;
using cloud::api::CloudResult;
using cloud::api::kSessionEnded;
using cloud::api::post_and_read;
using cloud::api::post_and_read_reply;
using cloud::api::read_answer_reply;
using cloud::api::read_reply;
using cloud::api::Reply;

struct PartLine {
  std::string speaker{};
  std::string stream{};
  std::string text{};
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

struct FinalizePart {
  std::vector<PartLine> lines{};
  std::vector<store::Bookmark> bookmarks{};
  std::optional<std::string> thoughts{};
  std::vector<store::OrderedJson> todos{};
  std::string language{};
};

std::string write_finalize_part(const FinalizePart &part);

// The body of "/v1/notes/ask" for a question about one note.
struct AskBody {
  std::string question{};
  std::vector<PartLine> lines{};
  const store::NoteOutput *notes = nullptr; // null when the note has none
  std::vector<store::OrderedJson> todos{};
  std::optional<std::string> facts{};
};
std::string write_ask_body(const AskBody &body);

// The integer "id" members of compact to-do records (a record without one gives nothing).
std::set<std::int64_t> todo_record_ids(const std::vector<store::OrderedJson> &records);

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
  store::NoteOutput output{};
  std::string model{};
  std::vector<Due> due{};
  std::vector<Done> done{};
};

// The reply body as `Generated`, or the reason it cannot be read.
Result<Generated> read_generated(std::string_view body);

// The exchange with the reply read as `Generated`.
CloudResult<Generated> post_and_read_reply(const CloudCall &call, std::string_view path,
                                           std::int64_t note_id, const std::string &body);

// One batch of lines to tidy, and the tidied lines as the service returns them (unchecked).
inline constexpr std::string_view kCleanupPath = "/v1/notes/cleanup";
std::string write_cleanup_request(const cleanup::CleanupBatch &batch);
Result<std::vector<cleanup::CleanedLine>> read_cleanup_response(std::string_view body);
CloudResult<std::vector<cleanup::CleanedLine>>
read_cleanup_reply(const CloudCall &call, std::int64_t note_id, const cleanup::CleanupBatch &batch);

// The reply of a question about one note.
struct Answer {
  std::string answer{};
  std::vector<std::int64_t> todos{};
  bool operator==(const Answer &) const = default;
};
Result<Answer> read_answer(std::string_view body);

// The reply of the to-do focus pass: the to-dos to work on now, each with the service's reason.
struct Pick {
  std::int64_t id = 0;
  std::string reason{};
  bool operator==(const Pick &) const = default;
};
struct Focus {
  std::vector<Pick> focus{};
};
Result<Focus> read_focus(std::string_view body);

// The same with one part as the body, to "/v1/notes/finalize" by default.
CloudResult<Generated> read_finalize_reply(const CloudCall &call, std::string_view path,
                                           std::int64_t note_id, const FinalizePart &part);

} // namespace tessaly::finishing
