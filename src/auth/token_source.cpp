// The bearer-token hook: see token_source.h.
#include "src/auth/token_source.h"

namespace tessaly::auth {

api::AccessTokenSource access_token_source(std::shared_ptr<AuthState> auth) {
  return [auth = std::move(auth)]() -> Result<std::string, api::TokenUnavailable> {
    auto token = access_token(*auth);
    if (token) return std::move(*token);
    // Reached only when no token came. The session is read under its shared lock: one still
    // present means NotNow, none means SignedOut.
    std::shared_lock lock(auth->session_lock);
    return tl::unexpected(auth->session ? api::TokenUnavailable::NotNow
                                        : api::TokenUnavailable::SignedOut);
  };
}

} // namespace tessaly::auth
