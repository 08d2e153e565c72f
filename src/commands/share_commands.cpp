// The share commands: see share_commands.h. The store's lock is taken for one statement at a
// time and never while a request is out; every outcome reaches the user through the answer.
#include "src/commands/share_commands.h"

#include "src/cloud/api/api.h"
#include "src/cloud/shares/share_revoke.h"
#include "src/commands/handler.h"
#include "src/store/notes/note_shares.h"
#include "src/store/notes/notes_store.h"
#include "src/store/notes/share_revoke_sweep.h"

namespace tessaly::commands {

// The page's content as the front end composed it; every member is required text.
struct ShareDraft {
  std::string title;
  std::string date;
  std::string notes;
  std::string name;
};

template <> struct ArgDecoder<ShareDraft> {
  static Result<ShareDraft> decode(const Json &value) {
    TRY(title, decode_field<std::string>(value, "title"));
    TRY(date, decode_field<std::string>(value, "date"));
    TRY(notes, decode_field<std::string>(value, "notes"));
    TRY(name, decode_field<std::string>(value, "name"));
    return ShareDraft{std::move(title), std::move(date), std::move(notes), std::move(name)};
  }
};

namespace {

using ApiRef = std::shared_ptr<cloud::api::Api>;
using NotesRef = std::shared_ptr<store::NotesStore>;
using store::NoteShare;

struct ShareInfo {
  std::string url;
  std::optional<std::uint64_t> views;
};

JsonText share_info_json(const ShareInfo &info) {
  OrderedJson out = OrderedJson::object();
  out["url"] = info.url;
  out["views"] = info.views ? OrderedJson(*info.views) : OrderedJson(nullptr);
  return {out.dump()};
}

OrderedJson draft_json(const ShareDraft &draft) {
  OrderedJson out = OrderedJson::object();
  out["title"] = draft.title;
  out["date"] = draft.date;
  out["notes"] = draft.notes;
  out["name"] = draft.name;
  return out;
}

Json code_value(std::string_view code) {
  return Json{{"code", code}};
}

tl::unexpected<Json> db_error(const Error &error) {
  return tl::unexpected(Json{{"code", "server"}, {"error", error.message}});
}

// The answer of one request, or the error value of its failure with the status (0 when no
// answer came).
struct Sent {
  long status = 0;
  Result<Json, Json> value;
};

Sent send_share_request(const cloud::api::Api &api, cloud::api::HttpMethod method, std::string path,
                        std::optional<OrderedJson> body = std::nullopt) {
  auto reply = cloud::api::send_api_request(
      api, {.method = method, .path = std::move(path), .body = std::move(body)});
  if (!reply) {
    return {reply.error().status,
            tl::unexpected(cloud::api::api_error_kind(reply.error().status, reply.error().body))};
  }
  return {reply->status, std::move(reply->body)};
}

// A share's path: the id is one percent-encoded segment, so no id the service hands out can
// name another share or the collection.
std::optional<std::string> path_of(const std::string &share_id) {
  return cloud::shares::share_path(share_id);
}

template <class F> auto with_store(store::NotesStore &notes, F &&statement) {
  auto locked = notes.lock();
  return statement(locked.db());
}

std::optional<std::uint64_t> views_of(const Json &entry) {
  const auto views = entry.find("views");
  if (views == entry.end()) return std::nullopt;
  if (views->is_number_unsigned()) return views->get<std::uint64_t>();
  if (views->is_number_integer() && views->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(views->get<std::int64_t>());
  return std::nullopt;
}

// The note's entry in a list answer: nothing when the answer has no list, an empty optional
// inside when the list does not hold the share.
std::optional<std::optional<Json>> listed_entry(const Json &answer, const std::string &share_id) {
  if (!answer.is_object()) return std::nullopt;
  const auto list = answer.find("shares");
  if (list == answer.end() || !list->is_array()) return std::nullopt;
  for (const auto &entry : *list) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id != entry.end() && id->is_string() && id->get_ref<const std::string &>() == share_id)
      return std::optional<Json>(entry);
  }
  return std::optional<Json>{};
}

TextOutcome create_share(const cloud::api::Api &api, store::NotesStore &notes, std::int64_t note_id,
                         const ShareDraft &draft) {
  auto created =
      send_share_request(api, cloud::api::HttpMethod::Post, "/v1/shares", draft_json(draft));
  if (!created.value) return tl::unexpected(std::move(created.value.error()));
  const Json &answer = *created.value;
  if (!answer.is_object()) return tl::unexpected(code_value("server"));
  const auto id = answer.find("id");
  // An id that cannot be a path segment could never be updated or revoked.
  if (id == answer.end() || !id->is_string() || !path_of(id->get_ref<const std::string &>()))
    return tl::unexpected(code_value("server"));
  const std::string &share_id = id->get_ref<const std::string &>();
  // From here the link exists at the service: a share no note keeps goes on the queue the
  // sweep withdraws, rather than stay a public page no one can revoke.
  const auto orphan = [&] {
    (void)with_store(notes,
                     [&](db::Connection &db) { return store::queue_orphan_share(db, share_id); });
  };
  const auto url = answer.find("url");
  if (url == answer.end() || !url->is_string()) {
    orphan();
    return tl::unexpected(code_value("server"));
  }
  NoteShare share{share_id, url->get<std::string>()};
  auto saved = with_store(
      notes, [&](db::Connection &db) { return store::save_note_share(db, note_id, share); });
  if (!saved) {
    orphan();
    return db_error(saved.error());
  }
  return share_info_json({share.url, std::nullopt});
}

TextOutcome publish(SharePublishTurns &turns, const cloud::api::Api &api, store::NotesStore &notes,
                    std::int64_t note_id, const ShareDraft &draft) {
  SharePublishTurns::Turn turn(turns, note_id);
  auto row =
      with_store(notes, [&](db::Connection &db) { return store::load_note_share(db, note_id); });
  if (!row) return db_error(row.error());
  if (*row) {
    const auto path = path_of((*row)->share_id);
    if (!path) return tl::unexpected(code_value("server"));
    auto updated = send_share_request(api, cloud::api::HttpMethod::Put, *path, draft_json(draft));
    if (updated.value) return share_info_json({(*row)->url, std::nullopt});
    if (updated.status != 404) return tl::unexpected(std::move(updated.value.error()));
    auto forgot = with_store(notes, [&](db::Connection &db) {
      return store::forget_note_share(db, note_id, (*row)->share_id);
    });
    if (!forgot) return db_error(forgot.error());
  }
  return create_share(api, notes, note_id, draft);
}

// Forgets the share the caller loaded, not whatever the row names by now: a publish may have
// created another share for the note while the caller's request was out.
TextOutcome forget_share(store::NotesStore &notes, std::int64_t note_id,
                         const std::string &share_id) {
  auto forgot = with_store(
      notes, [&](db::Connection &db) { return store::forget_note_share(db, note_id, share_id); });
  if (!forgot) return db_error(forgot.error());
  return JsonText{"null"};
}

TextOutcome status(const cloud::api::Api &api, store::NotesStore &notes, std::int64_t note_id) {
  auto row =
      with_store(notes, [&](db::Connection &db) { return store::load_note_share(db, note_id); });
  if (!row) return db_error(row.error());
  if (!*row) return JsonText{"null"};
  const NoteShare &share = **row;
  const ShareInfo unknown{share.url, std::nullopt};
  auto listed = send_share_request(api, cloud::api::HttpMethod::Get, "/v1/shares");
  if (!listed.value) return share_info_json(unknown);
  const auto entry = listed_entry(*listed.value, share.share_id);
  if (!entry) return share_info_json(unknown);
  if (*entry) return share_info_json({share.url, views_of(**entry)});
  // A list may leave a share out (a page of the list, a service that lags behind): only the
  // service saying the share itself is gone makes the note unshared.
  const auto path = path_of(share.share_id);
  if (!path) return share_info_json(unknown);
  auto own = send_share_request(api, cloud::api::HttpMethod::Get, *path);
  if (own.value) {
    return share_info_json(
        {share.url, own.value->is_object() ? views_of(*own.value) : std::nullopt});
  }
  if (own.status == 404) return forget_share(notes, note_id, share.share_id);
  return share_info_json(unknown);
}

TextOutcome revoke(const cloud::api::Api &api, store::NotesStore &notes, std::int64_t note_id) {
  auto row =
      with_store(notes, [&](db::Connection &db) { return store::load_note_share(db, note_id); });
  if (!row) return db_error(row.error());
  if (!*row) return JsonText{"null"};
  const auto path = path_of((*row)->share_id);
  if (!path) return tl::unexpected(code_value("server"));
  auto deleted = send_share_request(api, cloud::api::HttpMethod::Delete, *path);
  // A share the service has already removed is as revoked as one it removes now: the link is
  // off either way, and keeping the row would show the user a link that no longer works.
  const bool gone = deleted.status == 404 || deleted.status == 410;
  if (!deleted.value && !gone) return tl::unexpected(std::move(deleted.value.error()));
  return forget_share(notes, note_id, (*row)->share_id);
}

} // namespace

SharePublishTurns::Turn::Turn(SharePublishTurns &turns, std::int64_t note_id)
    : turns_(turns), note_id_(note_id) {
  std::unique_lock lock(turns_.mutex_);
  if (turns_.running_.contains(note_id_)) {
    const auto waiting = turns_.waiting_.insert(note_id_);
    turns_.free_.wait(lock, [&] { return !turns_.running_.contains(note_id_); });
    turns_.waiting_.erase(waiting);
  }
  turns_.running_.insert(note_id_);
}

SharePublishTurns::Turn::~Turn() {
  {
    std::lock_guard lock(turns_.mutex_);
    turns_.running_.erase(note_id_);
  }
  turns_.free_.notify_all();
}

int SharePublishTurns::waiting(std::int64_t note_id) {
  std::lock_guard lock(mutex_);
  return static_cast<int>(waiting_.count(note_id));
}

void share_publish(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const ApiRef &api, const NotesRef &notes, std::int64_t note_id, const ShareDraft &draft,
         const std::shared_ptr<SharePublishTurns> &turns) {
        return publish(*turns, *api, *notes, note_id, draft);
      },
      StateOf<cloud::api::Api>{"api"}, StateOf<store::NotesStore>{"notes"},
      Arg<std::int64_t>{"noteId"}, Arg<ShareDraft>{"draft"},
      StateOf<SharePublishTurns>{"share publish turns"});
}

void share_status(CommandCall call) {
  // Each look at a share also works off the links of deleted notes still waiting to go.
  if (call.caller.app) {
    if (auto sweep = call.caller.app->states().try_state<store::ShareRevokeSweep>();
        sweep && sweep->spawn)
      sweep->spawn();
  }
  run_as_task(
      std::move(call),
      [](const ApiRef &api, const NotesRef &notes, std::int64_t note_id) {
        return status(*api, *notes, note_id);
      },
      StateOf<cloud::api::Api>{"api"}, StateOf<store::NotesStore>{"notes"},
      Arg<std::int64_t>{"noteId"});
}

void share_revoke(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const ApiRef &api, const NotesRef &notes, std::int64_t note_id) {
        return revoke(*api, *notes, note_id);
      },
      StateOf<cloud::api::Api>{"api"}, StateOf<store::NotesStore>{"notes"},
      Arg<std::int64_t>{"noteId"});
}

} // namespace tessaly::commands
