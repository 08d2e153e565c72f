// The commands that answer questions: "answer_question", the live answer to a question
// detected during a call, stored with its note; and "ask_meetings_question", the user's own
// question across every meeting and imported document, answered with its sources. Both run as
// runtime tasks: they wait for the cloud service.
#pragma once

#include "src/commands/call.h"

namespace tessaly::commands {

// "noteId", "question" {"text","speaker","timeMs","endMs"?,"firedMs"?}, "mode" ("knowledge_ai",
// "ai_only" or "last_60s") and "options": the stored answer as list_answers writes it.
void answer_question(CommandCall call);
// "question" and optionally "facts": {"answer","sources"}, the sources being the passages the
// answer used, as kb_search writes its hits.
void ask_meetings_question(CommandCall call);

} // namespace tessaly::commands
