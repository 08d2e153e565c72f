// The store plugin's table of open stores and its commands.
#include "src/app/store_plugin.h"

#include "src/app/settings.h"
#include "src/common/paths.h"

#include <fmt/format.h>

namespace tessaly::app {

// The folder function is kept, not called: it runs in load, each time a file not yet open is asked
// for.
SettingsStores::SettingsStores(Folder folder) : folder_(std::move(folder)) {}

// The normalised relative path, or why the path is refused.
Result<std::string> SettingsStores::key_of(std::string_view path) const {
  // Normalising works on the text alone, so different spellings share one key:
  // "a/../settings.json" and "./settings.json" both become "settings.json". A ".." that survives
  // it climbs out of the folder, as in "../x.json".
  const std::filesystem::path relative = std::filesystem::path(path).lexically_normal();
  if (path.empty() || relative.empty() || relative == ".") return fail("store: the path is empty");
  if (relative.has_root_path()) return fail("store: {} is not a relative path", path);
  for (const auto &part : relative)
    if (part == "..") return fail("store: {} leaves the data folder", path);
  // A trailing slash, as in "notes/", leaves an empty file name.
  if (!relative.has_filename()) return fail("store: {} names a folder", path);
  return relative.string();
}

Result<SettingsStores::Opened> SettingsStores::load(std::string_view path,
                                                    std::chrono::milliseconds autosave) {
  TRY(key, key_of(path));
  // Held across the opening too, so two callers asking for the same file cannot both open it and
  // end up with separate stores.
  std::lock_guard lock(mutex_);
  // An open store is handed back as it is; the autosave argument then has no effect, so the first
  // load decides the delay.
  if (const auto it = ids_.find(key); it != ids_.end())
    return Opened{it->second, stores_[it->second - 1]};
  auto folder = folder_();
  if (!folder) return fail("store: no data folder: {}", folder.error().message);
  // A failed opening returns here with both tables unchanged, so a later load tries again.
  TRY(store, SettingsStore::open(*folder / key, autosave));
  stores_.push_back(store);
  // The size after the push is the id: the first store gets 1, and 0 never names one. Entries are
  // not removed, so an id stays valid for the life of this object.
  const auto rid = static_cast<std::uint32_t>(stores_.size());
  ids_.emplace(std::move(key), rid);
  return Opened{rid, std::move(store)};
}

std::optional<std::uint32_t> SettingsStores::find(std::string_view path) const {
  // A refused path and a file not yet open give the same empty answer.
  auto key = key_of(path);
  if (!key) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto it = ids_.find(*key);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<SettingsStore> SettingsStores::by_id(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  if (rid == 0 || rid > stores_.size()) return nullptr;
  return stores_[rid - 1];
}

std::shared_ptr<SettingsStores> settings_stores(StateRegistry &states) {
  if (auto found = states.try_state<SettingsStores>()) return found;
  states.manage(std::make_shared<SettingsStores>(roaming_data_dir));
  return states.try_state<SettingsStores>(); // the first one registered, should two race
}

Result<std::shared_ptr<SettingsStore>> open_settings_store(StateRegistry &states) {
  TRY(opened, settings_stores(states)->load(kSettingsFile, kSettingsAutosave));
  return opened.store;
}

namespace {

Result<std::string> string_arg(const Json &args, const char *name) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return fail("store: {} must be a string", name);
  return it->get<std::string>();
}

// Automatic save after `options.autoSave` milliseconds; anything else keeps the usual delay.
std::chrono::milliseconds autosave_of(const Json &args) {
  const auto options = args.find("options");
  if (options == args.end() || !options->is_object()) return kSettingsAutosave;
  const auto delay = options->find("autoSave");
  // A negative number, a fraction, false or text is not an unsigned number and falls back to the
  // usual delay; 0 is accepted as a delay of zero.
  if (delay == options->end() || !delay->is_number_unsigned()) return kSettingsAutosave;
  return std::chrono::milliseconds(delay->get<std::uint32_t>());
}

// The two commands that take a path come first, since a page obtains from them the rid that the
// later ones require.
Result<Json> run(SettingsStores &stores, std::string_view command, const Json &args) {
  if (!args.is_object()) return fail("store: the arguments must be an object");
  if (command == "load" || command == "get_store") {
    TRY(path, string_arg(args, "path"));
    if (command == "get_store") {
      const auto rid = stores.find(path);
      return rid ? Json(*rid) : Json();
    }
    TRY(opened, stores.load(path, autosave_of(args)));
    return Json(opened.rid);
  }
  const auto rid = args.find("rid");
  if (rid == args.end() || !rid->is_number_unsigned()) return fail("store: rid must be a number");
  const std::shared_ptr<SettingsStore> store = stores.by_id(rid->get<std::uint32_t>());
  if (!store) return fail("store: no store is open under {}", rid->dump());

  if (command == "set" || command == "get" || command == "has" || command == "delete") {
    TRY(key, string_arg(args, "key"));
    if (command == "set") {
      const auto value = args.find("value");
      // A missing value is stored as JSON null, so the key then exists.
      store->set(std::move(key), value == args.end() ? Json() : *value);
      return Json();
    }
    if (command == "delete") return Json(store->erase(key));
    const std::optional<Json> value = store->get(key);
    if (command == "has") return Json(value.has_value());
    // The flag tells a stored null from a missing key: [null, true] against [null, false].
    return Json::array({value.value_or(Json()), value.has_value()});
  }
  // No defaults are kept, so a reset empties the store as a clear does.
  if (command == "clear" || command == "reset") {
    store->clear();
    return Json();
  }
  if (command == "length") return Json(store->size());
  if (command == "keys" || command == "values" || command == "entries") {
    // Needs a name of its own because items() refers to it during the loop. For {"a": 1} keys
    // gives ["a"], values [1] and entries [["a", 1]].
    const Json all = store->values();
    Json out = Json::array();
    for (const auto &[key, value] : all.items())
      out.push_back(command == "keys"     ? Json(key)
                    : command == "values" ? value
                                          : Json::array({key, value}));
    return out;
  }
  if (command == "reload" || command == "save") {
    const Status done = command == "reload" ? store->reload() : store->save();
    if (!done) return tl::unexpected(done.error());
    return Json();
  }
  // Reached with the rid of an open store; an unknown command without one fails on the rid first.
  return fail("command plugin:store|{} not found", command);
}

} // namespace

void store_command(SettingsStores &stores, const shell::InvokeRequest &request,
                   shell::Reply reply) {
  auto answer = run(stores, request.command, request.args);
  if (answer)
    reply.resolve_value(*answer);
  else
    reply.reject_message(answer.error().message);
}

shell::Plugin store_plugin(std::shared_ptr<SettingsStores> stores) {
  return {.name = "store",
          .on_navigation = {},
          .on_second_instance = {},
          .on_command = [stores = std::move(stores)](shell::Shell &, shell::InvokeRequest request,
                                                     shell::Reply reply) {
            store_command(*stores, request, std::move(reply));
          }};
}

} // namespace tessaly::app
