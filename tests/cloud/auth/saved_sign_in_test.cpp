// The saved sign-in: the legacy token file moved into the credential store, what the store's
// entry must hold, and the reading of ID tokens.
#include "src/cloud/auth/saved_sign_in.h"
#include "tests/cloud/auth/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessaly::cloud::auth {
namespace {

using tessaly::testing::IdentityDouble;
using tessaly::testing::LogCapture;
using tessaly::testing::write_file;
using testing::AuthFixture;

// The same person as in kSaved. A legacy file built from these claims and a store entry with
// kSaved therefore have to give the same user.
const nlohmann::json kClaims = {{"sub", "u-1"}, {"email", "ann@example.com"}, {"name", "Ann"}};
// Compared as exact text, so the key order and the absence of spaces are part of what the store's
// entry must keep.
constexpr const char *kSaved =
    R"({"refreshToken":"r-1","userId":"u-1","email":"ann@example.com","name":"Ann"})";

// The file has no user fields of its own, so the user can only come from the ID token's claims.
// Passing an empty refresh token gives a file that is complete in form but can't be used.
std::string legacy_file(const std::string &refresh) {
  return nlohmann::json{{"id_token", IdentityDouble::id_token(kClaims)},
                        {"access_token", "a-1"},
                        {"refresh_token", refresh},
                        {"expires_at", 1'900'000'000}}
      .dump();
}

TEST(SavedSignIn, ALegacyFileMovesIntoTheStoreAndIsDeleted) {
  AuthFixture f;
  LogCapture log;
  write_file(f.dir / "auth_tokens.json", legacy_file("r-1"));
  const auto read = read_saved_sign_in(f.dir.path(), *f.auth->store);
  ASSERT_TRUE(read);
  // The tokens come back as the file had them, access token and expiry included, so the session
  // needs no refresh just because the file was moved.
  EXPECT_EQ(read->first.access_token, "a-1");
  EXPECT_EQ(read->first.expires_at, 1'900'000'000);
  EXPECT_EQ(read->second, (AuthUser{"u-1", "ann@example.com", "Ann"}));
  // The entry holds the refresh token and the user only. The access token and the expiry are
  // returned to the caller but not stored.
  EXPECT_EQ(f.saved(), kSaved);
  EXPECT_FALSE(std::filesystem::exists(f.dir / "auth_tokens.json"));
  EXPECT_TRUE(log.contains("auth: token file moved to the store"));
}

TEST(SavedSignIn, AFileTheStoreRefusesStaysReadableByItsOwnerOnly) {
  AuthFixture f;
  LogCapture log;
  f.keyring->fail_set("locked");
  write_file(f.dir / "auth_tokens.json", legacy_file("r-1"));
  // Opening the file to everyone first means the 0600 checked below must be set by the read itself
  // and can't come from the umask of the test run.
  std::filesystem::permissions(f.dir / "auth_tokens.json", std::filesystem::perms::all);
  const auto read = read_saved_sign_in(f.dir.path(), *f.auth->store);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first.refresh_token, "r-1");
  EXPECT_TRUE(log.contains("auth: the store refused the token file, keeping the file: locked"));
  struct stat info {};
  ASSERT_EQ(stat((f.dir / "auth_tokens.json").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the nine permission
  // bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SavedSignIn, UnusableLegacyFilesAreLeftAndTheStoreIsRead) {
  // Three ways to be unusable: text that isn't JSON, JSON without the other tokens, and a full
  // file whose refresh token is empty.
  for (const std::string &file :
       {std::string("not json"), std::string(R"({"id_token":"x"})"), legacy_file("")}) {
    AuthFixture f;
    LogCapture log;
    write_file(f.dir / "auth_tokens.json", file);
    f.save(kSaved);
    const auto read = read_saved_sign_in(f.dir.path(), *f.auth->store);
    ASSERT_TRUE(read) << file;
    // A store entry has no ID token, access token or expiry, so these come back empty and 0. An
    // expiry of 0 makes the first use refresh.
    EXPECT_EQ(read->first, (AuthTokens{"", "", "r-1", 0}));
    EXPECT_TRUE(std::filesystem::exists(f.dir / "auth_tokens.json"));
    EXPECT_TRUE(log.contains("auth: signed in from the store"));
  }
}

TEST(SavedSignIn, StoreEntriesThatAreNoSignIn) {
  struct Case {
    std::optional<std::string> entry;
    std::string get_error;
    std::string logged; // empty: nothing logged
  };
  // The first two cases are the quiet ones: no entry, and an entry whose fields are all empty. A
  // missing name or a repeated key makes the entry no sign-in, which is logged, as are bytes that
  // aren't UTF-8 and a store that fails to answer.
  const std::vector<Case> cases = {
      {std::nullopt, "", ""},
      {R"({"refreshToken":"","userId":"","email":"","name":""})", "", ""},
      {R"({"refreshToken":"r","userId":"u","email":"e"})", "",
       "auth: the store's item isn't a sign-in, signed out"},
      {R"({"refreshToken":"r","refreshToken":"s","userId":"u","email":"e","name":"n"})", "",
       "auth: the store's item isn't a sign-in, signed out"},
      {std::string("\xFF\xFE"), "", "auth: couldn't read the store, signed out: not UTF-8"},
      {std::nullopt, "no keyring", "auth: couldn't read the store, signed out: no keyring"},
  };
  for (const auto &c : cases) {
    AuthFixture f;
    LogCapture log;
    if (c.entry) f.save(*c.entry);
    if (!c.get_error.empty()) f.keyring->fail_get(c.get_error);
    EXPECT_FALSE(read_saved_sign_in(f.dir.path(), *f.auth->store));
    if (c.logged.empty())
      EXPECT_TRUE(log.records().empty()) << log.all();
    else
      EXPECT_TRUE(log.contains(c.logged)) << log.all();
  }
}

TEST(SavedSignIn, ForgettingRemovesEntryAndFileAndANoEntryIsNoFailure) {
  AuthFixture f;
  LogCapture log;
  f.save(kSaved);
  write_file(f.dir / "auth_tokens.json", "x");
  forget_saved_sign_in(f.dir.path(), *f.auth->store);
  // The second call finds neither entry nor file. It must pass without a log record, so callers
  // can forget a sign-in without checking first that there is one.
  forget_saved_sign_in(f.dir.path(), *f.auth->store);
  EXPECT_FALSE(f.saved());
  EXPECT_FALSE(std::filesystem::exists(f.dir / "auth_tokens.json"));
  EXPECT_TRUE(log.records().empty());
}

TEST(IdToken, ClaimsAndUsers) {
  struct Case {
    std::string token;
    std::string error; // empty: decodes
    AuthUser user;
  };
  const auto token = IdentityDouble::id_token;
  // Without a name claim the user's name falls back to cognito:username. Claims that aren't
  // strings, or a payload that isn't an object, give empty fields and no error. A token needs
  // exactly three parts. In the last two rows ten characters carry 60 bits and seven bytes use 56:
  // a final Q (16) leaves the spare four bits zero, a final R (17) sets one.
  const std::vector<Case> cases = {
      {token(kClaims), "", {"u-1", "ann@example.com", "Ann"}},
      {token({{"sub", "u"}, {"cognito:username", "google_1"}}), "", {"u", "", "google_1"}},
      {token({{"sub", 5}, {"name", 7}}), "", {"", "", ""}},
      {token(nlohmann::json::array()), "", {"", "", ""}},
      {"a.b.c.d", "Invalid token format", {}},
      {"abc", "Invalid token format", {}},
      {"a..c", "Failed to parse token: ", {}},
      {"a.eyJ9=.c", "Failed to decode token: ", {}},
      {"a.eyJhIjoxfQ.c", "", {"", "", ""}},
      {"a.eyJhIjoxfR.c", "Failed to decode token: ", {}}, // non-zero leftover bits
  };
  for (const auto &c : cases) {
    const auto user = user_from_id_token(c.token);
    if (c.error.empty()) {
      ASSERT_TRUE(user) << c.token << " " << user.error().message;
      EXPECT_EQ(*user, c.user) << c.token;
    } else {
      ASSERT_FALSE(user) << c.token;
      // rfind with position 0 tests for a prefix, because some messages go on with details after
      // the colon.
      EXPECT_EQ(user.error().message.rfind(c.error, 0), 0u) << user.error().message;
    }
  }
}

TEST(RedactEmails, ReplacesWordsWithAnAtSign) {
  EXPECT_EQ(redact_emails("  sign in  for ann@example.com\u3000failed "),
            "sign in for [email] failed");
  EXPECT_EQ(redact_emails(" \t "), "");
}

TEST(Base64Url, RoundTripsWithoutPadding) {
  // The 16 bits split into 62, 63 and, padded with two zero bits, 60. That gives '-', '_' and '8',
  // so both characters that differ from plain base64 are covered.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), std::string("\xfb\xff"));
  EXPECT_FALSE(base64url_decode("-_8="));
}

} // namespace
} // namespace tessaly::cloud::auth
