// Projects gather meetings (notes) and imported knowledge documents under a name and a brief.
// No two live projects share a name with ASCII letters compared without case (the partial
// index `projects_live_name`); archived ones take no part. Names and briefs are trimmed of
// Unicode white space and counted in code points.
//
// Store operations run on the caller's locked "notes.db" connection and fail with either a
// message written for the user (shown as it is) or a database error (logged, and answered
// "Something went wrong. Try again."). The command bodies take the states and lock themselves,
// never holding the notes and the knowledge locks at once.
#pragma once

#include "src/db/sqlite.h"
#include "src/store/notes/notes_store.h"
#include "src/store/search/knowledge.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::store::projects {

inline constexpr std::size_t kMaxNameChars = 100;
inline constexpr std::size_t kMaxBriefChars = 500;

struct ProjectError {
  bool user_facing = false;
  std::string message;
};

template <class T> using ProjectResult = tl::expected<T, ProjectError>;

ProjectError user_error(std::string message);
// The text for the front end; a database error is logged as "projects: {}".
std::string project_error_message(const ProjectError &error);

struct Project {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> brief;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> archived_at;
  std::int64_t meetings = 0;
  std::int64_t documents = 0;
  bool operator==(const Project &) const = default;
};

nlohmann::ordered_json project_value(const Project &project);

ProjectResult<std::string> check_project_name(std::string_view name);
ProjectResult<std::optional<std::string>> check_project_brief(std::string_view brief);

ProjectResult<std::vector<Project>> load_projects(db::Connection &db, bool include_archived);
ProjectResult<std::int64_t> insert_project(db::Connection &db, std::string_view name,
                                           std::string_view brief, std::int64_t created_at);
ProjectResult<void> update_project_name(db::Connection &db, std::int64_t id, std::string_view name);
ProjectResult<void> update_project_brief(db::Connection &db, std::int64_t id,
                                         std::string_view brief);
ProjectResult<std::int64_t> archive_project_row(db::Connection &db, std::int64_t id,
                                                std::int64_t at);
ProjectResult<void> delete_project_rows(db::Connection &db, std::int64_t id);
ProjectResult<void> set_note_project_links(db::Connection &db, std::int64_t note_id,
                                           const std::vector<std::int64_t> &project_ids);
// A knowledge document is being deleted: it leaves every project and every note's
// `answer_docs`. Called under the notes lock before the knowledge base removes it.
ProjectResult<void> forget_document(db::Connection &db, std::int64_t doc_id);
ProjectResult<std::vector<std::int64_t>> query_ids(db::Connection &db, std::string_view sql,
                                                   std::int64_t id);
ProjectResult<void> require_project(db::Connection &db, std::int64_t id);

// Command bodies: the answer, or the text to show.
template <class T> using CommandResult = tl::expected<T, std::string>;
using store::NotesStore;

CommandResult<std::int64_t> create_project(NotesStore &store, std::string_view name,
                                           const std::optional<std::string> &brief);
CommandResult<nlohmann::ordered_json> list_projects(NotesStore &store,
                                                    std::optional<bool> include_archived);
CommandResult<void> rename_project(NotesStore &store, std::int64_t id, std::string_view name);
CommandResult<void> set_project_brief(NotesStore &store, std::int64_t id, std::string_view brief);
CommandResult<void> archive_project(NotesStore &store, std::int64_t id);
CommandResult<void> restore_project(NotesStore &store, std::int64_t id);
CommandResult<void> delete_project(NotesStore &store, std::int64_t id);
CommandResult<std::vector<std::int64_t>> project_notes(NotesStore &store, std::int64_t project_id);
CommandResult<std::vector<std::int64_t>> note_projects(NotesStore &store, std::int64_t note_id);
CommandResult<void> set_note_projects(NotesStore &store, std::int64_t note_id,
                                      const std::vector<std::int64_t> &project_ids);
CommandResult<std::vector<std::int64_t>> project_documents(NotesStore &store,
                                                           std::int64_t project_id);
CommandResult<void> add_project_document(NotesStore &store, store::search::KnowledgeBase &knowledge,
                                         std::int64_t project_id, std::int64_t doc_id);
CommandResult<void> remove_project_document(NotesStore &store, std::int64_t project_id,
                                            std::int64_t doc_id);

// The knowledge search limited to a project's documents and meetings (no project: all).
CommandResult<std::vector<store::search::PassageHit>>
search_knowledge_scoped(std::string_view query, std::size_t k,
                        std::optional<std::int64_t> project_id,
                        store::search::KnowledgeBase &knowledge, NotesStore &store);

} // namespace tessaly::store::projects
