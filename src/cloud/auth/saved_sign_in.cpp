// The saved sign-in and the reading of ID tokens: see saved_sign_in.h.
#include "src/cloud/auth/saved_sign_in.h"

#include "src/common/app_identity.h"
#include "src/common/files.h"
#include "src/common/log.h"
#include "src/common/strict_json.h"
#include "src/common/unicode_text.h"

#include <array>
#include <system_error>

namespace tessaly::cloud::auth {
namespace {

// Keeps a sign-in between runs as one JSON record in the credential store, and reads the user out
// of ID tokens. `read_saved_sign_in` tries the legacy file first and moves it with
// `write_saved_sign_in`; otherwise it parses the store's record. Writing takes the user from the
// ID token, through `user_from_id_token`, `decode_jwt_claims` and `base64url_decode`. The folder
// and the store are passed in by the caller, and no lock is taken here.
const Logger kLog{"brevant_desktop::auth"};
// A character's position is its six-bit value ("A" is 0, "_" is 63); encoding and decoding both
// rely on this order.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Narrows a platform credential store to the single entry of the sign-in, and shares ownership of
// that store so it lives as long as this adapter.
class EntryStore final : public SignInStore {
public:
  explicit EntryStore(std::shared_ptr<platform::CredentialStore> store)
      : store_(std::move(store)) {}
  Result<std::optional<std::string>> get() override {
    auto secret = store_->get(kAppIdentifier, kStoreUser);
    // Only a secret that is present is checked; a failed read and an absent entry pass through
    // unchanged.
    if (secret && *secret && !text::is_valid_utf8(**secret)) return fail("not UTF-8");
    return secret;
  }
  Status set(std::string_view text) override {
    return store_->set(kAppIdentifier, kStoreUser, text);
  }
  Status remove() override { return store_->remove(kAppIdentifier, kStoreUser); }

private:
  std::shared_ptr<platform::CredentialStore> store_;
};

// A claim of another type counts as missing and gives an empty string.
std::string string_claim(const nlohmann::json &claims, const char *name) {
  const auto found = claims.find(name);
  return found != claims.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The legacy file: an object with the four members, or an array of the four values.
std::optional<AuthTokens> parse_legacy_file(std::string_view text) {
  const auto parsed = parse_json_strict(text);
  if (!parsed) return std::nullopt;
  const auto &json = *parsed;
  // Both file shapes end here, so they obey the same type checks; the array order is ID, access,
  // refresh, expiry.
  const auto read = [](const nlohmann::json &id, const nlohmann::json &access,
                       const nlohmann::json &refresh,
                       const nlohmann::json &expires) -> std::optional<AuthTokens> {
    if (!id.is_string() || !access.is_string() || !refresh.is_string()) return std::nullopt;
    if (!expires.is_number_integer()) return std::nullopt;
    // The JSON library holds non-negative integers as unsigned, so 9223372036854775808 would turn
    // negative in the signed field; such a file is refused.
    if (expires.is_number_unsigned() &&
        expires.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return AuthTokens{id.get<std::string>(), access.get<std::string>(), refresh.get<std::string>(),
                      expires.get<std::int64_t>()};
  };
  if (json.is_array()) {
    if (json.size() != 4) return std::nullopt;
    return read(json[0], json[1], json[2], json[3]);
  }
  if (!json.is_object()) return std::nullopt;
  // Indexing a const object with a missing key is undefined in the JSON library, so presence is
  // checked first.
  for (const char *name : {"id_token", "access_token", "refresh_token", "expires_at"})
    if (!json.contains(name)) return std::nullopt;
  return read(json["id_token"], json["access_token"], json["refresh_token"], json["expires_at"]);
}

std::optional<std::pair<std::string, AuthUser>> parse_saved(std::string_view text) {
  const auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::array<std::string, 4> values;
  const std::array<const char *, 4> names{"refreshToken", "userId", "email", "name"};
  // One missing or non-string member rejects the whole record; `values` follows the order of
  // `names`.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto found = parsed->find(names[i]);
    if (found == parsed->end() || !found->is_string()) return std::nullopt;
    values[i] = found->get<std::string>();
  }
  return std::pair{values[0], AuthUser{values[1], values[2], values[3]}};
}

std::filesystem::path legacy_file(const std::filesystem::path &dir) {
  return dir / kLegacyTokenFile;
}

} // namespace

std::shared_ptr<SignInStore>
credential_manager_store(std::shared_ptr<platform::CredentialStore> store) {
  return std::make_shared<EntryStore>(std::move(store));
}

std::optional<std::pair<AuthTokens, AuthUser>> read_saved_sign_in(const std::filesystem::path &dir,
                                                                  SignInStore &store) {
  const auto file = legacy_file(dir);
  // The file takes precedence over the store. If it cannot be parsed or has no refresh token, it
  // is left in place and the store is read instead.
  if (const auto text = read_file_bytes(file)) {
    if (const auto tokens = parse_legacy_file(*text); tokens && !tokens->refresh_token.empty()) {
      // A successful move also deletes the file. After a failure the file remains, so the next
      // read tries again.
      if (const auto moved = write_saved_sign_in(dir, store, *tokens)) {
        kLog.info("auth: token file moved to the store");
      } else {
        kLog.warn("auth: the store refused the token file, keeping the file: {}",
                  moved.error().message);
        // Until the move succeeds the file holds live tokens: readable by the user alone.
        std::error_code ignored;
        std::filesystem::permissions(
            file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace, ignored);
      }
      // An unreadable ID token still restores the session, with an empty user; the move has failed
      // in that case, since writing needs the same token.
      auto user = user_from_id_token(tokens->id_token).value_or(AuthUser{});
      return std::pair{*tokens, std::move(user)};
    }
  }
  const auto secret = store.get();
  if (!secret) {
    kLog.warn("auth: couldn't read the store, signed out: {}", secret.error().message);
    return std::nullopt;
  }
  // An absent entry is the ordinary signed-out state, so nothing is logged.
  if (!*secret) return std::nullopt;
  auto saved = parse_saved(**secret);
  if (!saved) {
    kLog.warn("auth: the store's item isn't a sign-in, signed out");
    return std::nullopt;
  }
  // Writing accepts an empty refresh token, but nothing could be renewed from it, so it reads as
  // signed out.
  if (saved->first.empty()) return std::nullopt;
  kLog.info("auth: signed in from the store");
  // Only the refresh token was stored: the ID and access tokens are empty and the expiry of 0 lies
  // in 1970, so a refresh must come before any use of them.
  return std::pair{AuthTokens{{}, {}, std::move(saved->first), 0}, std::move(saved->second)};
}

Status write_saved_sign_in(const std::filesystem::path &dir, SignInStore &store,
                           const AuthTokens &tokens) {
  // Done before the store is touched, so an unreadable ID token leaves the earlier entry and the
  // file as they were.
  TRY(user, user_from_id_token(tokens.id_token));
  nlohmann::ordered_json record;
  record["refreshToken"] = tokens.refresh_token;
  record["userId"] = user.userId;
  record["email"] = user.email;
  record["name"] = user.name;
  // The `replace` handler substitutes invalid UTF-8 where `dump` would otherwise throw. A refused
  // write returns before the deletion below, so the legacy file is not lost.
  if (auto stored =
          store.set(record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      !stored)
    return stored;
  std::error_code error;
  // `remove` returns false without an error when there is no file, so only a real failure is
  // logged. The result is still success, because the store already holds the record.
  if (!std::filesystem::remove(legacy_file(dir), error) && error)
    kLog.warn("auth: token file moved to the store but not deleted: {}", error.message());
  return {};
}

// A failure is only logged, so the caller cannot tell that the sign-in will be missing at the next
// start.
void save_sign_in(const std::filesystem::path &dir, SignInStore &store, const AuthTokens &tokens) {
  if (const auto saved = write_saved_sign_in(dir, store, tokens); !saved)
    kLog.error("auth: couldn't save the sign-in to the store: {}", saved.error().message);
}

void forget_saved_sign_in(const std::filesystem::path &dir, SignInStore &store) {
  if (const auto removed = store.remove(); !removed)
    kLog.error("auth: couldn't remove the sign-in from the store: {}", removed.error().message);
  std::error_code ignored;
  // Runs even when the store's removal failed; a leftover file would sign the user in again at the
  // next read.
  std::filesystem::remove(legacy_file(dir), ignored);
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const unsigned char byte : bytes) {
    // Old bits are never cleared: they shift out at the top, and the mask below picks the six
    // wanted.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 0x3F];
    }
  }
  // Leftover bits are padded with zeros on the right. "Hi" gives 18, 6 and then 1001 padded to
  // 100100 = 36, so "SGk".
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3F];
  return out;
}

Result<std::string> base64url_decode(std::string_view text) {
  // A single leftover character carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return fail("invalid length");
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto value = kAlphabet.find(text[i]);
    // "=" is not in the alphabet either, so padded input is refused here.
    if (value == std::string_view::npos)
      return fail("invalid symbol {}, offset {}", static_cast<int>(text[i]), i);
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // Unused low bits must be zero, so two texts cannot decode to the same bytes: "SGk" is accepted,
  // while "SGl" leaves 01 and is refused.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return fail("invalid last symbol");
  return out;
}

Result<nlohmann::json> decode_jwt_claims(std::string_view token) {
  std::size_t parts = 1;
  for (const char c : token)
    parts += c == '.';
  // Exactly two dots are required, so both searches below are sure to find one.
  if (parts != 3) return fail("Invalid token format");
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  const auto payload = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!payload) return fail("Failed to decode token: {}", payload.error().message);
  auto claims = parse_json_strict(*payload);
  if (!claims) return fail("Failed to parse token: {}", claims.error().message);
  return std::move(*claims);
}

Result<AuthUser> user_from_id_token(std::string_view token) {
  TRY(claims, decode_jwt_claims(token));
  // Claims that are valid JSON but no object give an empty user, not an error.
  if (!claims.is_object()) return AuthUser{};
  auto name = string_claim(claims, "name");
  // The fallback applies when "name" is missing or not a string; an empty "name" is kept.
  if (!claims.contains("name") || !claims["name"].is_string())
    name = string_claim(claims, "cognito:username");
  return AuthUser{string_claim(claims, "sub"), string_claim(claims, "email"), std::move(name)};
}

std::string redact_emails(std::string_view text) {
  std::string out, word;
  const auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word.find('@') == std::string::npos ? word : "[email]";
    word.clear();
  };
  for (const auto &c : text::chars(text)) {
    // Invalid bytes count as part of a word and are copied as they are.
    if (c.cp != text::kInvalid && text::is_whitespace(c.cp))
      flush();
    else
      word += c.bytes;
  }
  // The last word has no white space after it to end it.
  flush();
  return out;
}

} // namespace tessaly::cloud::auth
