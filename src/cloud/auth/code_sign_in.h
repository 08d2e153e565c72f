// Sign-in by a one-time code sent by e-mail. An address without an account is signed up on the
// way and confirmed with a 6-digit code; a sign-in code has 8 digits. The step that waits for
// the code lives in `AuthState::pending_code`; no lock is held while the identity service is
// asked, and a failed request leaves the step as it was.
#pragma once

#include "src/cloud/auth/auth_state.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::cloud::auth {

Status request_sign_in_code(AuthState &auth, std::string_view email);
Status resend_pending_code(AuthState &auth);
std::optional<std::size_t> pending_code_length(const AuthState &auth);
// The signed-in user's JSON text, or the error text (notices included) for the user.
Result<std::string> confirm_sign_in_code(AuthState &auth, const std::string &code);
// The one run of ASCII digits exactly `length` long in `text`, if there is exactly one.
std::optional<std::string> find_sign_in_code(std::string_view text, std::size_t length);

std::string sign_in_error_message(const IdentityError &error);
bool is_too_many_attempts(const IdentityError &error);

} // namespace tessaly::cloud::auth
