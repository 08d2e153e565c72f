// Making one model's files agree with the manifest: files the record trusts are left alone,
// files on disk are hashed and kept when right, and the rest are downloaded into "{file}.part"
// (resumed with a Range request when a shorter part file exists), hashed and renamed into
// place. A download never writes more than the manifest's size for the file.
#pragma once

#include "src/common/result.h"
#include "src/recognition/voice_model/http.h"
#include "src/recognition/voice_model/manifest.h"
#include "src/recognition/voice_model/verified.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly::voice_model {

// 64 lowercase hex characters; read in 8192-byte pieces.
Result<std::string> hash_file_sha256(const std::filesystem::path &file);
// The same on the blocking pool, waited for.
Result<std::string> sha256_of_file(const std::filesystem::path &file);

Status download_model_files(const HttpClient &client, std::string_view download_base,
                            const std::filesystem::path &models_dir, std::string_view model_name,
                            const Manifest &manifest, Verified &record,
                            std::atomic<std::uint64_t> &hashed);

} // namespace tessaly::voice_model
