// The bearer-token hook: see token_source.h.
#include "src/cloud/auth/token_source.h"

namespace tessaly::cloud::auth {

cloud::api::AccessTokenSource access_token_source(std::shared_ptr<AuthState> auth) {
  return [auth = std::move(auth)]() -> Result<std::string, cloud::api::TokenUnavailable> {
    using Why = cloud::api::TokenUnavailable::Why;
    auto token = access_token(*auth);
    if (token) return std::move(*token);
    // Signed out only when that is known for sure: no sign-in, sign-out or refresh under way
    // and no session held.
    const Why why = known_signed_out(*auth) ? Why::SignedOut : Why::NotNow;
    return tl::unexpected(cloud::api::TokenUnavailable{why, std::move(token.error().message)});
  };
}

} // namespace tessaly::cloud::auth
