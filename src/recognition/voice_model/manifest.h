// The voice-model manifest "models-manifest.json" and its signature file "models-manifest.json.sig"
// (base64 of a minisign signature file). The manifest is verified byte for byte before it is
// parsed, every model name and file path must stay inside the models folder, and the age of a
// manifest is the "timestamp:" of its signature's trusted comment.
#pragma once

#include "src/common/result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::recognition::voice_model {

inline constexpr std::string_view kManifestName = "models-manifest.json";
inline constexpr std::string_view kSignatureName = "models-manifest.json.sig";

struct FileEntry {
  std::string path; // relative to the model's folder, "/" between folders
  std::uint64_t size = 0;
  std::string sha256; // 64 lowercase hex characters
};

struct ModelEntry {
  std::vector<FileEntry> files;
};

struct Manifest {
  std::map<std::string, ModelEntry> models;
};

Result<Manifest> read_models_manifest(std::span<const std::uint8_t> bytes);
Result<Manifest> read_models_manifest(std::string_view bytes);

// Trims white space, decodes standard base64 and requires UTF-8.
Result<std::string> decode_base64_text(std::string_view text);

// Errors are prefixed by the step: none (base64 / UTF-8), "pubkey: ", "signature: ",
// "manifest signature: ", "manifest: ".
Result<Manifest> verify_manifest(std::string_view manifest_bytes, std::string_view signature_text,
                                 std::string_view public_key_text);

Status check_manifest_paths(const Manifest &manifest);
bool is_safe_relative_path(std::string_view text, bool several_components);

// The stored, verified manifest of the models folder, or nothing.
std::optional<Manifest> load_local_manifest(const std::filesystem::path &models_dir,
                                            std::string_view public_key_text);

std::optional<std::int64_t> signature_timestamp(std::string_view signature_text);

} // namespace tessaly::recognition::voice_model
