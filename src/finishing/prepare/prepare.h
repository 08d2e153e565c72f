// Meetings planned before they happen: a note made with a title and maybe a planned time,
// "prepared" until a recording starts into it, and the knowledge documents that live answers
// of that meeting may draw on. A note whose recording left no line can go back to prepared.
//
// Each body answers a value or one text for the front end: its own checks' sentences, or, for
// a database error, "Something went wrong. Try again." (the error is logged as "projects: {}").
// `set_note_answer_docs` takes the notes lock and the knowledge base one after the other, never
// both at once.
#pragma once

#include "src/store/notes/notes_store.h"
#include "src/store/search/knowledge.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::finishing::prepare {

inline constexpr std::size_t kMaxTitleChars = 100;
inline constexpr std::uint64_t kLatestPlannedAt = 8'640'000'000'000'000;
inline constexpr std::size_t kMaxAnswerDocs = 5;
inline constexpr std::size_t kMaxAnswerDocIds = 64;

template <class T> using Answer = tl::expected<T, std::string>;

// The new note's id.
Answer<std::int64_t> prepare_note(store::NotesStore &store, std::string_view title,
                                  std::optional<std::int64_t> planned_at, std::int64_t now_ms);
Answer<void> set_planned_at(store::NotesStore &store, std::int64_t note_id,
                            std::optional<std::int64_t> planned_at);
// Whether the note was put back.
Answer<bool> back_to_prepared(store::NotesStore &store, std::int64_t note_id);
Answer<std::vector<std::int64_t>> answer_docs(store::NotesStore &store, std::int64_t note_id);
Answer<void> set_note_answer_docs(store::NotesStore &store, store::search::KnowledgeBase &knowledge,
                                  std::int64_t note_id, const std::vector<std::int64_t> &doc_ids);

} // namespace tessaly::finishing::prepare
