// Reading and verifying the voice-model manifest. The JSON reader refuses a repeated "models",
// "files", "path", "size" or "sha256" member but lets a repeated model name replace the earlier
// one and ignores unknown members, repeated or not.
#include "src/recognition/voice_model/manifest.h"

#include "src/common/base64.h"
#include "src/common/files.h"
#include "src/common/strict_json.h"
#include "src/common/unicode_text.h"
#include "src/recognition/voice_model/minisign.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tessaly::recognition::voice_model {
namespace {

using nlohmann::json;

// A missing member and one of the wrong type get separate messages, so the error text tells which
// it was. The text is copied out and does not depend on the parsed document.
Result<std::string> string_member(const json &object, const char *name) {
  auto it = object.find(name);
  if (it == object.end()) return fail("missing field `{}`", name);
  if (!it->is_string()) return fail("`{}` is not a string", name);
  return it->get<std::string>();
}

// Checks presence and type only. The path is judged later by check_manifest_paths, and the hash is
// taken as any string.
Result<FileEntry> read_file_entry(const json &value) {
  if (!value.is_object()) return fail("a file entry is not an object");
  FileEntry entry;
  TRY(path, string_member(value, "path"));
  entry.path = std::move(path);
  auto size = value.find("size");
  if (size == value.end()) return fail("missing field `size`");
  // Only a JSON integer of zero or more passes: -1, 1.5 and "12" are all refused, so no negative
  // or fractional size is converted to uint64_t.
  if (!size->is_number_unsigned()) return fail("`size` is not an unsigned integer");
  entry.size = size->get<std::uint64_t>();
  TRY(sha, string_member(value, "sha256"));
  entry.sha256 = std::move(sha);
  return entry;
}

} // namespace

Result<Manifest> read_models_manifest(std::string_view bytes) {
  // The rule sees a member's name but not its depth, so a model that is itself called "size" could
  // not be repeated, while one called "small" could.
  const RepeatRule refused = [](std::string_view name) {
    return name == "models" || name == "files" || name == "path" || name == "size" ||
           name == "sha256";
  };
  TRY(parsed, parse_json_strict(bytes, refused));
  const json &document = parsed;
  if (!document.is_object()) return fail("the manifest is not an object");
  auto models = document.find("models");
  if (models == document.end()) return fail("missing field `models`");
  if (!models->is_object()) return fail("`models` is not an object");
  Manifest manifest;
  // One bad model or file entry fails the whole manifest; no partly filled result is returned. An
  // empty "models" object or "files" array is accepted.
  for (const auto &[name, model] : models->items()) {
    if (!model.is_object()) return fail("model {} is not an object", name);
    auto files = model.find("files");
    if (files == model.end()) return fail("missing field `files` in model {}", name);
    if (!files->is_array()) return fail("`files` of model {} is not an array", name);
    ModelEntry entry;
    for (const json &file : *files) {
      auto read = read_file_entry(file);
      if (!read) return fail("model {}: {}", name, read.error().message);
      entry.files.push_back(std::move(*read));
    }
    manifest.models[name] = std::move(entry);
  }
  return manifest;
}

Result<Manifest> read_models_manifest(std::span<const std::uint8_t> bytes) {
  return read_models_manifest(
      std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

// Trimming comes first, so a stored signature may end in a newline. The UTF-8 check runs on the
// decoded bytes, not on the base64 text.
Result<std::string> decode_base64_text(std::string_view text) {
  auto decoded = decode_base64(text::trim(text));
  if (!decoded) return decoded;
  if (!text::is_valid_utf8(*decoded)) return fail("the decoded text is not valid UTF-8");
  return decoded;
}

// Tells whether the text stays below the folder it is joined to. A leading "/" would matter most:
// joining an absolute path with std::filesystem drops the folder on its left. Backslash and colon
// are refused on every platform, since Windows reads them as a separator and a drive mark.
bool is_safe_relative_path(std::string_view text, bool several_components) {
  if (text.find('\\') != std::string_view::npos || text.find(':') != std::string_view::npos)
    return false;
  std::size_t pieces = 0;
  while (true) {
    const std::size_t slash = text.find('/');
    const std::string_view piece = text.substr(0, slash);
    ++pieces;
    // An empty piece covers four cases at once: empty text, "/a", "a/" and "a//b". For "a/../b"
    // the pieces are "a", then "..", which ends the walk with false.
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return several_components || pieces == 1;
}

// A model name must be a single folder, while a file path may go through several. The inner loop
// stops at the first bad path, and the error names the model, not the file.
Status check_manifest_paths(const Manifest &manifest) {
  for (const auto &[name, model] : manifest.models) {
    bool safe = is_safe_relative_path(name, false);
    for (std::size_t i = 0; safe && i < model.files.size(); ++i)
      safe = is_safe_relative_path(model.files[i].path, true);
    if (!safe) return fail("manifest: {} names a path outside the models folder", name);
  }
  return {};
}

// The order matters: the signature is checked over the raw bytes before the JSON reader sees them,
// and the paths are checked before a caller can join them to a folder. Every failure of
// verify_minisign, a different key id included, carries ErrorKind::ModelCheck; the other steps use
// plain errors.
Result<Manifest> verify_manifest(std::string_view manifest_bytes, std::string_view signature_text,
                                 std::string_view public_key_text) {
  TRY(key_text, decode_base64_text(public_key_text));
  auto key = parse_minisign_public_key(key_text);
  if (!key) return fail("pubkey: {}", key.error().message);
  TRY(signature_file, decode_base64_text(signature_text));
  auto signature = parse_minisign_signature(signature_file);
  if (!signature) return fail("signature: {}", signature.error().message);
  const std::span<const std::uint8_t> message(
      reinterpret_cast<const std::uint8_t *>(manifest_bytes.data()), manifest_bytes.size());
  if (auto verified = verify_minisign(*key, *signature, message); !verified)
    return fail_as(ErrorKind::ModelCheck,
                   fmt::format("manifest signature: {}", verified.error().message));
  auto manifest = read_models_manifest(manifest_bytes);
  if (!manifest) return fail("manifest: {}", manifest.error().message);
  TRY_VOID(check_manifest_paths(*manifest));
  return manifest;
}

// The stored pair is verified again on each load, so a changed, half-written or missing file
// simply reads as no manifest. The reason is dropped.
std::optional<Manifest> load_local_manifest(const std::filesystem::path &models_dir,
                                            std::string_view public_key_text) {
  auto signature = read_file_bytes(models_dir / kSignatureName);
  if (!signature || !text::is_valid_utf8(*signature)) return std::nullopt;
  auto bytes = read_file_bytes(models_dir / kManifestName);
  if (!bytes) return std::nullopt;
  auto manifest = verify_manifest(*bytes, *signature, public_key_text);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

// Only parses; no signature is checked here. The number can be relied on only once verify_manifest
// has accepted the same signature text.
std::optional<std::int64_t> signature_timestamp(std::string_view signature_text) {
  auto decoded = decode_base64_text(signature_text);
  if (!decoded) return std::nullopt;
  auto signature = parse_minisign_signature(*decoded);
  if (!signature) return std::nullopt;
  std::string_view comment = signature->trusted_comment;
  constexpr std::string_view kPrefix = "timestamp:";
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  // Takes white-space separated pieces one by one and returns the first usable timestamp. With
  // "timestamp:12x timestamp:1700" the first piece fails on the "x" and the result is 1700.
  while (!comment.empty()) {
    std::size_t start = 0;
    while (start < comment.size() && is_space(comment[start]))
      ++start;
    std::size_t end = start;
    while (end < comment.size() && !is_space(comment[end]))
      ++end;
    std::string_view piece = comment.substr(start, end - start);
    // Cut off before any `continue` below, so every pass shortens the comment and the loop ends.
    comment.remove_prefix(end);
    if (!piece.starts_with(kPrefix)) continue;
    piece.remove_prefix(kPrefix.size());
    // std::from_chars takes a leading "-" but no "+", so one "+" is removed by hand. "+5" then
    // reads as 5, while "++5" and "+-5" are skipped.
    const bool plus = !piece.empty() && piece.front() == '+';
    if (plus) piece.remove_prefix(1);
    if (piece.empty() || piece.front() == '+' || (plus && piece.front() == '-')) continue;
    std::int64_t value = 0;
    const auto [ptr, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The digits must fill the whole piece, and a value that does not fit into int64_t is skipped
    // as well.
    if (error == std::errc() && ptr == piece.data() + piece.size()) return value;
  }
  return std::nullopt;
}

} // namespace tessaly::recognition::voice_model
