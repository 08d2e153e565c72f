// Projects: checks, statements and the command bodies with their messages.
#include "src/store/projects/projects.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/store/notes/clock.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/outputs.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace tessaly::store::projects {
namespace {

// Turns the front end's project commands into SQL on the notes connection. A command body checks
// its text input first, then goes through `locked_command`, which holds the notes lock while the
// row functions run. Those functions report failures as `ProjectError`, and
// `project_error_message` turns that into the text to show, logging raw database text where it is
// replaced. Commands that name a project call `require_project` before writing, because an UPDATE
// or DELETE that matches no row counts as success. Searching within a project reads its links
// under the lock and queries the knowledge base after the lock is released.
constexpr Logger logger{"brevant_desktop::projects"};

constexpr std::string_view kNameTaken = "A project with that name already exists.";
// Answers the same broken constraint as `kNameTaken`, but for restoring, where the user typed no
// name and has to rename one of two existing projects.
constexpr std::string_view kRestoreClash =
    "Another project already has this name. Rename one of them first.";
constexpr std::string_view kNoProject = "That project no longer exists.";
constexpr std::string_view kNoMeeting = "That meeting no longer exists.";
constexpr std::string_view kNoDocument = "That document is no longer in Knowledge.";
constexpr std::string_view kSomethingWrong = "Something went wrong. Try again.";

// Keeps the raw database text but marks it as not for the user, so `project_error_message` decides
// whether it may be shown.
ProjectError db_error(Error error) {
  return ProjectError{.user_facing = false, .message = std::move(error.message)};
}

// Moves a database result into the project error type, so that TRY can pass it on from functions
// returning `ProjectResult`. A void result has no value to move out, hence the separate branch.
template <class T> ProjectResult<T> from_db(Result<T> result) {
  if (!result) return tl::unexpected(db_error(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The failed statement broke a constraint: with these statements, the live-name index.
bool last_was_constraint(db::Connection &db) {
  // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067
  // (0x813), and 0x13 is 19, SQLITE_CONSTRAINT. SQLite keeps this code per connection, so it has
  // to be read before another statement runs on it.
  return (sqlite3_extended_errcode(db.handle()) & 0xFF) == SQLITE_CONSTRAINT;
}

// Maps a write that may hit the live-name index: a constraint failure becomes the `clash` text for
// the user, other failures stay database errors. The row count is dropped on success, so a change
// of zero rows also passes; callers that care must check the id beforehand.
ProjectResult<void> change_or_clash(db::Connection &db, Result<std::int64_t> changed,
                                    std::string_view clash) {
  if (changed) return {};
  if (last_was_constraint(db)) return tl::unexpected(user_error(std::string(clash)));
  return tl::unexpected(db_error(std::move(changed).error()));
}

// Counts decoded code points, not bytes: a precomposed "é" takes two bytes in UTF-8 but counts as
// one towards the limits.
std::size_t code_points(std::string_view utf8) {
  return text::decode(utf8).size();
}

// Reads by position, so the column numbers must stay in step with the SELECT in `load_projects`.
// Brief and archive time are read as optionals because both may be NULL.
Result<Project> read_project_row(const db::Statement &row) {
  TRY(id, row.get<std::int64_t>(0));
  TRY(name, row.get<std::string>(1));
  TRY(brief, row.get<std::optional<std::string>>(2));
  TRY(created_at, row.get<std::int64_t>(3));
  TRY(archived_at, row.get<std::optional<std::int64_t>>(4));
  TRY(meetings, row.get<std::int64_t>(5));
  TRY(documents, row.get<std::int64_t>(6));
  return Project{.id = id,
                 .name = std::move(name),
                 .brief = std::move(brief),
                 .created_at = created_at,
                 .archived_at = archived_at,
                 .meetings = meetings,
                 .documents = documents};
}

// Runs a command body under the notes lock and maps its error for the front end.
template <class F> auto locked_command(NotesStore &store, F &&body) {
  using R = std::invoke_result_t<F, db::Connection &>;
  using T = typename R::value_type;
  // The lock is held until this function returns, so a body's existence checks and its writes
  // happen under one hold. A body must not take the notes lock again or call another command body.
  auto locked = store.lock();
  R result = body(locked.db());
  if (!result) return CommandResult<T>(tl::unexpected(project_error_message(result.error())));
  // T comes from the body's own return type, so a lambda with several kinds of return has to spell
  // out its `ProjectResult`.
  if constexpr (std::is_void_v<T>) {
    return CommandResult<T>();
  } else {
    return CommandResult<T>(std::move(*result));
  }
}

} // namespace

ProjectError user_error(std::string message) {
  return ProjectError{.user_facing = true, .message = std::move(message)};
}

std::string project_error_message(const ProjectError &error) {
  // A full disk or a read-only file is the user's to mend: said as it is.
  if (error.user_facing || db::cannot_save(Error{error.message})) return error.message;
  // The raw text goes to the log only; the front end gets the general message.
  logger.warn("projects: {}", error.message);
  return std::string(kSomethingWrong);
}

nlohmann::ordered_json project_value(const Project &project) {
  using J = nlohmann::ordered_json;
  J value = J::object();
  value["id"] = project.id;
  value["name"] = project.name;
  // Absent values are written as null instead of being left out, so the object has the same keys
  // for every project.
  value["brief"] = project.brief ? J(*project.brief) : J(nullptr);
  value["created_at"] = project.created_at;
  value["archived_at"] = project.archived_at ? J(*project.archived_at) : J(nullptr);
  value["meetings"] = project.meetings;
  value["documents"] = project.documents;
  return value;
}

// Returns the trimmed copy, and that copy is what must be stored. The limit applies after
// trimming, so 100 characters with spaces around them pass, while 101 fail; a name of white space
// alone counts as empty.
ProjectResult<std::string> check_project_name(std::string_view name) {
  auto trimmed = text::trim(name);
  if (trimmed.empty()) return tl::unexpected(user_error("A project needs a name."));
  if (code_points(trimmed) > kMaxNameChars)
    return tl::unexpected(
        user_error(fmt::format("A project name can be at most {} characters.", kMaxNameChars)));
  return std::string(trimmed);
}

ProjectResult<std::optional<std::string>> check_project_brief(std::string_view brief) {
  auto trimmed = text::trim(brief);
  // A blank brief is not an error: it becomes "no brief", which is how an existing brief is
  // cleared.
  if (trimmed.empty()) return std::optional<std::string>{};
  if (code_points(trimmed) > kMaxBriefChars)
    return tl::unexpected(
        user_error(fmt::format("A brief can be at most {} characters.", kMaxBriefChars)));
  return std::optional<std::string>(std::string(trimmed));
}

// Passing true for `?1` makes the WHERE hold for every row; false leaves the live projects.
// `archived_at IS NOT NULL` sorts as 0 or 1, so live projects come first, then names without
// regard to ASCII case, then ids to settle ties. The links are counted in separate subqueries
// because joining both tables would multiply them: 3 meetings and 2 documents would give 6 rows.
ProjectResult<std::vector<Project>> load_projects(db::Connection &db, bool include_archived) {
  return from_db(
      db.collect<Project>("SELECT p.id, p.name, p.brief, p.created_at, p.archived_at, "
                          "(SELECT COUNT(*) FROM note_projects WHERE project_id = p.id), "
                          "(SELECT COUNT(*) FROM project_documents WHERE project_id = p.id) "
                          "FROM projects p WHERE ?1 OR p.archived_at IS NULL "
                          "ORDER BY p.archived_at IS NOT NULL, p.name COLLATE NOCASE, p.id",
                          read_project_row, include_archived));
}

ProjectResult<std::int64_t> insert_project(db::Connection &db, std::string_view name,
                                           std::string_view brief, std::int64_t created_at) {
  // Checked here as well as in `create_project`, so a direct caller is held to the same limits and
  // the trimmed values are the ones inserted.
  TRY(checked_name, check_project_name(name));
  TRY(checked_brief, check_project_brief(brief));
  auto inserted = db.execute("INSERT INTO projects (name, brief, created_at) VALUES (?1, ?2, ?3)",
                             checked_name, checked_brief, created_at);
  TRY_VOID(change_or_clash(db, std::move(inserted), kNameTaken));
  // The rowid belongs to the connection's latest insert, so nothing else may be inserted between
  // the statement above and this read.
  return db.last_insert_rowid();
}

// The index covers live projects only, so an archived project can take a name that a live one
// holds; the clash then appears when it is restored.
ProjectResult<void> update_project_name(db::Connection &db, std::int64_t id,
                                        std::string_view name) {
  TRY(checked, check_project_name(name));
  return change_or_clash(db, db.execute("UPDATE projects SET name = ?2 WHERE id = ?1", id, checked),
                         kNameTaken);
}

ProjectResult<void> update_project_brief(db::Connection &db, std::int64_t id,
                                         std::string_view brief) {
  TRY(checked, check_project_brief(brief));
  // `map` throws away the row count, turning the result into a void one; an unknown id therefore
  // passes as success here.
  return from_db<void>(
      db.execute("UPDATE projects SET brief = ?2 WHERE id = ?1", id, checked).map([](auto) {}));
}

// The `archived_at IS NULL` condition keeps the first archive time: a project archived at 1000 and
// archived again at 2000 stays at 1000, and the returned count of changed rows is 0. An unknown id
// gives 0 too.
ProjectResult<std::int64_t> archive_project_row(db::Connection &db, std::int64_t id,
                                                std::int64_t at) {
  return from_db(db.execute(
      "UPDATE projects SET archived_at = ?2 WHERE id = ?1 AND archived_at IS NULL", id, at));
}

ProjectResult<void> delete_project_rows(db::Connection &db, std::int64_t id) {
  // The lambda is called on the spot: inside it TRY can leave early with a database `Status`,
  // before the commit, and `from_db` converts the outcome once.
  return from_db<void>([&]() -> Status {
    TRY(tx, db::Transaction::begin(db));
    // The links go in the same transaction as the project, so none is left naming a deleted id.
    // The notes and documents themselves are untouched.
    TRY_VOID(db.execute("DELETE FROM note_projects WHERE project_id = ?1", id));
    TRY_VOID(db.execute("DELETE FROM project_documents WHERE project_id = ?1", id));
    TRY_VOID(db.execute("DELETE FROM projects WHERE id = ?1", id));
    return tx.commit();
  }());
}

// Replaces the note's whole set of links rather than adding to it; an empty list leaves the note
// in no project. Deletion and inserts share one transaction, so a failure halfway does not commit
// a partial set.
ProjectResult<void> set_note_project_links(db::Connection &db, std::int64_t note_id,
                                           const std::vector<std::int64_t> &project_ids) {
  return from_db<void>([&]() -> Status {
    TRY(tx, db::Transaction::begin(db));
    TRY_VOID(db.execute("DELETE FROM note_projects WHERE note_id = ?1", note_id));
    for (std::int64_t project : project_ids) {
      // The SELECT yields no row when the note or the project is gone, so that pair is skipped
      // without an error. Given projects 4 and 7 where only 4 exists, one link is written.
      TRY_VOID(db.execute("INSERT OR IGNORE INTO note_projects (note_id, project_id) "
                          "SELECT ?1, ?2 WHERE EXISTS (SELECT 1 FROM notes WHERE id = ?1) "
                          "AND EXISTS (SELECT 1 FROM projects WHERE id = ?2)",
                          note_id, project));
    }
    return tx.commit();
  }());
}

ProjectResult<void> forget_document(db::Connection &db, std::int64_t doc_id) {
  return from_db<void>([&]() -> Status {
    TRY(tx, db::Transaction::begin(db));
    TRY_VOID(db.execute("DELETE FROM project_documents WHERE doc_id = ?1", doc_id));
    // Rebuilds the array without the id: removing 8 turns [3,8,5] into [3,5], and [8] into [].
    // `json_valid` is there because `json_each` raises an error on malformed text, which would
    // fail the whole transaction; the EXISTS leaves notes that never mention the document
    // unwritten.
    TRY_VOID(db.execute("UPDATE notes SET answer_docs = (SELECT json_group_array(value) FROM "
                        "json_each(notes.answer_docs) WHERE value != ?1) "
                        "WHERE json_valid(answer_docs) AND EXISTS (SELECT 1 FROM "
                        "json_each(notes.answer_docs) WHERE value = ?1)",
                        doc_id));
    return tx.commit();
  }());
}

// The statement must take one parameter, `?1`, and its result column must hold integers; the order
// of the ids is whatever the statement asks for.
ProjectResult<std::vector<std::int64_t>> query_ids(db::Connection &db, std::string_view sql,
                                                   std::int64_t id) {
  return from_db(db.query_column<std::int64_t>(sql, id));
}

// Archived projects are included in the lookup, so they can still be renamed, restored, deleted
// and linked. A missing id gives a message for the user, not a database error.
ProjectResult<void> require_project(db::Connection &db, std::int64_t id) {
  TRY(projects, load_projects(db, true));
  for (const auto &project : projects)
    if (project.id == id) return {};
  return tl::unexpected(user_error(std::string(kNoProject)));
}

CommandResult<std::int64_t> create_project(NotesStore &store, std::string_view name,
                                           const std::optional<std::string> &brief) {
  const std::string brief_text = brief.value_or("");
  // Checked before locking, so bad input is answered without waiting for the notes lock.
  if (auto checked = check_project_name(name); !checked)
    return tl::unexpected(project_error_message(checked.error()));
  if (auto checked = check_project_brief(brief_text); !checked)
    return tl::unexpected(project_error_message(checked.error()));
  return locked_command(store, [&](db::Connection &db) {
    return insert_project(db, name, brief_text, store::now_unix_ms());
  });
}

CommandResult<nlohmann::ordered_json> list_projects(NotesStore &store,
                                                    std::optional<bool> include_archived) {
  return locked_command(store, [&](db::Connection &db) -> ProjectResult<nlohmann::ordered_json> {
    // Leaving the option out means live projects only.
    TRY(projects, load_projects(db, include_archived.value_or(false)));
    auto list = nlohmann::ordered_json::array();
    for (const auto &project : projects)
      list.push_back(project_value(project));
    return list;
  });
}

CommandResult<void> rename_project(NotesStore &store, std::int64_t id, std::string_view name) {
  if (auto checked = check_project_name(name); !checked)
    return tl::unexpected(project_error_message(checked.error()));
  return locked_command(store, [&](db::Connection &db) -> ProjectResult<void> {
    // Without this, renaming a project that is gone would update no row and still report success.
    if (auto exists = require_project(db, id); !exists) return exists;
    return update_project_name(db, id, name);
  });
}

CommandResult<void> set_project_brief(NotesStore &store, std::int64_t id, std::string_view brief) {
  if (auto checked = check_project_brief(brief); !checked)
    return tl::unexpected(project_error_message(checked.error()));
  return locked_command(store, [&](db::Connection &db) -> ProjectResult<void> {
    if (auto exists = require_project(db, id); !exists) return exists;
    return update_project_brief(db, id, brief);
  });
}

CommandResult<void> archive_project(NotesStore &store, std::int64_t id) {
  return locked_command(store, [&](db::Connection &db) -> ProjectResult<void> {
    if (auto exists = require_project(db, id); !exists) return exists;
    // The count is ignored on purpose of the result type: archiving an archived project succeeds
    // and keeps its first archive time.
    TRY_VOID(archive_project_row(db, id, store::now_unix_ms()));
    return {};
  });
}

CommandResult<void> restore_project(NotesStore &store, std::int64_t id) {
  return locked_command(store, [&](db::Connection &db) -> ProjectResult<void> {
    if (auto exists = require_project(db, id); !exists) return exists;
    // Clearing `archived_at` brings the row back under the live-name index. If "Alpha" was
    // archived and a new "alpha" was created since, this UPDATE breaks the index and the user is
    // asked to rename one. Restoring a live project changes nothing and succeeds.
    return change_or_clash(
        db, db.execute("UPDATE projects SET archived_at = NULL WHERE id = ?1", id), kRestoreClash);
  });
}

CommandResult<void> delete_project(NotesStore &store, std::int64_t id) {
  return locked_command(store, [&](db::Connection &db) -> ProjectResult<void> {
    if (auto exists = require_project(db, id); !exists) return exists;
    return delete_project_rows(db, id);
  });
}

CommandResult<std::vector<std::int64_t>> project_notes(NotesStore &store, std::int64_t project_id) {
  return locked_command(store, [&](db::Connection &db) -> ProjectResult<std::vector<std::int64_t>> {
    // Tells a project that is gone, which is an error, from one without meetings, which gives an
    // empty list.
    TRY_VOID(require_project(db, project_id));
    return query_ids(db, "SELECT note_id FROM note_projects WHERE project_id = ?1 ORDER BY note_id",
                     project_id);
  });
}

// Unlike `project_notes`, this makes no existence check: an unknown note gives an empty list.
CommandResult<std::vector<std::int64_t>> note_projects(NotesStore &store, std::int64_t note_id) {
  return locked_command(store, [&](db::Connection &db) {
    return query_ids(
        db, "SELECT project_id FROM note_projects WHERE note_id = ?1 ORDER BY project_id", note_id);
  });
}

CommandResult<void> set_note_projects(NotesStore &store, std::int64_t note_id,
                                      const std::vector<std::int64_t> &project_ids) {
  return locked_command(store, [&](db::Connection &db) -> ProjectResult<void> {
    // Two layers to test: the outer result fails when the query fails, the inner optional is empty
    // when no such note exists.
    auto exists = db.query_optional<std::int64_t>("SELECT 1 FROM notes WHERE id = ?1", note_id);
    if (!exists) return tl::unexpected(db_error(exists.error()));
    if (!*exists) return tl::unexpected(user_error(std::string(kNoMeeting)));
    // Every project is looked up before any link is touched, so one missing id rejects the request
    // and leaves the note's present links as they were.
    for (std::int64_t project : project_ids)
      if (auto found = require_project(db, project); !found) return found;
    return set_note_project_links(db, note_id, project_ids);
  });
}

CommandResult<std::vector<std::int64_t>> project_documents(NotesStore &store,
                                                           std::int64_t project_id) {
  return locked_command(store, [&](db::Connection &db) -> ProjectResult<std::vector<std::int64_t>> {
    TRY_VOID(require_project(db, project_id));
    return query_ids(db,
                     "SELECT doc_id FROM project_documents WHERE project_id = ?1 ORDER BY doc_id",
                     project_id);
  });
}

CommandResult<void> add_project_document(NotesStore &store, store::search::KnowledgeBase &knowledge,
                                         std::int64_t project_id, std::int64_t doc_id) {
  // The knowledge base takes its own lock inside this call, so it has to be asked before the notes
  // lock is taken, not from within the body below.
  auto imported = knowledge.is_imported_document(doc_id);
  if (!imported) return tl::unexpected(project_error_message(db_error(imported.error())));
  // This text is already meant for the user, so it skips `project_error_message`.
  if (!*imported) return tl::unexpected(std::string(kNoDocument));
  return locked_command(store, [&](db::Connection &db) -> ProjectResult<void> {
    if (auto exists = require_project(db, project_id); !exists) return exists;
    return from_db<void>(db.execute("INSERT OR IGNORE INTO project_documents (project_id, doc_id) "
                                    "SELECT ?1, ?2 WHERE EXISTS (SELECT 1 FROM projects WHERE "
                                    "id = ?1)",
                                    project_id, doc_id)
                             .map([](auto) {}));
  });
}

CommandResult<void> remove_project_document(NotesStore &store, std::int64_t project_id,
                                            std::int64_t doc_id) {
  return locked_command(store, [&](db::Connection &db) -> ProjectResult<void> {
    if (auto exists = require_project(db, project_id); !exists) return exists;
    // Removing a document that is not linked deletes no row and still succeeds; only a missing
    // project is reported.
    return from_db<void>(
        db.execute("DELETE FROM project_documents WHERE project_id = ?1 AND doc_id = ?2",
                   project_id, doc_id)
            .map([](auto) {}));
  });
}

CommandResult<std::vector<store::search::PassageHit>>
search_knowledge_scoped(std::string_view query, std::size_t k,
                        std::optional<std::int64_t> project_id,
                        store::search::KnowledgeBase &knowledge, NotesStore &store) {
  // Stays empty when no project is given, which means an unlimited search. A project without links
  // gives a scope holding two empty lists, which is a different thing: nothing is listed, so
  // nothing may match.
  std::optional<store::search::PassageScope> scope;
  if (project_id) {
    // Both link lists are read under one hold of the lock, so they describe the project at the
    // same moment. An error from here is already the text to show and is returned as it is.
    TRY(read,
        locked_command(
            store, [&](db::Connection &db) -> ProjectResult<store::search::PassageScope> {
              TRY_VOID(require_project(db, *project_id));
              TRY(docs,
                  query_ids(
                      db,
                      "SELECT doc_id FROM project_documents WHERE project_id = ?1 ORDER BY doc_id",
                      *project_id));
              TRY(notes,
                  query_ids(
                      db,
                      "SELECT note_id FROM note_projects WHERE project_id = ?1 ORDER BY note_id",
                      *project_id));
              return store::search::PassageScope{.doc_ids = std::move(docs),
                                                 .note_ids = std::move(notes)};
            }));
    scope = std::move(read);
  }
  // The notes lock was released when `locked_command` returned, so the knowledge base can take its
  // own. The scope is a copy of the ids, and links changed from now on do not affect this search.
  auto hits =
      knowledge.search_passages(store::search::PassageQuery{.text = std::string(query),
                                                            .second_text = std::string(query),
                                                            .limit = k,
                                                            .kind = store::search::SourceKind::Both,
                                                            .scope = std::move(scope),
                                                            .use_embedder = true});
  if (!hits) return tl::unexpected(hits.error().message);
  return std::move(*hits);
}

} // namespace tessaly::store::projects
