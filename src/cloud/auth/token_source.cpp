// The bearer-token hook: see token_source.h.
#include "src/cloud/auth/token_source.h"

namespace tessaly::auth {

api::AccessTokenSource access_token_source(std::shared_ptr<AuthState> auth) {
  return [auth = std::move(auth)]() -> Result<std::string, api::TokenUnavailable> {
    using Why = api::TokenUnavailable::Why;
    auto token = access_token(*auth);
    if (token) return std::move(*token);
    // Signed out only when that is known for sure: no sign-in, sign-out or refresh under way
    // and no session held.
    const Why why = known_signed_out(*auth) ? Why::SignedOut : Why::NotNow;
    return tl::unexpected(api::TokenUnavailable{why, std::move(token.error().message)});
  };
}

} // namespace tessaly::auth
