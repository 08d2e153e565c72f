#include "src/commands/update_commands.h"

#include "src/commands/data_commands.h"
#include "src/commands/handler.h"
#include "src/commands/running_marker.h"
#include "src/common/files.h"
#include "src/common/log.h"
#include "src/common/thread_pool.h"
#include "src/dictation/controller/dictation_states.h"

#include <fmt/format.h>

namespace tessaly::commands {
namespace {

namespace fs = std::filesystem;

constexpr Logger logger{"brevant_desktop::commands"};

// The unreported dictation words go before the program does; a stalled cloud holds it 5 s at most.
constexpr std::chrono::seconds kWordReportBound{5};

void report_words(const StateRegistry &states) {
  if (const auto words = states.try_state<dictation::WordCountReport>())
    dictation::report_words_within(*words, kWordReportBound);
}

// Removes the "running" marker and gives back what it held, so a failed install can put it back:
// the program goes on running, and a crash after that must still be told at the next start.
std::optional<std::string> take_marker(const AppUpdates &updates) {
  if (!updates.data_folder) return std::nullopt;
  auto held = read_file_bytes(*updates.data_folder / kRunningMarkerFile);
  clear_running_marker(*updates.data_folder);
  if (!held) return std::nullopt;
  return std::move(*held);
}

void put_marker_back(const AppUpdates &updates, const std::optional<std::string> &held) {
  if (!updates.data_folder || !held) return;
  if (auto written = replace_file(*updates.data_folder / kRunningMarkerFile, *held); !written)
    logger.warn("updates: could not write the running marker again: {}", written.error().message);
}

Outcome install(const std::shared_ptr<CommandHost> &app,
                const std::shared_ptr<PendingUpdate> &pending,
                const std::shared_ptr<AppUpdates> &updates) {
  DownloadedUpdate downloaded;
  {
    std::lock_guard lock(pending->lock);
    if (!pending->package) return refuse("No downloaded update available");
    downloaded = *pending->package;
  }
  // Without the running program's folder the pair would be written relative to the working
  // folder and the restart would start the old program.
  if (updates->program_folder.empty())
    return refuse("Could not install the update: the program's folder is not known");
  // Before the recording stops: a program the package manager keeps is not replaced here.
  if (auto writable = check_update_folder(updates->program_folder); !writable)
    return refuse(writable.error());
  auto updater = Updater::build(updates->updater);
  if (!updater) return refuse(updater.error());
  auto offered = updater->check();
  if (!offered) return refuse(offered.error());
  // What was downloaded must be what is offered now: a withdrawn update, or one replaced by a
  // newer version since, is not installed from an old download.
  if (!*offered || (*offered)->version != downloaded.version)
    return refuse("Update no longer available");
  // The file was checked when it came; it is checked again against what is offered now, since
  // it has lain on the disk since.
  if (!verify_package_file(downloaded.file, (*offered)->signature, updates->updater.public_key))
    return refuse("Update no longer available");
  auto package = read_update_package(downloaded.file);
  if (!package || package->version != downloaded.version)
    return refuse("Update no longer available");
  const StateRegistry &states = app->states();
  if (!stop_recording_first(states)) return refuse(std::string(kStopRecordingFirst));
  const auto marker = take_marker(*updates);
  report_words(states);
  if (auto installed = install_update_package(*package, updates->program_folder); !installed) {
    put_marker_back(*updates, marker);
    logger.warn("updates: {}", installed.error().message);
    return refuse(installed.error());
  }
  logger.info("updates: version {} installed, restarting", package->version);
  if (updates->restart) updates->restart();
  return done();
}

Outcome restart(const std::shared_ptr<CommandHost> &app,
                const std::shared_ptr<AppUpdates> &updates) {
  if (!stop_recording_first(app->states())) return refuse(std::string(kStopRecordingFirst));
  (void)take_marker(*updates);
  if (updates->restart) updates->restart();
  return done();
}

} // namespace

void download_update(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const std::shared_ptr<PendingUpdate> &pending,
         const std::shared_ptr<AppUpdates> &updates) -> TextOutcome {
        auto updater = Updater::build(updates->updater);
        if (!updater) return refuse(updater.error());
        auto offered = updater->check();
        if (!offered) return refuse(offered.error());
        if (!*offered) return JsonText{"null"};
        const OfferedUpdate &update = **offered;
        if (updates->download_folder.empty())
          return refuse("Download failed: the download folder is not known");
        // A package that could not be installed is not downloaded either.
        if (auto writable = updates->program_folder.empty()
                                ? Status{}
                                : check_update_folder(updates->program_folder);
            !writable)
          return refuse(writable.error());
        auto file = updater->download(update, updates->download_folder);
        if (!file) return refuse(file.error());
        {
          std::lock_guard lock(pending->lock);
          pending->package = DownloadedUpdate{.version = update.version, .file = std::move(*file)};
        }
        OrderedJson info = OrderedJson::object();
        info["version"] = update.version;
        info["body"] = update.notes ? OrderedJson(*update.notes) : OrderedJson(nullptr);
        info["date"] = update.date ? OrderedJson(*update.date) : OrderedJson(nullptr);
        return JsonText{info.dump()};
      },
      StateOf<PendingUpdate>{"pending"}, StateOf<AppUpdates>{"updates"});
}

void install_downloaded_update(CommandCall call) {
  run_as_task(std::move(call), install, AppHandle{}, StateOf<PendingUpdate>{"pending"},
              StateOf<AppUpdates>{"updates"});
}

void restart_app(CommandCall call) {
  const auto &app = call.caller.app;
  if (!app || !recording_now(app->states())) {
    run_at_once(std::move(call), restart, AppHandle{}, StateOf<AppUpdates>{"updates"});
    return;
  }
  // Stopping the recording takes time: off the event loop, answered from the blocking pool.
  blocking_pool().spawn([call = std::move(call)]() mutable {
    detail::run_body(call, restart, AppHandle{}, StateOf<AppUpdates>{"updates"});
  });
}

} // namespace tessaly::commands
