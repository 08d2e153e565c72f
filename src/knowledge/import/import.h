// Files the user adds to the knowledge base: `start_document_import` records each acceptable
// file at once as a document being indexed and hands the work to an import thread, which reads
// every file into passages, embeds them when the model is there, stores them with their
// full-text rows and questions in one transaction that also marks the document ready, counts
// the import, and tells the front end after every file. A file that cannot be imported is
// marked failed with the reason the document list shows.
#pragma once

#include "src/cloud/metrics/metric_sink.h"
#include "src/common/result.h"
#include "src/knowledge/base/database.h"
#include "src/knowledge/base/model.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::knowledge {

// The largest file accepted; a file of exactly this size is.
inline constexpr std::uint64_t kImportMostBytes = 10'485'760;

struct ImportJob {
  std::int64_t id = 0;
  std::filesystem::path path;
};

// The import threads of the running application. Each runs on its own; when the application
// ends they are asked to stop after the file they are on and are joined, and a document they
// never reached is left 'indexing', which the next open of the database marks as interrupted.
class ImportThreads {
public:
  ImportThreads() = default;
  ImportThreads(const ImportThreads &) = delete;
  ImportThreads &operator=(const ImportThreads &) = delete;
  ~ImportThreads();

  void start(std::function<void(std::stop_token)> work);
  // Waits for every thread started so far to finish its files.
  void join_all();

private:
  void join(bool stop);
  struct Running {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex lock_;
  std::list<Running> running_;
};

// What an import thread needs of the application.
struct ImportServices {
  std::shared_ptr<Kb> kb;
  std::shared_ptr<Model> model;
  std::shared_ptr<MetricSink> metrics; // none: the usage is not counted
  // Tells the pages that a document changed ("knowledge-changed" with its id).
  std::function<void(std::int64_t id)> changed;
};

// Records the files and starts the import thread, also for no file at all (it then loads the
// embedding model and ends). Answers the refusals of files over the limit; fails only when a
// row cannot be recorded, and then records none of this call's files and starts no thread.
// `engine` is the recognition back-end's name, which the usage metrics carry.
Result<std::vector<std::string>> start_document_import(std::span<const std::string> paths,
                                                       const ImportServices &services,
                                                       std::string engine, ImportThreads &threads);

// The body of the import thread: the files one after another, stopping between files when
// asked to.
void import_documents(std::vector<ImportJob> jobs, const ImportServices &services,
                      const std::string &engine, std::stop_token stop = {});

// One file: the usage metric when it was imported, nothing when it failed (and is marked so).
std::optional<metric::KnowledgeAdded>
import_document(const std::shared_ptr<Kb> &kb, std::int64_t id, const std::filesystem::path &path,
                const std::shared_ptr<SharedEmbedder> &embedder);

// 0, 1, then the next power of ten at or above the count: 2..10 give 10, 11..100 give 100.
std::uint64_t round_up_to_power_of_ten(std::uint64_t n);

} // namespace tessaly::knowledge
