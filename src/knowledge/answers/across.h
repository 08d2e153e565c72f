// The user's own question across every meeting and imported document: the five passages the
// knowledge search finds go with the question to the cloud question service, and the answer
// comes back with the passages it used as its sources. Nothing relevant, no request.
#pragma once

#include "src/cloud/api/api.h"
#include "src/common/result.h"
#include "src/knowledge/base/database.h"
#include "src/knowledge/base/model.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::knowledge {

inline constexpr std::string_view kNothingInKnowledge =
    "None of your meetings or documents mention that.";
inline constexpr std::size_t kAcrossMeetingsHits = 5;

// {"answer","sources"} as JSON text, the sources written as the knowledge search writes its
// hits; or the text the front end shows.
Result<std::string> ask_across_meetings(const cloud::api::Api &api, const std::shared_ptr<Kb> &kb,
                                        Model &model, std::string_view question,
                                        const std::optional<std::string> &facts);

} // namespace tessaly::knowledge
