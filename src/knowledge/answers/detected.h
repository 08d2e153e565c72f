// The answer to a question detected during a call, as the command gives it: the cloud context
// and a fresh token, the imported documents the answer may draw on, the live answer itself, and
// the log and timing lines of how long detection and answering took. The knowledge lock is held
// only while the document rows are read.
#pragma once

#include "src/cloud/api/api.h"
#include "src/common/result.h"
#include "src/knowledge/answers/live.h"
#include "src/knowledge/base/database.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaly::knowledge {

inline constexpr std::size_t kAnswerDocuments = 5;

// The names of at most five ready documents: those the option names (in its order, repeats
// kept) when any of them is ready, else the newest; none for an empty option.
std::vector<std::string>
choose_answer_documents(const std::optional<std::vector<std::string>> &option,
                        const std::vector<DocumentRow> &rows);

// The stored entry, or the text the front end shows: the token's failure, a database error, or
// the live answer's own failure.
Result<store::AnswerEntry> answer_detected_question(const cloud::api::Api &api,
                                                    const AnswerStores &stores, LiveQuestion asked);

} // namespace tessaly::knowledge
