// The one answer to a page's call of a native command, carried from the shell through the
// dispatcher to the command's handler or task and back.
#pragma once

#include "src/common/json_fwd.h"
#include "src/common/unique_function.h"

#include <concepts>
#include <memory>
#include <string>
#include <type_traits>

namespace tessaly {

// An answer as the page receives it: JSON text that resolves (ok) or rejects the call's
// promise. The text reaches the page as written, so the order of an object's members and the
// kind of a rejection (a string, or an object such as {"code": ...}) survive the trip.
struct Answer {
  bool ok = false;
  std::string json;
};

// Answered once, from any thread. share() gives a second handle to the same reply, so the shell
// can still reject a call that the dispatcher released as unknown; whichever handle answers
// first wins and later answers are dropped. A reply made with `Unanswered::Rejected` rejects
// the call when its last handle goes unanswered, so no page's promise waits for ever.
class Reply {
public:
  using Sink = UniqueFunction<void(Answer)>;
  enum class Unanswered { Dropped, Rejected };

  Reply() = default;
  explicit Reply(Sink sink, Unanswered unanswered = Unanswered::Dropped);

  // JSON text as a command wrote it. Text that is not exactly one JSON value rejects the call
  // with a message instead, so the page never gets an answer it cannot read.
  void resolve(std::string json) { send(Answer{.ok = true, .json = std::move(json)}); }
  void reject(std::string json) { send(Answer{.ok = false, .json = std::move(json)}); }
  void send(Answer answer);
  // A JSON value goes through resolve_value or reject_message: here it would be taken for text.
  template <class T>
  requires std::same_as<std::remove_cvref_t<T>, Json>
  void resolve(T &&) = delete;
  template <class T>
  requires std::same_as<std::remove_cvref_t<T>, Json>
  void reject(T &&) = delete;
  // A value written as JSON; a message rejected as a JSON string.
  void resolve_value(const Json &value);
  void reject_message(std::string message);

  bool answered() const;
  Reply share() const { return Reply(state_); }

private:
  struct State;
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

} // namespace tessaly
