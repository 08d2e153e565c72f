// The one search over the knowledge base: full-text candidates, embedding-similarity candidates,
// stored questions that resemble the asked question, coverage of the query's words and words
// rare in the searched part of the base, fused into one ranking of the passages of ready
// documents. It only reads. The texts are embedded before the knowledge base is locked; the
// lock is then held until the last hit is loaded. The stored vectors are scored from the copy
// `Kb` keeps in memory, not read from the file at each search.
#pragma once

#include "src/knowledge/base/database.h"
#include "src/knowledge/base/model.h"
#include "src/knowledge/base/text.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::knowledge {

enum class SearchScope : std::uint8_t { Documents = 0, Meetings = 1, All = 2 };

// One project's imported documents (by document id) and meetings (by note id).
struct ProjectFilter {
  std::vector<std::int64_t> doc_ids;
  std::vector<std::int64_t> note_ids;
};

// "1,2,3": decimal, in order, no spaces; empty for no ids (an empty IN list matches nothing).
std::string join_ids(std::span<const std::int64_t> ids);

// The SQL appended to the searches' WHERE clauses: the documents of the scope, and with a filter
// only the project's own documents and meetings.
std::string scope_filter_sql(SearchScope scope, const std::optional<ProjectFilter> &filter);

// The dot product over the common length of the query vector and a stored one (its whole floats
// only), in single precision and component order; the vectors are unit length, so this is the
// cosine similarity.
float vector_similarity(std::span<const float> query, std::string_view blob);

// The longest search a user may type, and the refusal of a longer one.
inline constexpr std::size_t kSearchMostQueryChars = 2000;
inline constexpr std::string_view kSearchQueryTooLong =
    "This search is too long: shorten it to at most 2,000 characters.";

// At most `k` passages, best first. Without `model` the search goes by words alone; a model
// that fails, or answers a wrong number of vectors, does the same. A database error ends the
// search with its text.
Result<std::vector<SearchPassage>, std::string>
search_passages(Kb &kb, const Embed *model, std::string_view query, std::string_view question,
                std::size_t k, SearchScope scope, const std::optional<ProjectFilter> &filter);

} // namespace tessaly::knowledge
