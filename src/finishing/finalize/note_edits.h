// The user's corrections of what a note holds, and the personal dictionary on a note's outputs.
// A corrected transcript line may teach the dictionary: when the change replaces or adds
// exactly one word, `learn_from_line_edit` proposes an entry (a word to keep, or "heard ->
// written"); the front end offers it and adds it through the dictionary's own commands.
#pragma once

#include "src/cloud/metrics/metric_sink.h"
#include "src/common/result.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/store/notes/notes_store.h"
#include "src/store/notes/outputs.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::finishing {

// The engine a note was recorded with, by the name in its row; "parakeet" when the row names
// none or an engine this build does not know.
std::string_view recorded_engine_name(const std::optional<std::string> &engine);

// Rewrites every text the cloud writes (summary, decisions, open questions, action item texts,
// highlights, overview, section headings, bullets and their sub texts); title, type, owners,
// due texts and times stay.
void apply_dictionary_to_output(store::NoteOutput &output, std::span<const std::string> entries);

// The words of a line for comparing edits: cut at white space, each stripped at both ends of
// . , ; : ! ? " ' ( and ), empty ones dropped.
std::vector<std::string_view> line_edit_words(std::string_view text);

// The proposal for a line changed from `before` to `after` (both already trimmed), given the
// dictionary's entries; none unless exactly one word of `after` is new.
std::optional<std::string> suggest_dictionary_entry(std::string_view before, std::string_view after,
                                                    std::span<const std::string> entries);

// Stores the trimmed text as the line's clean text, reports "transcript_edit", and gives the
// proposal. A store error ends it with nothing reported.
Result<std::optional<std::string>> learn_from_line_edit(store::NotesStore &store,
                                                        const cloud::MetricSink &metrics,
                                                        std::int64_t line_id, std::string_view text,
                                                        engine::Dictionary &dictionary);

} // namespace tessaly::finishing
