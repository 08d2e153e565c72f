// The commands over the meetings database: reading notes back, prepared notes and their answer
// documents, projects with their links to notes and documents, and the to-do digest's test
// notification with the notification permission. The bodies live with the notes store, projects and
// the digest; these decode the camelCase arguments, take the states and answer in the shape the
// front end reads.
#pragma once

#include "src/commands/call.h"

namespace tessaly::commands {

void list_notes(CommandCall call);
void get_note(CommandCall call);
void list_answers(CommandCall call);
// Rows, recorded audio, knowledge passages (once the knowledge base registers itself) and,
// through the share-revoke sweep, the note's share.
void delete_note(CommandCall call);
// Meetings, documents, to-dos and dictations that hold the query, at most five of each.
void search_everything(CommandCall call);
void send_test_digest(CommandCall call);
void notification_status(CommandCall call);

void list_projects(CommandCall call);
void create_project(CommandCall call);
void rename_project(CommandCall call);
void set_project_brief(CommandCall call);
void archive_project(CommandCall call);
void restore_project(CommandCall call);
void delete_project(CommandCall call);
void project_notes(CommandCall call);
void note_projects(CommandCall call);
void set_note_projects(CommandCall call);
void project_documents(CommandCall call);
void remove_project_document(CommandCall call);
void add_project_document(CommandCall call);

void prepare_note(CommandCall call);
void set_planned_at(CommandCall call);
void back_to_prepared(CommandCall call);
void answer_docs(CommandCall call);
void set_answer_docs(CommandCall call);

} // namespace tessaly::commands
