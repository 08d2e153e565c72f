// The commands of the knowledge base: listing, archiving, restoring and deleting documents,
// and searching documents and meetings, and whether a knowledge job runs; "kb_pick" asks the
// user for documents in the desktop's open-file dialog and answers their paths (it imports
// nothing); "kb_import" records the given files as documents being indexed, answers the
// refusals of files that are too large, and hands the rest to an import thread that announces
// every finished file with "knowledge-changed". Each takes the knowledge lock (and for a delete
// or a project's search the notes lock first, released before) for its whole store work, so it
// never interleaves with a search, an import or an indexing step, and the two locks are never
// held together.
#pragma once

#include "src/commands/call.h"
#include "src/knowledge/base/database.h"

#include <string>
#include <string_view>
#include <vector>

namespace tessaly::commands {

inline constexpr std::string_view kKnowledgeChangedEvent = "knowledge-changed";

// The imported documents as [{"id","name","status","error","addedAt","passages"}, ...], in
// this order of members; meetings are never listed.
std::string documents_json(const std::vector<knowledge::DocumentRow> &documents);

void kb_list(CommandCall call);
// Unlinks the document from projects and notes' answer documents in "notes.db" first, then
// removes it with its passages and questions; an unknown id removes nothing and succeeds.
void kb_delete(CommandCall call);
// Ready to archived, and back; a document in another status is left as it is.
void kb_archive(CommandCall call);
void kb_restore(CommandCall call);
// "kb_indexing": true while a knowledge job (the meeting sweep, the re-embedding of stored
// passages) runs; document imports show in their own status instead. Reads the counter only.
void kb_indexing(CommandCall call);

// "query", "k" (a non-negative whole number) and optionally "projectId": the best k passages,
// of that project's documents and meetings only when a project is given.
void kb_search(CommandCall call);

void kb_pick(CommandCall call);
void kb_import(CommandCall call);

} // namespace tessaly::commands
