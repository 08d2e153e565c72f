// The AI-app commands: the status of Claude Desktop and Cursor, the snippet to paste, adding
// and removing the tool server's entry in their configuration, and handing them the extension
// bundle or the install link. The bodies live with the AI-app integration; these decode the
// arguments and answer with the members in the order the front end reads them.
#pragma once

#include "src/commands/call.h"

namespace tessaly::commands {

void ai_apps_status(CommandCall call);
void ai_apps_snippet(CommandCall call);
void ai_app_add(CommandCall call);
void ai_app_install(CommandCall call);
void ai_app_remove(CommandCall call);

} // namespace tessaly::commands
