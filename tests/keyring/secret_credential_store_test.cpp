// The credential store on a real Secret Service: a private session bus with GNOME Keyring
// unlocked for the test (tests/support/with_keyring.sh). Secrets come back byte for byte, a
// missing entry is none, removing it twice succeeds, and the saved sign-in round-trips.
#include "src/cloud/auth/saved_sign_in.h"
#include "src/platform/linux/secret_credential_store.h"

#include <gtest/gtest.h>

namespace tessaly::platform::linux_backend {
namespace {

TEST(SecretCredentialStore, KeepsBytesPerServiceAndUser) {
  SecretCredentialStore store;
  ASSERT_TRUE(store.remove("tessaly.test", "a"));
  auto missing = store.get("tessaly.test", "a");
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_FALSE(*missing);

  const std::string secret = std::string("{\"refreshToken\":\"r\xc3\xa9\"}\x00tail", 22);
  ASSERT_TRUE(store.set("tessaly.test", "a", secret));
  ASSERT_TRUE(store.set("tessaly.test", "b", "other"));
  ASSERT_TRUE(store.set("tessaly.test", "a", secret)); // a second write replaces the first
  EXPECT_EQ(store.get("tessaly.test", "a").value(), secret);
  EXPECT_EQ(store.get("tessaly.test", "b").value(), "other");

  ASSERT_TRUE(store.remove("tessaly.test", "a"));
  EXPECT_TRUE(store.remove("tessaly.test", "a"));
  EXPECT_FALSE(store.get("tessaly.test", "a").value());
  EXPECT_EQ(store.get("tessaly.test", "b").value(), "other");
}

TEST(SecretCredentialStore, HoldsTheSavedSignIn) {
  auto store = cloud::auth::credential_manager_store(std::make_shared<SecretCredentialStore>());
  const auto dir = std::filesystem::temp_directory_path();
  const auto claims = R"({"sub":"u","email":"e@x","name":"N"})";
  const auto token = "h." + cloud::auth::base64url_encode(claims) + ".s";
  ASSERT_TRUE(
      cloud::auth::write_saved_sign_in(dir, *store, cloud::auth::AuthTokens{token, "a", "r-1", 5}));
  const auto read = cloud::auth::read_saved_sign_in(dir, *store);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, (cloud::auth::AuthTokens{"", "", "r-1", 0}));
  EXPECT_EQ(read->second, (cloud::auth::AuthUser{"u", "e@x", "N"}));
  cloud::auth::forget_saved_sign_in(dir, *store);
  EXPECT_FALSE(cloud::auth::read_saved_sign_in(dir, *store));
}

} // namespace
} // namespace tessaly::platform::linux_backend
