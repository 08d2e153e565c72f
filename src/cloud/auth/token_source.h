// The cloud client's bearer-token hook on the sign-in state: the session's ID token, refreshed
// first when it is about to expire. No session at all (or one the identity service ended) is
// "signed out"; a refresh that failed but kept the session is "not now". Either way the sign-in
// state's own text goes with it, so the user reads why ("Session expired, please sign in again").
#pragma once

#include "src/cloud/api/api.h"
#include "src/cloud/auth/auth_state.h"

#include <memory>

namespace tessaly::cloud::auth {

cloud::api::AccessTokenSource access_token_source(std::shared_ptr<AuthState> auth);

} // namespace tessaly::cloud::auth
