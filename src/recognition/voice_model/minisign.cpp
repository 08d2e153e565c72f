// Minisign parsing and verification. Lines may end in "\r\n"; a final newline is optional.
#include "src/recognition/voice_model/minisign.h"

#include "src/common/base64.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace tessaly::recognition::voice_model {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static runs sodium_init once, even with several threads arriving together. It returns 1 when
// the library was already set up, so only a negative result is a failure, and that failure is
// remembered for the life of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": the
// final newline adds no empty line, but "a\n\n" gives "a" and an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies N bytes without looking at the length of `from`; callers compare the decoded size first.
template <std::size_t N> void copy_bytes(std::array<std::uint8_t, N> &to, std::string_view from) {
  std::copy_n(reinterpret_cast<const std::uint8_t *>(from.data()), N, to.begin());
}

} // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  // Empty lines are dropped wherever they stand, unlike in a signature file, where only those at
  // the end are.
  std::vector<std::string_view> content;
  for (std::string_view line : lines)
    if (!line.empty()) content.push_back(line);
  if (content.size() != 2 || !content[0].starts_with(kUntrusted))
    return fail("expected an untrusted comment line and a key line");
  auto raw = decode_base64(content[1]);
  if (!raw) return fail("key line: {}", raw.error().message);
  // 42 is 2 bytes of algorithm, 8 of key id and 32 of key, which the offsets 0, 2 and 10 below
  // follow.
  if (raw->size() != 42) return fail("key line holds {} bytes, expected 42", raw->size());
  if (raw->substr(0, 2) != "Ed") return fail("unsupported key algorithm");
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto lines = split_lines(text);
  // Only trailing empty lines go. One in the middle still counts, because the four lines are told
  // apart by position.
  while (!lines.empty() && lines.back().empty())
    lines.pop_back();
  if (lines.size() != 4) return fail("expected 4 lines, found {}", lines.size());
  if (!lines[0].starts_with(kUntrusted)) return fail("the first line is not an untrusted comment");
  if (!lines[2].starts_with(kTrusted)) return fail("the third line is not a trusted comment");
  auto raw = decode_base64(lines[1]);
  if (!raw) return fail("signature line: {}", raw.error().message);
  // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (raw->size() != 74) return fail("signature line holds {} bytes, expected 74", raw->size());
  MinisignSignature signature;
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm == "Ed")
    signature.mode = MinisignMode::Legacy;
  else if (algorithm == "ED")
    signature.mode = MinisignMode::Prehashed;
  else
    return fail("unsupported signature algorithm");
  copy_bytes(signature.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(*raw).substr(10, 64));
  // Kept exactly as it stands after the prefix, since the global signature covers these very
  // bytes; trimming it would make verification fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global) return fail("global signature: {}", global.error().message);
  if (global->size() != 64)
    return fail("global signature holds {} bytes, expected 64", global->size());
  copy_bytes(signature.global_signature, *global);
  return signature;
}

Status verify_minisign(const MinisignPublicKey &key, const MinisignSignature &signature,
                       std::span<const std::uint8_t> message) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  // Compared first so that a wrong key gets its own message. The id proves nothing by itself; the
  // two checks below do.
  if (key.key_id != signature.key_id) return fail("the signature was made with a different key");
  // Declared outside the `if` because signed_bytes may point into it until the signature is
  // checked. BYTES_MAX is 64, the length of the BLAKE2b-512 digest.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> signed_bytes = message;
  if (signature.mode == MinisignMode::Prehashed) {
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(),
                                  signed_bytes.size(), key.key.data()) != 0)
    return fail("the signature does not verify");
  // The second signature covers the 64 signature bytes followed by the comment, so a 20-byte
  // comment makes a message of 84 bytes. Without this check the comment, and with it the timestamp
  // read by signature_timestamp, could be changed while the first signature still held.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0)
    return fail("the trusted comment does not verify");
  return {};
}

} // namespace tessaly::recognition::voice_model
