// The start-up hand-off of the three databases. Each store is registered over an in-memory
// stand-in; its opener thread takes the store's lock, only then lets setup go on, opens the
// file and swaps it in before unlocking. So no caller ever writes into the stand-in while the
// file is opening (it would be lost at the swap): callers wait on the lock and find the file,
// or, when the file could not be opened, the stand-in, which `InMemoryStores` then names.
// Lock order in the notes opener: the store, then `UnfinishedNotes`.
#pragma once

#include "src/cloud/perf/launch_metrics.h"
#include "src/commands/startup_commands.h"
#include "src/common/channel.h"
#include "src/common/log.h"
#include "src/recognition/stt/selection.h"
#include "src/recording/audio_store/audio_store.h"
#include "src/store/notes/notes_store.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tessaly::app {

using commands::InMemoryStores;
using recording::audio_store::AudioStore;
using store::NotesStore;

// The notes an earlier run left unfinished, found by the notes opener.
struct UnfinishedNotes {
  std::mutex lock;
  std::vector<std::int64_t> ids;
};

using LockSignal = std::monostate;

// One opener thread and its outcome: true when the store stayed in memory.
struct StoreOpener {
  std::string name; // "history", "knowledge", "notes"
  std::thread thread;
  std::future<bool> in_memory;
};

// Opens into an already locked connection slot; answers the error text when it cannot.
using OpenInto = std::function<Status(db::Connection &slot, const std::string &path)>;

// The body of an opener thread. `lock` takes the store's lock and gives access to its
// connection slot; it is held from before the signal until the log line.
template <class Store>
bool open_store_on_start(const std::filesystem::path &path, Sender<LockSignal> signal, Store &store,
                         const OpenInto &open);

// Starts the opener thread and waits for its lock signal (or its end).
template <class Store>
StoreOpener hand_off_store(std::string name, std::filesystem::path path,
                           std::shared_ptr<Store> store, OpenInto open);

// The notes database's opening: migrated, then the notes left processing released and those
// left recording closed, their ids (released first) put into `unfinished`; a note the closing
// deletes takes its files in `audio_folder` with it.
OpenInto open_notes_into(std::shared_ptr<UnfinishedNotes> unfinished,
                         std::filesystem::path audio_folder);
OpenInto open_history_into();
OpenInto open_knowledge_into();

// What the join thread reports through when stores stayed in memory; the metric itself goes
// to the process-wide metric reporter as well.
struct LaunchReport {
  std::shared_ptr<cloud::LaunchMetrics> metrics;
  std::shared_ptr<recognition::stt::Selection> selection; // the back-end in use
};

// Waits for the openers in order, reports those left in memory (bits 1 history, 2 knowledge,
// 4 notes) and sets `InMemoryStores` once.
void join_store_openers(std::vector<StoreOpener> openers, LaunchReport report,
                        std::shared_ptr<InMemoryStores> in_memory);

// "startup: opened {} in {}": the file name and the time the attempt took.
void log_store_opened(const std::filesystem::path &path, std::chrono::nanoseconds took);
void log_open_failed(const std::filesystem::path &path, const Error &error);
void log_open_panicked(const std::filesystem::path &path);

template <class Store>
bool open_store_on_start(const std::filesystem::path &path, Sender<LockSignal> signal, Store &store,
                         const OpenInto &open) {
  auto locked = store.lock();
  signal.send(LockSignal{});
  const auto started = std::chrono::steady_clock::now();
  bool in_memory = true;
  try {
    if (auto opened = open(locked.db(), path.string()); opened)
      in_memory = false;
    else
      log_open_failed(path, opened.error());
  } catch (...) {
    log_open_panicked(path);
  }
  log_store_opened(path, std::chrono::steady_clock::now() - started);
  return in_memory;
}

template <class Store>
StoreOpener hand_off_store(std::string name, std::filesystem::path path,
                           std::shared_ptr<Store> store, OpenInto open) {
  auto [signal, signalled] = make_channel<LockSignal>();
  std::promise<bool> outcome;
  StoreOpener opener{.name = std::move(name), .thread = {}, .in_memory = outcome.get_future()};
  opener.thread =
      std::thread([path = std::move(path), store = std::move(store), open = std::move(open),
                   signal = std::move(signal), outcome = std::move(outcome)]() mutable {
        try {
          outcome.set_value(open_store_on_start(path, std::move(signal), *store, open));
        } catch (...) {
          outcome.set_exception(std::current_exception());
        }
      });
  (void)signalled.recv(); // ends with the signal, or when the opener ended without sending it
  return opener;
}

} // namespace tessaly::app
