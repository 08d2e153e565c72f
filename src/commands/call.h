// One call of a front-end command as the shell hands it over: the name, the arguments, the
// window that called and the reply. A call is moved, never copied, from the shell to the
// dispatcher and on to its handler or task; its reply answers at most once.
#pragma once

#include "src/commands/command_host.h"
#include "src/common/reply.h"
#include "src/common/strict_json.h"

#include <memory>
#include <string>

namespace tessaly::commands {

struct Caller {
  std::string window_label;         // the calling window ("main", "voicebar", ...)
  std::shared_ptr<CommandHost> app; // the application handle
};

using tessaly::Answer;
using tessaly::Reply;

struct CommandCall {
  std::string name;
  Json arguments;
  Caller caller;
  Reply reply;
};

} // namespace tessaly::commands
