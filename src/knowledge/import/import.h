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
#include "src/knowledge/import/extract.h"
#include "src/knowledge/index/indexing.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::knowledge {

struct ImportJob {
  std::int64_t id = 0;
  std::filesystem::path path;
};

// What an import thread needs of the application.
struct ImportServices {
  std::shared_ptr<Kb> kb;
  std::shared_ptr<Model> model;
  std::shared_ptr<cloud::MetricSink> metrics; // none: the usage is not counted
  // Tells the pages that a document changed ("knowledge-changed" with its id).
  std::function<void(std::int64_t id)> changed;
};

// Records the files and starts the import thread among the knowledge base's `threads`, also for
// no file at all (it then loads the embedding model and ends). Answers the refusals of files
// over the limit; fails only when a row cannot be recorded, and then records none of this
// call's files and starts no thread. `engine` is the recognition back-end's name, which the
// usage metrics carry. When the application ends the thread stops after the file it is on; a
// document it never reached is left 'indexing', which the next open of the database marks as
// interrupted (a call that comes while the application is ending marks its files so at once).
Result<std::vector<std::string>> start_document_import(std::span<const std::string> paths,
                                                       const ImportServices &services,
                                                       std::string engine,
                                                       IndexingThreads &threads);

// The body of the import thread: the files one after another, stopping between files once
// `stopping` says so.
void import_documents(std::vector<ImportJob> jobs, const ImportServices &services,
                      const std::string &engine, const std::function<bool()> &stopping = {});

// One file: the usage metric when it was imported, nothing when it failed (and is marked so).
// A PDF stops between pages once `stopping` says so, and its document is then left 'indexing'
// (the next open marks it interrupted).
std::optional<cloud::metric::KnowledgeAdded>
import_document(const std::shared_ptr<Kb> &kb, std::int64_t id, const std::filesystem::path &path,
                const std::shared_ptr<SharedEmbedder> &embedder,
                const std::function<bool()> &stopping = {});

// 0, 1, then the next power of ten at or above the count: 2..10 give 10, 11..100 give 100.
std::uint64_t round_up_to_power_of_ten(std::uint64_t n);

} // namespace tessaly::knowledge
