// The shell's key-value store plugin ("store"): store files named by a path relative to the
// roaming data folder, "settings.json" among them. One store is open per file for the whole
// run and everyone shares it: the setup routine and the commands through
// `open_settings_store`, the main window's pages through "plugin:store|..." and a numeric
// resource id. A path that is absolute or climbs out of the folder is refused, so a page can
// reach no other file.
#pragma once

#include "src/app/settings_store.h"
#include "src/common/state_registry.h"
#include "src/shell/shell.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::app {

class SettingsStores {
public:
  using Folder = std::function<Result<std::filesystem::path>()>;
  // `folder` answers the folder the relative paths start from (the roaming data folder).
  explicit SettingsStores(Folder folder);

  struct Opened {
    std::uint32_t rid = 0;
    std::shared_ptr<SettingsStore> store;
  };
  // The store already open for `path`, or the file loaded now with this automatic save.
  Result<Opened> load(std::string_view path,
                      std::chrono::milliseconds autosave = kSettingsAutosave);
  // The resource id of the store open for `path`, if one is.
  std::optional<std::uint32_t> find(std::string_view path) const;
  std::shared_ptr<SettingsStore> by_id(std::uint32_t rid) const;

private:
  Result<std::string> key_of(std::string_view path) const;

  Folder folder_;
  mutable std::mutex mutex_;
  std::map<std::string, std::uint32_t, std::less<>> ids_; // normalised relative path -> rid
  std::vector<std::shared_ptr<SettingsStore>> stores_;    // rid - 1 -> store
};

// The registry's stores, made on first use.
std::shared_ptr<SettingsStores> settings_stores(StateRegistry &states);

// The shared store of "settings.json" (automatic save after 100 ms), or why it cannot be opened.
Result<std::shared_ptr<SettingsStore>> open_settings_store(StateRegistry &states);

// Answers one of the plugin's commands: `request.command` is the name after "plugin:store|".
void store_command(SettingsStores &stores, const shell::InvokeRequest &request, shell::Reply reply);

shell::Plugin store_plugin(std::shared_ptr<SettingsStores> stores);

} // namespace tessaly::app
