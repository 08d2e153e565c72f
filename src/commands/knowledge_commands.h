// The commands of the knowledge base: its search over documents and meetings, answered as the
// passage objects the Knowledge page reads.
#pragma once

#include "src/commands/call.h"

namespace tessaly::commands {

// "query", "k" (a non-negative whole number) and optionally "projectId": the best k passages,
// of that project's documents and meetings only when a project is given.
void kb_search(CommandCall call);

} // namespace tessaly::commands
