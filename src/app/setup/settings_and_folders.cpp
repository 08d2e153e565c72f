/*
 * Opens the settings and prepares the data folders, leaving the two paths in the setup context.
 * `open_settings` has to run first: it fills `context.roaming`, which the data-file move in
 * `prepare_data_folders` takes as its source.
 */
#include "src/app/setup/settings_and_folders.h"

#include "src/app/data_files.h"
#include "src/app/store_plugin.h"
#include "src/common/files.h"
#include "src/common/log.h"
#include "src/common/paths.h"

#include <system_error>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

} // namespace

SettingsAtStart open_settings(SetupContext &context) {
  SettingsAtStart read;
  context.step("settings check");
  context.roaming = resolve_folder(roaming_data_dir(), "failed to resolve app data dir");
  read.unreadable = settings_unreadable(context.roaming);

  context.step("settings store");
  // Through the store plugin, so the pages and the native side share one copy of the file.
  if (auto opened = open_settings_store(context.host.states())) {
    read.store = *opened;
    context.manage(read.store);
  } else {
    logger.warn("settings: {}", opened.error().message);
  }
  // After a failed open `read.store` is null; this call and the next are handed that null pointer,
  // and setup goes on.
  apply_first_launch_default(read.unreadable, read.store.get());
  read.settings = read_startup_settings(read.store.get());
  return read;
}

void prepare_data_folders(SetupContext &context) {
  context.step("data folders");
  context.local = resolve_folder(local_data_dir(), "failed to resolve app local data dir");
  // A folder that could not be made is logged, and the move below is still tried.
  if (Status made = make_private_folder(context.local); !made)
    logger.warn("setup: {}", made.error().message);

  context.step("data-file move");
  move_data_files(context.roaming, context.local);
}

} // namespace tessaly::app
