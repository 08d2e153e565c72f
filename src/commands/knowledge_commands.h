// The knowledge base's commands: the indexing state the Knowledge page shows.
#pragma once

#include "src/commands/call.h"

namespace tessaly::commands {

// "kb_indexing": true while a knowledge job (the meeting sweep, the re-embedding of stored
// passages) runs; document imports show in their own status instead. Reads the counter only.
void kb_indexing(CommandCall call);

} // namespace tessaly::commands
