// One call of a front-end command as the shell hands it over: the name, the arguments, the
// window that called, the reply, and the permissions the shell resolved. A call is moved,
// never copied, from the shell to the dispatcher and on to its handler or task; its reply
// answers at most once.
#pragma once

#include "src/commands/host.h"
#include "src/common/strict_json.h"
#include "src/common/unique_function.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace tessaly::commands {

// Raw bytes are what the shell carries when a page sends a binary body instead of JSON.
using RawPayload = std::vector<std::uint8_t>;
using Payload = std::variant<Json, RawPayload>;

struct Caller {
  std::string window_label;         // the calling window ("main", "voicebar", ...)
  std::shared_ptr<CommandHost> app; // the application handle
};

// What reaches the calling page: JSON text that resolves or rejects its promise.
struct Answer {
  bool ok = false;
  std::string json;
};

// The way back to the calling page. share() gives a second handle to the same reply, so the
// shell can still reject a call that the dispatcher released as unknown; whichever handle
// answers first wins and later answers are dropped: one call gets one answer.
class Reply {
public:
  Reply() = default;
  explicit Reply(UniqueFunction<void(Answer)> responder)
      : state_(std::make_shared<State>(std::move(responder))) {}

  void resolve(std::string json) { send(Answer{.ok = true, .json = std::move(json)}); }
  void reject(std::string json) { send(Answer{.ok = false, .json = std::move(json)}); }
  bool answered() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->responder;
  }
  Reply share() const { return Reply(state_); }

private:
  struct State {
    explicit State(UniqueFunction<void(Answer)> r) : responder(std::move(r)) {}
    std::mutex mutex;
    UniqueFunction<void(Answer)> responder;
  };
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void send(Answer answer) {
    if (!state_) return;
    UniqueFunction<void(Answer)> responder;
    {
      std::lock_guard lock(state_->mutex);
      responder = std::move(state_->responder);
      state_->responder = {};
    }
    if (responder) responder(std::move(answer));
  }

  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  Payload arguments;
  Caller caller;
  Reply reply;
  // Resolved by the shell's permission check; neither the dispatcher nor a handler reads them.
  std::vector<std::string> permissions;
};

} // namespace tessaly::commands
