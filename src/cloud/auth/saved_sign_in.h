// The saved sign-in: one credential-store entry (service = the application identifier, user
// "cognito-refresh") whose secret is the compact JSON {"refreshToken","userId","email","name"}.
// The ID and access tokens are never written anywhere. An earlier version kept all four tokens
// in "auth_tokens.json" in the data folder; the first read moves them into the store and deletes
// the file, which is never written again. Also the reading of the user from an ID token.
//
// Everything here is synchronous; the read at start runs on the blocking pool.
#pragma once

#include "src/common/result.h"
#include "src/platform/credential_store.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tessaly::cloud::auth {

inline constexpr std::string_view kLegacyTokenFile = "auth_tokens.json";
inline constexpr std::string_view kStoreUser = "cognito-refresh";

struct AuthTokens {
  std::string id_token;
  std::string access_token;
  std::string refresh_token;   // may be empty
  std::int64_t expires_at = 0; // Unix seconds, UTC
  bool operator==(const AuthTokens &) const = default;
};

struct AuthUser {
  std::string userId;
  std::string email;
  std::string name;
  bool operator==(const AuthUser &) const = default;
};

// The credential-store access of the sign-in state.
class SignInStore {
public:
  virtual ~SignInStore() = default;
  virtual Result<std::optional<std::string>> get() = 0;
  virtual Status set(std::string_view text) = 0;
  virtual Status remove() = 0;
};

// The entry (application identifier, "cognito-refresh") in a platform credential store; a
// secret that is not UTF-8 reads as the error "not UTF-8".
std::shared_ptr<SignInStore>
credential_manager_store(std::shared_ptr<platform::CredentialStore> store);

std::optional<std::pair<AuthTokens, AuthUser>> read_saved_sign_in(const std::filesystem::path &dir,
                                                                  SignInStore &store);
Status write_saved_sign_in(const std::filesystem::path &dir, SignInStore &store,
                           const AuthTokens &tokens);
void save_sign_in(const std::filesystem::path &dir, SignInStore &store, const AuthTokens &tokens);
void forget_saved_sign_in(const std::filesystem::path &dir, SignInStore &store);

Result<nlohmann::json> decode_jwt_claims(std::string_view token);
Result<AuthUser> user_from_id_token(std::string_view token);

// Every white-space separated word holding "@" becomes "[email]"; words joined by one space.
std::string redact_emails(std::string_view text);

// Base64 with the URL-safe alphabet, no padding.
std::string base64url_encode(std::string_view bytes);
Result<std::string> base64url_decode(std::string_view text);

} // namespace tessaly::cloud::auth
