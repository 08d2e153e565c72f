// A finished note leaving the application as Markdown: the text itself, or a new file in the
// user's downloads folder named after the note's title and shown in the file manager. An
// existing file is never opened: each try creates its name anew ("Weekly sync.md",
// "Weekly sync 2.md", ...), so two exports at once get two files.
#pragma once

#include "src/platform/opener.h"
#include "src/store/notes/notes_store.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::finishing {

inline constexpr std::string_view kNothingToExport = "This note has no notes to export yet.";

// The title with the characters no file name may hold (and control characters) as "-", trimmed.
std::string export_file_name(std::string_view title);

Result<std::optional<std::string>> note_markdown(store::NotesStore &store, std::int64_t note_id);

// The full path of the written file.
Result<std::string> export_note_markdown(store::NotesStore &store, std::int64_t note_id,
                                         const Result<std::filesystem::path> &downloads,
                                         platform::SystemOpener *opener);

} // namespace tessaly::finishing
