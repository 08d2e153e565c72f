// Small decisions of note finishing: the title a finished note gets (the service's title when
// it says something specific, else the first meaningful transcript line, else the start time),
// the language code sent with every finalize and merge request, and whether a transcript is too
// thin to be worth a request at all. No state; the callers hold whatever locks they need.
#pragma once

#include "src/store/notes/listing.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::finishing {

inline constexpr std::size_t kTitleLimit = 60;

std::string clamp_title(std::string_view text);

// `service_title` is empty when the service gave none.
std::string choose_note_title(std::string_view service_title,
                              const std::vector<store::NoteSegment> &lines,
                              std::string_view default_title);

// The code in the "voice-language" file. The file may end in a line break, and "auto" stands
// for the language the recogniser resolved (`resolved`, the system's language); anything that
// is not one of the recogniser's codes gives "en".
std::string note_language(const std::filesystem::path &voice_language_file,
                          std::string_view resolved);

bool is_thin_transcript(const std::vector<store::NoteSegment> &lines, std::int64_t guard_dropped,
                        std::int64_t duration_s);

} // namespace tessaly::finishing
