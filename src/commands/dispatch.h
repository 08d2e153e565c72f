// The shell's one handler of application commands. The shell has already checked the call
// against the window permission table and routed its own plugins' calls; the dispatcher
// matches the name exactly against the catalogue and hands the whole call to its handler.
#pragma once

#include "src/commands/call.h"

namespace tessaly::commands {

// True when the name is in the catalogue, whatever the command answers later. False for any
// other name: the call is released unanswered and the shell rejects it with its
// unknown-command error (unknown_command_error) through a handle it kept:
//
//   Reply kept = call.reply.share();
//   std::string name = call.name;
//   if (!dispatch_command(std::move(call))) kept.reject(Json(unknown_command_error(name)).dump());
//
// Call it on the event-loop thread; it keeps no state and takes no lock.
bool dispatch_command(CommandCall call);

} // namespace tessaly::commands
