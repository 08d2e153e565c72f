// The sign-in state wired to the loopback identity double, an in-memory credential store, a
// temporary data folder and a clock the test sets.
#pragma once

#include "src/cloud/auth/auth_state.h"
#include "src/common/app_identity.h"
#include "src/platform/fake/fake_credential_store.h"
#include "tests/support/identity_double.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <memory>

namespace tessaly::cloud::auth::testing {

// Gives a test one AuthState built from local doubles, with time standing still until the test
// moves `clock`. Saved credentials go through the in-memory keyring, while sign_in writes a
// session straight into the state.
inline constexpr std::int64_t kNow = 1'800'000'000;
inline constexpr const char *kClientId = "abcdefghij0123456789klmno";

struct AuthFixture {
  tessaly::testing::IdentityDouble identity;
  tessaly::testing::TempDir dir;
  std::shared_ptr<platform::fake::FakeCredentialStore> keyring =
      std::make_shared<platform::fake::FakeCredentialStore>();
  std::shared_ptr<std::atomic<std::int64_t>> clock =
      std::make_shared<std::atomic<std::int64_t>>(kNow);
  // Must stay the last member: members are initialised in the order of declaration, and make()
  // reads the ones above. A further call to make() gives a second state over the same folder,
  // keyring and clock.
  std::shared_ptr<AuthState> auth = make();

  std::shared_ptr<AuthState> make() {
    auto state = new_auth_state(dir.path(), credential_manager_store(keyring),
                                IdentityConfig{.endpoint = identity.endpoint(),
                                               .hosted_base = identity.hosted_base(),
                                               .client_id = kClientId,
                                               .redirect_uri = "https://web.example/signed-in"});
    // Captures its own shared pointer, so the clock lives as long as the state does.
    state->now = [clock = clock] { return clock->load(); };
    return state;
  }

  std::optional<std::string> saved() const { return keyring->entry(kAppIdentifier, kStoreUser); }
  void save(const std::string &text) { keyring->put(kAppIdentifier, kStoreUser, text); }

  // A signed-in session that expires `left` seconds from now.
  void sign_in(std::int64_t left, std::string refresh = "refresh-1",
               const nlohmann::json &claims = {
                   {"sub", "u-1"}, {"email", "ann@example.com"}, {"name", "Ann"}}) {
    // Loading comes first, so the session set below is the one that remains.
    load_saved_sign_in(*auth);
    std::unique_lock lock(auth->session_lock);
    // With `left` at 60 the expiry is 1'800'000'060 on the starting clock; a negative value gives
    // an expired session.
    auth->session = AuthTokens{tessaly::testing::IdentityDouble::id_token(claims), "access",
                               std::move(refresh), clock->load() + left};
  }
};

} // namespace tessaly::cloud::auth::testing
