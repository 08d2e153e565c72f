// The questions an imported passage answers: its heading when that reads as a question, and
// every question a "follow-up:" marker introduces in its text. They are stored beside the
// passage so that a user's question can be matched against them as well as against the text.
#pragma once

#include "src/common/result.h"
#include "src/db/sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::knowledge {

// The heading's question first, then those of "follow-up:", then those of "follow up:", in text
// order; repeats are kept.
std::vector<std::string> passage_questions(const std::optional<std::string> &section,
                                           std::string_view text);

// Stores the passage's questions without vectors, on the caller's connection and transaction.
// The first database error is returned; rows stored before it are left to the caller's
// transaction.
Status extract_passage_questions(db::Connection &db, std::int64_t chunk_id, std::int64_t doc_id,
                                 const std::optional<std::string> &section, std::string_view text);

} // namespace tessaly::knowledge
