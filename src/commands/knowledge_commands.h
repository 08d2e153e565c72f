// The knowledge base's commands: "kb_pick" asks the user for documents in the desktop's
// open-file dialog and answers their paths (it imports nothing); "kb_import" records the given
// files as documents being indexed, answers the refusals of files that are too large, and hands
// the rest to an import thread that announces every finished file with "knowledge-changed".
#pragma once

#include "src/commands/call.h"

#include <string_view>

namespace tessaly::commands {

inline constexpr std::string_view kKnowledgeChangedEvent = "knowledge-changed";

void kb_pick(CommandCall call);
void kb_import(CommandCall call);

} // namespace tessaly::commands
