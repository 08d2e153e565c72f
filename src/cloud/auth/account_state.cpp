// The account state for the front end: see account_state.h.
#include "src/cloud/auth/account_state.h"

#include <nlohmann/json.hpp>

namespace tessaly::cloud::auth {
namespace {

// Builds the two JSON texts about the account that the front end reads, with the same user fields
// in the same order in both. The state answer loads the saved sign-in first, picks the user under
// the session lock and builds its text after releasing it.
nlohmann::ordered_json user_value(const AuthUser &user) {
  nlohmann::ordered_json value;
  value["userId"] = user.userId;
  value["email"] = user.email;
  value["name"] = user.name;
  return value;
}

} // namespace

std::string user_to_json(const AuthUser &user) {
  try {
    return user_value(user).dump();
  } catch (const nlohmann::json::exception &) {
    return {}; // a field that is not UTF-8
  }
}

std::string auth_state_answer(AuthState &auth) {
  load_saved_sign_in(auth);
  std::optional<AuthUser> user;
  {
    std::shared_lock lock(auth.session_lock);
    if (auth.session) {
      if (!auth.session->id_token.empty()) {
        // An ID token that yields no user leaves `user` empty, so the answer is then
        // `"authenticated":false`.
        if (auto from_token = user_from_id_token(auth.session->id_token)) user = *from_token;
      } else {
        user = auth.restored_user.value_or(AuthUser{});
      }
    }
  }
  if (!user) return R"({"authenticated":false})";
  bool email_account = false;
  {
    std::shared_lock lock(auth.session_lock);
    if (auth.session)
      if (const auto claims = decode_jwt_claims(auth.session->id_token))
        email_account = !(claims->is_object() && claims->contains("identities"));
  }
  nlohmann::ordered_json answer;
  answer["authenticated"] = true;
  answer["user"] = user_value(*user);
  answer["emailAccount"] = email_account;
  // Invalid UTF-8 is replaced here, where `user_to_json` would return an empty text.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tessaly::cloud::auth
