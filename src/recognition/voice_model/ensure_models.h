// Making sure of the voice models: fetch the manifest on offer and its signature,
// verify them, keep the newer of the offered and the stored pair, store an accepted offer, then
// make every needed model's files correct and save the record of verified files. One lock per
// models folder keeps two runs (a setup cycle and a delayed re-check) from writing the
// same files at once.
#pragma once

#include "src/common/result.h"
#include "src/recognition/voice_model/http.h"
#include "src/recognition/voice_model/wait_hub.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace tessaly::recognition::voice_model {

Status ensure_voice_models(const HttpClient &client, std::string_view download_base,
                           const std::filesystem::path &models_dir,
                           std::string_view public_key_text, std::string_view model_name,
                           VoiceClock &clock = system_voice_clock());

// Takes the models folder's lock; gives up (nothing) once `cancelled` holds.
std::optional<std::unique_lock<std::timed_mutex>>
lock_models_folder(const std::filesystem::path &models_dir,
                   const std::function<bool()> &cancelled = {});

} // namespace tessaly::recognition::voice_model
