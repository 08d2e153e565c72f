// How far the download of the voice models has come, for the front end to poll while large
// files arrive: the bytes of the required models' files on disk (complete, or still in their
// ".part" file) against the sizes the stored manifest gives. Only file sizes are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tessaly::recognition::voice_model {

// A whole percentage, rounded down; nothing when the stored manifest cannot be read or parsed,
// or lacks the model or the voice-activity model.
std::optional<std::uint64_t> voice_progress(const std::filesystem::path &models_dir,
                                            std::string_view model_name);

} // namespace tessaly::recognition::voice_model
