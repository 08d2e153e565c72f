// Peak memory of a knowledge search with a long query and of a large Word import, beside the
// size of what each was given. Each case runs in a child process of its own; its peak is the
// growth of the child's high-water mark (VmHWM) over its resident size at the start.
//   tessaly_import_memory_bench
#include "src/knowledge/base/database.h"
#include "src/knowledge/import/extract.h"
#include "src/knowledge/search/search.h"
#include "tests/knowledge/document_files.h"
#include "tests/support/temp_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace {

using namespace tessaly;

// A field of /proc/self/status in kB.
long status_kb(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size() + 1));
  return -1;
}

// The growth of the peak, in kB, of `work` run in a child; -1 when the child failed.
long peak_growth_kb(const std::function<bool()> &work) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const long before = status_kb("VmRSS:");
    const bool done = work();
    const long growth = done ? status_kb("VmHWM:") - before : -1;
    (void)!::write(pipe_ends[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  long growth = -1;
  if (::read(pipe_ends[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return growth;
}

void report(const char *what, double input_mb, long growth_kb) {
  if (growth_kb < 0) {
    std::printf("%s: failed\n", what);
    return;
  }
  const double peak_mb = static_cast<double>(growth_kb) / 1024;
  std::printf("%s: input %.1f MB, peak growth %.1f MB, ratio %.1f\n", what, input_mb, peak_mb,
              peak_mb / input_mb);
}

} // namespace

int main() {
  testing::TempDir dir;
  auto db = knowledge::open_knowledge_db((dir / "knowledge.db").string());
  if (!db) return 1;
  knowledge::Kb kb(std::move(*db));
  {
    auto locked = kb.lock();
    (void)locked.db().exec(
        "INSERT INTO documents (id, name, status, added_at) VALUES (1, 'a.md', 'ready', 1);"
        "INSERT INTO chunks (id, doc_id) VALUES (1, 1);"
        "INSERT INTO chunks_fts (rowid, text) VALUES (1, 'the harbour survey budget');");
  }
  for (const std::size_t words : {std::size_t{400}, std::size_t{200'000}}) {
    std::string query;
    for (std::size_t i = 0; i < words; ++i)
      query += i % 2 ? "budget " : "harbour ";
    const double mb = static_cast<double>(query.size()) / (1024 * 1024);
    report(words == 400 ? "search, a query of 400 words" : "search, a query of 200,000 words", mb,
           peak_growth_kb([&] {
             return knowledge::search_passages(kb, nullptr, query, query, 10,
                                               knowledge::SearchScope::All, std::nullopt)
                 .has_value();
           }));
  }

  std::string body;
  const std::string paragraph =
      knowledge::testing::docx_paragraph("the harbour survey budget was agreed by the team");
  while (body.size() < 60'000'000)
    body += paragraph;
  const std::string xml = knowledge::testing::docx_document(body);
  knowledge::testing::write_docx(dir / "large.docx", xml);
  body.clear();
  body.shrink_to_fit();
  const double file_mb =
      static_cast<double>(std::filesystem::file_size(dir / "large.docx")) / (1024 * 1024);
  const double part_mb = static_cast<double>(xml.size()) / (1024 * 1024);
  const long docx =
      peak_growth_kb([&] { return knowledge::read_docx(dir / "large.docx").has_value(); });
  report("Word import, beside the file", file_mb, docx);
  report("Word import, beside its document part", part_mb, docx);
  return 0;
}
