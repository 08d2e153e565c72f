// Making one model's files agree with the manifest: files the record trusts are left alone,
// files on disk are hashed and kept when right, and the rest are downloaded into "{file}.part"
// (resumed with a Range request when a shorter part file exists), hashed and renamed into
// place. A download never writes more than the manifest's size for the file.
//
// The streaming into a part file is the program's one way to download a large file: the update
// package comes the same way.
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
#include <vector>

namespace tessaly::recognition::voice_model {

// One file streamed into its part file: resumed with a Range request from the part's length
// when the part is shorter than `size` (from the start when the host answers the whole file),
// and never more than `size` bytes in the part. A transfer cut after it brought bytes is taken
// up again where it stopped, up to `attempts` transfers in all.
struct PartDownload {
  std::string url;
  std::vector<cloud::api::Header> headers;
  std::filesystem::path part;
  std::uint64_t size = 0;
  int attempts = 1;
};

// Why a part download stopped: a refused or failed transfer (the part stays for a later
// resume), or a body longer than the size (the part is removed).
struct PartError {
  std::string message;
  bool overlong = false;
  long refused = 0; // the status from 400 to 599 that refused the request, else 0
  ErrorKind kind = ErrorKind::Plain;
};

Result<void, PartError> download_part(const HttpClient &client, const PartDownload &download);

// 64 lowercase hex characters; read in 8192-byte pieces.
Result<std::string> hash_file_sha256(const std::filesystem::path &file);
// The same on the blocking pool, waited for.
Result<std::string> sha256_of_file(const std::filesystem::path &file);

Status download_model_files(const HttpClient &client, std::string_view download_base,
                            const std::filesystem::path &models_dir, std::string_view model_name,
                            const Manifest &manifest, Verified &record,
                            std::atomic<std::uint64_t> &hashed);

} // namespace tessaly::recognition::voice_model
