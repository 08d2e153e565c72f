// Deleting one note's rows from "notes.db": its transcript, outputs, people and answers go, its
// to-dos stay (or, when asked, the open ones are marked deleted) but no longer name it, and its
// share is queued for revoking. All or nothing; the caller holds the store's lock. And the
// note's recorded-audio files, which carry its id in their names.
#pragma once

#include "src/db/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::store {

Status delete_note_rows(db::Connection &db, std::int64_t note_id, bool keep_todos);

// Moves the share of one note (every note when absent) into the revoke queue; runs inside the
// caller's transaction.
Status queue_share_revoke(db::Connection &db, std::optional<std::int64_t> note_id);

// The recorded-audio files of a note in `audio_dir`: "{id}.opus", "{id}-*.opus" and the raw
// "{id}-*.pcm" ones.
bool is_note_audio_file(std::string_view file_name, std::int64_t note_id);

// Removes every audio file of the note, going on past a file that cannot be removed (its error
// is returned). A folder that cannot be listed is not an error.
Result<void, std::string> remove_note_audio(const std::filesystem::path &audio_dir,
                                            std::int64_t note_id);

} // namespace tessaly::store
