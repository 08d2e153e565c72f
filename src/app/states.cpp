// The store openers' bodies and the join thread.
#include "src/app/states.h"
#include "src/recognition/hardware.h"

#include "src/engine/text/tuning.h"
#include "src/knowledge/base/database.h"
#include "src/store/history/history.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/schema.h"

#include "src/cloud/metrics/metric_sink.h"
#include "src/recognition/voice_model/voice_setup.h"

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

// Distinct powers of two, so the sum tells which stores are meant: history and notes give 1 + 4 =
// 5, all three give 7. Another name adds nothing.
int store_bit(std::string_view name) {
  if (name == "history") return 1;
  if (name == "knowledge") return 2;
  if (name == "notes") return 4;
  return 0;
}

OpenInto swap_in(Result<db::Connection> (*open)(const std::string &)) {
  return [open](db::Connection &slot, const std::string &path) -> Status {
    TRY(connection, open(path));
    slot = std::move(connection);
    return {};
  };
}

// The two steps are independent: a failure in one is logged and the ids from the other are still
// returned, so a partial recovery does not stop the database from being used.
std::vector<std::int64_t> recover_unfinished(db::Connection &connection,
                                             const std::filesystem::path &audio_folder) {
  std::vector<std::int64_t> ids;
  if (auto released = store::release_stuck_notes(connection))
    ids = std::move(*released);
  else
    logger.warn("notes: could not release notes left processing: {}", released.error().message);
  if (auto closed = store::close_open_recordings(connection, {}, audio_folder))
    ids.insert(ids.end(), closed->begin(), closed->end());
  else
    logger.warn("notes: could not close notes left recording: {}", closed.error().message);
  return ids;
}

} // namespace

void log_store_opened(const std::filesystem::path &path, std::chrono::nanoseconds took) {
  logger.debug("startup: opened {} in {}", path.filename().string(), format_duration(took));
}

void log_open_failed(const std::filesystem::path &path, const Error &error) {
  logger.error("could not open {}: {}", path.string(), error.message);
}

void log_open_panicked(const std::filesystem::path &path) {
  logger.error("opening {} panicked", path.string());
}

OpenInto open_notes_into(std::shared_ptr<UnfinishedNotes> unfinished,
                         std::filesystem::path audio_folder) {
  return [unfinished = std::move(unfinished), audio_folder = std::move(audio_folder)](
             db::Connection &slot, const std::string &path) -> Status {
    TRY(connection, store::open_notes_db(path));
    // Recovery works on the fresh connection before it enters the slot. The opener thread holds
    // the store's lock meanwhile, so a waiting user of the store finds the database after recovery
    // has run.
    auto ids = recover_unfinished(connection, audio_folder);
    slot = std::move(connection);
    // Taken while the store's lock is held; code that needs both must take them in this order or
    // risk a deadlock.
    std::lock_guard lock(unfinished->lock);
    unfinished->ids = std::move(ids);
    return {};
  };
}

OpenInto open_history_into() {
  return swap_in(&store::history::open_history_db);
}

OpenInto open_knowledge_into() {
  return swap_in(&knowledge::open_knowledge_db);
}

void join_store_openers(std::vector<StoreOpener> openers, LaunchReport report,
                        std::shared_ptr<InMemoryStores> in_memory) {
  std::vector<std::string> names;
  int status = 0;
  for (StoreOpener &opener : openers) {
    if (opener.thread.joinable()) opener.thread.join();
    // Starts as true so that a future that throws counts as a store left in memory.
    bool stayed = true;
    try {
      stayed = opener.in_memory.get();
    } catch (...) {
      // The opener itself ended by a panic: its store is still the stand-in.
    }
    if (!stayed) continue;
    names.push_back(opener.name);
    // Adding equals setting bits as long as each name occurs once in the list.
    status += store_bit(opener.name);
  }
  if (!names.empty()) {
    const cloud::Metric launch_report =
        cloud::metric::AppError{.kind = cloud::MetricStage::StoreInMemory,
                                .status = static_cast<std::uint16_t>(status),
                                .attempt = std::nullopt};
    if (report.metrics) {
      // Without a selection the back-end number falls back to 0 for the name lookup.
      const std::uint8_t in_use = report.selection ? report.selection->engine->get() : 0;
      report.metrics->push(cloud::metric_to_analytics_event(
          launch_report, recognition::voice_model::engine_model_name(in_use),
          engine::hardware_class_name(recognition::hardware_class())));
    }
    cloud::report_metric(launch_report);
  }
  // Runs with an empty list too, when the files all opened.
  in_memory->set(std::move(names));
}

} // namespace tessaly::app
