// The application's updates and restart: "download_update" checks the download host and keeps
// a verified package in the download folder, "install_downloaded_update" installs it and
// restarts, and
// "restart_app" restarts without installing. A recording under way is stopped and saved before
// the program goes; one that does not stop keeps the program running ("Stop the recording
// first"). The restart is the shell's ordinary end followed by a fresh start of the installed
// executable with the same arguments, less the links the program was opened with.
#pragma once

#include "src/commands/call.h"
#include "src/commands/updater.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tessaly::commands {

// A package that "download_update" fetched and verified, with the version it holds.
struct DownloadedUpdate {
  std::string version;
  std::filesystem::path file;
};

// Registered empty by setup; only the two update commands touch it.
struct PendingUpdate {
  std::mutex lock;
  std::optional<DownloadedUpdate> package;
};

// What the update commands need of the running application (an application state).
struct AppUpdates {
  UpdaterSettings updater;
  // The folder of the installed executable and its library.
  std::filesystem::path program_folder;
  // Where packages are downloaded to (a part file there survives a restart and is resumed).
  std::filesystem::path download_folder;
  // The roaming data folder of the "running" marker; none: the marker is left alone.
  std::optional<std::filesystem::path> data_folder;
  // Asks the shell for its ordinary end and a fresh start; returns at once.
  std::function<void()> restart;
};

void download_update(CommandCall call);
void install_downloaded_update(CommandCall call);
void restart_app(CommandCall call);

} // namespace tessaly::commands
