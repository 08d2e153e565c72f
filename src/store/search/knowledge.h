// What the local stores need of the knowledge base: its passage search, the removal of a
// meeting's passages and the test that a document was imported by the user. The knowledge
// subsystem implements this over its own database and lock; every call takes that lock
// itself, so a caller never holds it together with another store's lock.
//
// `PassageHit` and its JSON are shared with the knowledge subsystem's own commands.
#pragma once

#include "src/common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::store::search {

struct PassageHit {
  std::int64_t id = 0;
  std::string source;
  std::string text;
  std::optional<std::string> section;
  std::optional<std::uint32_t> page;
  double score = 0;
  std::optional<std::int64_t> note_id;
  std::optional<std::int64_t> start_ms;
  bool operator==(const PassageHit &) const = default;
};

enum class SourceKind { Documents = 0, Meetings = 1, Both = 2 };

// Only passages of the listed imported documents and of the listed meetings.
struct PassageScope {
  std::vector<std::int64_t> doc_ids;
  std::vector<std::int64_t> note_ids;
};

struct PassageQuery {
  std::string text;
  std::string second_text;
  std::size_t limit = 0;
  SourceKind kind = SourceKind::Both;
  std::optional<PassageScope> scope;
  // Embed the query with the knowledge base's model, loading it at its first use (words only
  // while there is none).
  bool use_embedder = false;
};

class KnowledgeBase {
public:
  virtual ~KnowledgeBase() = default;
  // Best first, at most `limit`; the failure's text otherwise.
  virtual Result<std::vector<PassageHit>> search_passages(const PassageQuery &query) = 0;
  virtual Status delete_note_passages(std::int64_t note_id) = 0;
  virtual Result<bool> is_imported_document(std::int64_t doc_id) = 0;
};

// Appends the hits as a compact JSON array (absent values and a score that is not finite as
// null).
void write_passage_hits(const std::vector<PassageHit> &hits, std::string &out);

} // namespace tessaly::store::search
