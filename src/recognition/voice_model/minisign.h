// Minisign signatures, read and checked here on libsodium: the public-key file (a comment line
// and the key line "Ed" + key id + Ed25519 key), the signature file (a comment line, the
// signature "Ed" over the bytes or "ED" over their BLAKE2b-512 digest, the trusted comment and
// the global signature over signature and trusted comment). The key ids must agree and both
// signatures must verify.
#pragma once

#include "src/common/result.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::recognition::voice_model {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class MinisignMode { Legacy, Prehashed }; // "Ed" and "ED"

struct MinisignSignature {
  MinisignMode mode = MinisignMode::Prehashed;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Both modes are accepted.
Status verify_minisign(const MinisignPublicKey &key, const MinisignSignature &signature,
                       std::span<const std::uint8_t> message);

} // namespace tessaly::recognition::voice_model
