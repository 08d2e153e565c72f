// What the front end learns about the account: the user record's JSON text and the answer of
// "get_auth_state", read from the session in memory only (no refresh, no request).
#pragma once

#include "src/cloud/auth/auth_state.h"

#include <string>

namespace tessaly::cloud::auth {

// {"userId","email","name"}, compact; empty on a serialisation failure.
std::string user_to_json(const AuthUser &user);
// {"authenticated":false}, or {"authenticated":true,"user":{..},"emailAccount":bool}.
std::string auth_state_answer(AuthState &auth);

} // namespace tessaly::cloud::auth
