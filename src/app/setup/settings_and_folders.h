// The setup routine's first reads and writes on disk: the settings file through the store
// plugin (a first launch gets its light appearance), the roaming and local folders, and the
// data files an earlier version kept in the roaming folder moved to the local one.
#pragma once

#include "src/app/settings.h"
#include "src/app/settings_store.h"
#include "src/app/setup/context.h"

#include <memory>

namespace tessaly::app {

struct SettingsAtStart {
  bool unreadable = false;              // "settings.json" there but not readable
  std::shared_ptr<SettingsStore> store; // null when the store could not be opened
  StartupSettings settings;
};

// Steps "settings check" (resolves the roaming folder into `context`) and "settings store".
SettingsAtStart open_settings(SetupContext &context);

// Steps "data folders" (resolves and creates the local folder) and "data-file move".
void prepare_data_folders(SetupContext &context);

} // namespace tessaly::app
