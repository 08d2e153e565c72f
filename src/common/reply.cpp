/*
 * Hands a command's answer to a sink at most once. Handles made by share() hold one State, whose
 * mutex decides which send gets the sink; the empty sink left behind is what later sends,
 * answered() and ~State read as already answered. Answers given through a handle pass through
 * send, which checks that the text is JSON first.
 */
#include "src/common/reply.h"

#include "src/common/log.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace tessaly {
namespace {

// The area the page's bridge has always logged under.
constexpr Logger logger{"brevant_desktop::shell"};

std::string as_json_text(const Json &value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

struct Reply::State {
  State(Sink s, Unanswered u) : sink(std::move(s)), unanswered(u) {}
  // Runs when the last handle goes, so no other thread can be using the sink and no lock is taken.
  ~State() {
    if (sink && unanswered == Unanswered::Rejected)
      sink(Answer{.ok = false, .json = as_json_text(Json("the command ended without a reply"))});
  }
  std::mutex mutex;
  Sink sink;
  Unanswered unanswered;
};

Reply::Reply(Sink sink, Unanswered unanswered)
    : state_(std::make_shared<State>(std::move(sink), unanswered)) {}

void Reply::send(Answer answer) {
  if (!state_) return;
  // Taken under the lock but called after it, so a sink that uses another handle to this reply
  // does not deadlock.
  Sink sink;
  {
    std::lock_guard lock(state_->mutex);
    sink = std::move(state_->sink);
    state_->sink = {};
  }
  if (!sink) return;
  if (!Json::accept(answer.json)) {
    logger.error("a command answered with text that is not JSON");
    answer = {.ok = false,
              .json = as_json_text(Json("the command answered with text that is not JSON"))};
  }
  sink(std::move(answer));
}

void Reply::resolve_value(const Json &value) {
  send(Answer{.ok = true, .json = as_json_text(value)});
}

void Reply::reject_message(std::string message) {
  send(Answer{.ok = false, .json = as_json_text(Json(std::move(message)))});
}

bool Reply::answered() const {
  // A default-made Reply has no call behind it; send ignores it, so it counts as answered.
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return !state_->sink;
}

} // namespace tessaly
