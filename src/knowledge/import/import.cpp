// The import holds the knowledge base's lock only for its own statements: while the files are
// recorded, and for each document's one transaction or its failure mark; files are read and
// embedded without it.
#include "src/knowledge/import/import.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/knowledge/base/questions.h"
#include "src/knowledge/import/extract.h"
#include "src/knowledge/import/passages.h"
#include "src/knowledge/import/pdf_text.h"

#include <chrono>
#include <system_error>

namespace tessaly::knowledge {
namespace {

// Turns files on disk into stored passages in two phases. start_document_import inserts one row
// per accepted file and gives the row ids and paths to a thread. There import_documents takes them
// in turn through import_document: text blocks, passages, vectors when there is an embedder, then
// one write. The row's status carries the outcome, from indexing to ready in store_passages or to
// failed in fail_document. The rows must be committed before the thread starts, because it finds
// them by id.
constexpr Logger logger{"knowledge"};

// A path that ends in a separator has no filename, so the whole path stands in: "/a/b.pdf" gives
// "b.pdf", while "/a/b/" is kept as it is.
std::string document_name(const std::string &path) {
  const std::filesystem::path file(path);
  const std::string name = file.filename().string();
  return name.empty() ? path : text::to_valid_utf8(name);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

cloud::KnowledgeFileType file_type(DocumentKind kind) {
  switch (kind) {
  case DocumentKind::Pdf: return cloud::KnowledgeFileType::Pdf;
  case DocumentKind::Docx: return cloud::KnowledgeFileType::Docx;
  case DocumentKind::Md: return cloud::KnowledgeFileType::Md;
  case DocumentKind::Txt: return cloud::KnowledgeFileType::Txt;
  }
  return cloud::KnowledgeFileType::Txt;
}

// The page count is the highest page number found on a block, so a five-page PDF with text only on
// pages 1 and 3 counts 3. Other kinds leave it unset. Characters are summed first and rounded
// once: 1,234 in all is reported as 10,000.
cloud::metric::KnowledgeAdded added_metric(DocumentKind kind,
                                           const std::vector<TextBlock> &blocks) {
  cloud::metric::KnowledgeAdded added{.file_type = file_type(kind), .pages = {}, .chars = 0};
  std::uint64_t chars = 0;
  std::uint32_t pages = 0;
  for (const TextBlock &block : blocks) {
    chars += text::char_count(block.text);
    if (block.page) pages = std::max(pages, *block.page);
  }
  if (kind == DocumentKind::Pdf) added.pages = pages;
  added.chars = round_up_to_power_of_ten(chars);
  return added;
}

// Takes the lock itself, so a caller must have let go of its own first. The metric carries only
// the stage; the reason goes to the log and the row. Returning nullopt lets import_document fail
// in a single return statement.
std::nullopt_t fail_document(Kb &kb, std::int64_t id, const std::string &reason) {
  logger.warn("knowledge: document {} failed: {}", id, reason);
  cloud::report_metric(cloud::metric::AppError{
      .kind = cloud::MetricStage::KnowledgeIndex, .status = {}, .attempt = {}});
  auto locked = kb.lock();
  if (auto marked = mark_document_failed(locked.db(), id, reason); !marked)
    logger.warn("knowledge: could not mark document {} failed: {}", id, marked.error().message);
  return std::nullopt;
}

// The passages with their vectors (or none) in one transaction that marks the document ready;
// false when the document was deleted meanwhile, and then nothing is stored.
Result<bool> store_passages(db::Connection &db, std::int64_t id,
                            const std::vector<DocumentPassage> &passages, const Vectors &vectors) {
  TRY(transaction, db::Transaction::begin(db));
  // The update comes first because its row count shows whether the document still exists before
  // any passage is inserted. The ready status takes effect only with the commit, so a failed
  // insert below does not leave a ready document with half its passages.
  TRY(updated,
      db.execute("UPDATE documents SET status = ?2, passages = ?3 WHERE id = ?1", id,
                 status_text(DocumentStatus::Ready), static_cast<std::int64_t>(passages.size())));
  if (updated == 0) return false;
  for (std::size_t i = 0; i < passages.size(); ++i) {
    const DocumentPassage &passage = passages[i];
    std::optional<db::Blob> vector;
    if (!vectors.empty()) vector = vector_blob(vectors[i]);
    TRY(chunk, insert_passage(db, {.doc_id = id,
                                   .section = passage.section,
                                   .page = passage.page,
                                   .start_ms = {},
                                   .vector = std::move(vector),
                                   .text = passage.text}));
    TRY_VOID(extract_passage_questions(db, chunk, id, passage.section, passage.text));
  }
  TRY_VOID(transaction.commit());
  return true;
}

} // namespace

// Multiplies by ten once for each digit of n - 1; the subtraction keeps exact powers in place. For
// 1000, 999 has three digits and gives 1000; for 1001, 1000 has four and gives 10000.
std::uint64_t round_up_to_power_of_ten(std::uint64_t n) {
  if (n <= 1) return n;
  std::uint64_t power = 1;
  for (std::uint64_t rest = n - 1; rest > 0; rest /= 10)
    power *= 10;
  return power;
}

Result<std::vector<std::string>> start_document_import(std::span<const std::string> paths,
                                                       const ImportServices &services,
                                                       std::string engine,
                                                       IndexingThreads &threads) {
  const std::int64_t added_at = now_ms();
  std::vector<std::string> refusals;
  std::vector<ImportJob> jobs;
  {
    auto locked = services.kb->lock();
    db::Connection &db = locked.db();
    // All of this call's rows or none: rows left 'indexing' with no thread to import them would
    // show as being indexed until the next start.
    TRY(transaction, db::Transaction::begin(db));
    for (const std::string &path : paths) {
      const std::string name = document_name(path);
      std::error_code error;
      // A size that cannot be read is no refusal: the file still gets a row, and the import thread
      // then records why reading it failed.
      const std::uintmax_t size = std::filesystem::file_size(path, error);
      if (!error && size > kImportMostBytes) {
        refusals.push_back(fmt::format(
            "{} is over 10 MB, so it wasn't added. Split it or save a smaller copy.", name));
        continue;
      }
      TRY_VOID(db.execute("INSERT INTO documents (name, status, added_at) VALUES (?1, ?2, ?3)",
                          name, status_text(DocumentStatus::Indexing), added_at));
      jobs.push_back({.id = db.last_insert_rowid(), .path = path});
    }
    TRY_VOID(transaction.commit());
  }
  // The jobs are copied, not moved, because the branch below needs them when no thread starts.
  // `threads` is captured by reference and must outlive the thread.
  const bool started = threads.start([jobs, services, engine = std::move(engine), &threads] {
    import_documents(jobs, services, engine, [&threads] { return threads.stopping(); });
  });
  if (!started) {
    // The application is ending: no thread will come for these rows.
    auto locked = services.kb->lock();
    for (const ImportJob &job : jobs)
      (void)mark_document_failed(locked.db(), job.id, kInterruptedImport);
  }
  return refusals;
}

void import_documents(std::vector<ImportJob> jobs, const ImportServices &services,
                      const std::string &engine, const std::function<bool()> &stopping) {
  // Fetched once for the whole batch. It may be null, and documents are then stored without
  // vectors.
  const std::shared_ptr<SharedEmbedder> embedder =
      ensure_embedding_model(*services.model, services.kb);
  for (const ImportJob &job : jobs) {
    if (stopping && stopping()) return;
    const auto added = import_document(services.kb, job.id, job.path, embedder, stopping);
    if (added && services.metrics) (*services.metrics)(engine, cloud::Metric(*added));
    if (services.changed) services.changed(job.id);
  }
}

std::optional<cloud::metric::KnowledgeAdded>
import_document(const std::shared_ptr<Kb> &kb, std::int64_t id, const std::filesystem::path &path,
                const std::shared_ptr<SharedEmbedder> &embedder,
                const std::function<bool()> &stopping) {
  const std::optional<DocumentKind> kind = document_kind(path);
  auto blocks = document_blocks(path, kind, stopping);
  // Tested before the general failure, or a stop would be stored as the document's failure reason.
  if (!blocks && blocks.error() == kPdfReadingStopped) return std::nullopt;
  if (!blocks) return fail_document(*kb, id, blocks.error());
  const cloud::metric::KnowledgeAdded added = added_metric(*kind, *blocks);
  const std::vector<DocumentPassage> passages = group_passages(*blocks);
  if (passages.empty()) return fail_document(*kb, id, "no text found");

  Vectors vectors;
  if (embedder) {
    std::vector<std::string> texts;
    texts.reserve(passages.size());
    for (const DocumentPassage &passage : passages)
      texts.push_back(passage.text);
    auto embedded = model_embed(*embedder, texts);
    if (!embedded) return fail_document(*kb, id, embedded.error());
    // store_passages indexes the vectors by passage number, so the two lists must match in length.
    if (embedded->size() != passages.size()) return fail_document(*kb, id, "embedding failed");
    vectors = std::move(*embedded);
  }

  // The lambda ends the lock's scope before fail_document or the question embedding below needs
  // the lock again.
  Result<bool> stored = [&] {
    auto locked = kb->lock();
    return store_passages(locked.db(), id, passages, vectors);
  }();
  if (!stored) return fail_document(*kb, id, stored.error().message);

  // The document is already committed as ready here, so a failure with its questions is only
  // logged.
  if (embedder) {
    if (auto questions = embed_question_vectors(*kb, embed_operation(embedder)); !questions)
      logger.warn("knowledge: questions of document {} not embedded: {}", id, questions.error());
  }
  return added;
}

} // namespace tessaly::knowledge
