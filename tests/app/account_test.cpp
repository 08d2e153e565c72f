// The account's wiring in the desktop application: sign-in links among a later start's
// arguments, the session keeper's back-off, the wake hook's debounce, the URL handler file,
// and a log file that holds no token, code or address after every sign-in path has run.
#include "src/app/account.h"

#include "src/app/log_file.h"
#include "src/cloud/auth/code_sign_in.h"
#include "src/cloud/auth/hosted_sign_in.h"
#include "src/finishing/finalize/exchange.h"
#include "src/platform/fake/fake_credential_store.h"
#include "tests/finishing/finalize/fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/identity_double.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

namespace tessaly::app {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::IdentityDouble;
using tessaly::testing::LogCapture;
using tessaly::testing::ScriptedReply;
using tessaly::testing::TempDir;

std::shared_ptr<cloud::auth::AuthState>
auth_at(const IdentityDouble &identity, const TempDir &dir,
        std::shared_ptr<platform::CredentialStore> store =
            std::make_shared<platform::fake::FakeCredentialStore>()) {
  return cloud::auth::new_auth_state(
      dir.path(), cloud::auth::credential_manager_store(std::move(store)),
      cloud::auth::IdentityConfig{.endpoint = identity.endpoint(),
                                  .hosted_base = identity.hosted_base(),
                                  .client_id = "abcdefghij0123456789klmno",
                                  .redirect_uri = "https://web.example/in"});
}

cloud::auth::SignInHost recording_host(std::vector<std::string> &events) {
  return cloud::auth::SignInHost{
      .emit = [&events](std::string_view name,
                        const nlohmann::json &) { events.emplace_back(name); },
      .open_browser = [](const std::string &, auto) { return Status{}; },
      .focus_main = [] {},
      .spawn = [](std::function<void()> task) { task(); },
  };
}

TEST(SignInLinks, OnlyTheFirstCallbackIsTakenAndOtherLinksAreLoggedWithoutQuery) {
  IdentityDouble identity;
  TempDir dir;
  auto auth = auth_at(identity, dir);
  std::vector<std::string> events;
  const auto host = recording_host(events);
  LogCapture log;

  take_sign_in_links(*auth, host, {"tessaly", "brevant://open/note?id=7#x", "https://x.example"});
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"deep link: not a sign-in callback: brevant://open/note"});

  log.clear();
  cloud::auth::begin_hosted_sign_in(*auth, true);
  std::string state;
  {
    std::shared_lock lock(auth->pending_login_lock);
    state = auth->pending_login->state;
  }
  take_sign_in_links(*auth, host,
                     {"tessaly", "brevant://AUTH/callback/?error=access_denied&state=" + state,
                      "brevant://auth/callback?error=access_denied&state=" + state});
  EXPECT_EQ(events, std::vector<std::string>{"auth-cancelled"});
  EXPECT_EQ(log.count("sign-in: callback received"), 1u);
}

TEST(SessionKeeper, BacksOffToFourMinutesAndComesBackAfterASuccess) {
  std::vector<std::chrono::seconds> waits;
  auto interval = kKeeperBase;
  for (const bool failed : {true, true, true, true, true, false, true}) {
    interval = next_keeper_interval(interval, failed);
    waits.push_back(interval);
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{60s, 120s, 240s, 240s, 240s, 30s, 60s}));
}

TEST(WakeHook, HandlesOneWakeInFiveSeconds) {
  IdentityDouble identity;
  TempDir dir;
  WakeHook hook;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  hook.now = [&] { return now; };
  int resumed = 0;
  hook.system_resumed = [&] { ++resumed; };
  hook.auth = auth_at(identity, dir);
  for (const auto step : {0s, 4s, 1s, 3s}) {
    now += step;
    on_system_resume(hook);
  }
  EXPECT_EQ(resumed, 2); // at 0 s and at 5 s
  EXPECT_TRUE(hook.auth->keeper_wake->wait_for(0s));
}

// GIO run in a fresh process whose every configuration and data folder is under `root`.
// The system's data folders are `data_dirs`, none by default.
tessaly::testing::ChildProcess gio_under(const std::filesystem::path &root,
                                         std::vector<std::string> argv,
                                         const std::filesystem::path &data_dirs = {}) {
  return tessaly::testing::ChildProcess(
      std::move(argv),
      {.environment = {"XDG_CONFIG_HOME=" + (root / "config").string(),
                       "XDG_DATA_HOME=" + (root / "data").string(),
                       "XDG_CONFIG_DIRS=" + (root / "none").string(),
                       "XDG_DATA_DIRS=" + (data_dirs.empty() ? root / "none" : data_dirs).string(),
                       "LC_ALL=C.UTF-8"}});
}

// The scheme's default application as GIO reads it, asked of GIO itself.
std::string gio_default(const std::filesystem::path &root,
                        const std::filesystem::path &data_dirs = {}) {
  auto gio = gio_under(root, {"gio", "mime", "x-scheme-handler/brevant"}, data_dirs);
  const auto said = gio.read_all();
  gio.wait();
  const std::string marker = "Default application for ";
  const auto at = said.find(marker);
  if (at == std::string::npos) return "";
  const auto line = said.substr(at, said.find('\n', at) - at);
  return line.substr(line.rfind(": ") + 2);
}

// Each earlier state of "mimeapps.list", then the handler installed twice: GIO names our entry
// as the scheme's default, the rest of the file is kept as written, and a second run changes
// nothing. An older default for the scheme is replaced where it stands.
TEST(UrlHandler, BecomesTheSchemesDefaultAsGioReadsIt) {
  const std::string ours = "x-scheme-handler/brevant=tessaly-url-handler.desktop\n";
  const std::string old = "x-scheme-handler/brevant=old.desktop\n";
  struct Case {
    std::optional<std::string> before; // none: no file
    std::string after;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "[Default Applications]\n" + ours},
      {"# mine\n[Added Associations]\ntext/html=web.desktop;\n",
       "# mine\n[Added Associations]\ntext/html=web.desktop;\n\n[Default Applications]\n" + ours},
      {"[Default Applications]\ntext/html=web.desktop\n\n[Added Associations]\n" + old,
       "[Default Applications]\ntext/html=web.desktop\n" + ours + "\n[Added Associations]\n" + old},
      // Today's default for the scheme, once in the group and again in its repeat.
      {"[Default Applications]\n" + old + "text/html=web.desktop\n[Default Applications]\n" +
           "x-scheme-handler/brevant = old.desktop;\n",
       "[Default Applications]\n" + ours + "text/html=web.desktop\n[Default Applications]\n"},
  };
  for (const auto &c : cases) {
    TempDir root;
    // A program path that needs the Exec key's quoting and the key file's escaping both.
    const auto program = root / "Tessaly $1" / "tessaly";
    tessaly::testing::write_file(program, "#!/bin/sh\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const auto applications = root / "data" / "applications";
    const auto mimeapps = root / "config" / "mimeapps.list";
    // An installed application that also takes the scheme: GIO keeps it while it is named.
    tessaly::testing::write_file(applications / "old.desktop",
                                 "[Desktop Entry]\nType=Application\nName=Old\nExec=/bin/true "
                                 "%u\nMimeType=x-scheme-handler/brevant;\n");
    if (c.before) tessaly::testing::write_file(mimeapps, *c.before);
    if (c.before && c.before->find(old) != std::string::npos) {
      ASSERT_EQ(gio_default(root.path()), "old.desktop");
    }

    for (int run = 0; run < 2; ++run)
      ASSERT_TRUE(install_url_handler(applications, mimeapps, program));
    EXPECT_EQ(tessaly::testing::read_file(mimeapps), c.after) << c.before.value_or("(none)");
    EXPECT_EQ(gio_default(root.path()), "tessaly-url-handler.desktop")
        << c.before.value_or("(none)");
    EXPECT_EQ(tessaly::testing::read_file(applications / kUrlHandlerFile),
              "[Desktop Entry]\nType=Application\nName=Tessaly\nExec=\"" + root.path().string() +
                  "/Tessaly \\\\$1/tessaly\" %u\nNoDisplay=true\nTerminal=false\n"
                  "MimeType=x-scheme-handler/brevant;\n");
    EXPECT_FALSE(std::filesystem::exists(mimeapps.string() + ".tmp"));
  }
}

// A program run from a folder whose name holds a "%": GIO takes the entry as the scheme's
// default and opens a link with the program, the link as its argument.
TEST(UrlHandler, AProgramInAFolderWithAPercentSignIsFoundAndOpensTheLink) {
  TempDir root;
  const auto program = root / "100% mine" / "tessaly";
  const auto opened = root / "opened.txt";
  tessaly::testing::write_file(program, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() +
                                            ".part' && mv '" + opened.string() + ".part' '" +
                                            opened.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ASSERT_TRUE(install_url_handler(root / "data" / "applications", root / "config" / "mimeapps.list",
                                  program));
  EXPECT_EQ(gio_default(root.path()), "tessaly-url-handler.desktop");

  auto gio = gio_under(root.path(), {"gio", "open", "brevant://auth/callback?code=c"});
  const std::string said = gio.read_all();
  ASSERT_EQ(gio.wait(), 0) << said;
  // The program runs apart from gio's own end: its file appears whole when it is done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(opened) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(tessaly::testing::read_file(opened), "brevant://auth/callback?code=c");
}

// Where a package installed the program, its desktop entry is the scheme's handler: the start
// writes none of its own beside it, removes the one an earlier run from a build folder wrote,
// and GIO names the package's entry. A package's entry that starts another program changes
// nothing.
TEST(UrlHandler, APackagesEntryThatStartsTheProgramIsTheOnlyHandler) {
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "the package's entry starts this program" : "it starts another one");
    TempDir root;
    const auto program = root / "usr" / "lib" / "tessaly" / "tessaly";
    tessaly::testing::write_file(program, "#!/bin/sh\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The entry names the package's link in bin/, not the program itself.
    const auto link = root / "usr" / "bin" / "tessaly";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(ours ? program : std::filesystem::path("/bin/true"), link);
    const auto share = root / "usr" / "share";
    tessaly::testing::write_file(share / "applications" / kPackagedEntryFile,
                                 "[Desktop Entry]\nType=Application\nName=Tessaly\nExec=" +
                                     link.string() + " %u\nMimeType=x-scheme-handler/brevant;\n");
    const auto applications = root / "data" / "applications";
    const auto mimeapps = root / "config" / "mimeapps.list";
    ASSERT_TRUE(install_url_handler(applications, mimeapps, program));
    ASSERT_TRUE(std::filesystem::exists(applications / kUrlHandlerFile));

    // A pipe in an earlier folder's place of the entry is passed over, not waited on.
    const auto piped = root / "piped" / "applications";
    std::filesystem::create_directories(piped);
    ASSERT_EQ(::mkfifo((piped / kPackagedEntryFile).c_str(), 0600), 0);
    ASSERT_TRUE(install_url_handler(applications, mimeapps, program,
                                    {root / "none", root / "piped", share}));
    EXPECT_EQ(std::filesystem::exists(applications / kUrlHandlerFile), !ours);
    EXPECT_EQ(gio_default(root.path(), share), ours ? kPackagedEntryFile : kUrlHandlerFile);
  }
}

// A file GIO cannot read at all is left as the user has it, and the install says why.
TEST(UrlHandler, AFileGioCannotReadIsLeftAlone) {
  TempDir root;
  const auto mimeapps = root / "mimeapps.list";
  const std::string broken = "[Default Applications]\nthis line is no key\n";
  tessaly::testing::write_file(mimeapps, broken);
  const auto installed = install_url_handler(root / "applications", mimeapps, "/bin/true");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message,
            mimeapps.string() + " cannot be read as a list of default applications; left as it is");
  EXPECT_EQ(tessaly::testing::read_file(mimeapps), broken);
}

// Every sign-in path with its failures, logged to a real log file; then no secret is in it.
TEST(AccountLog, NoTokenCodeOrAddressReachesTheLogFile) {
  TempDir dir;
  const auto log_setup = open_log(dir / "logs");
  ASSERT_FALSE(log_setup.file.empty());
  const auto previous = set_log_sink(log_setup.sink);

  const std::string email = "secret.person@example.com";
  const nlohmann::json claims = {{"sub", "u-1"}, {"email", email}, {"name", "Ann"}};
  const std::string refresh = "REFRESHTOKEN-0123456789";
  const std::string new_refresh = "REFRESHTOKEN-NEW-98765";
  IdentityDouble identity;
  auto keyring = std::make_shared<platform::fake::FakeCredentialStore>();
  auto auth = auth_at(identity, dir, keyring);
  std::vector<std::string> events;
  const auto host = recording_host(events);

  // A legacy file the store refuses, then one it takes.
  const auto legacy = nlohmann::json{
      {"id_token", IdentityDouble::id_token(claims)},
      {"access_token", "ACCESSTOKEN-LEGACY"},
      {"refresh_token", refresh},
      {"expires_at", 0}}.dump();
  tessaly::testing::write_file(dir / "auth_tokens.json", legacy);
  keyring->fail_set("the keyring is locked");
  (void)cloud::auth::read_saved_sign_in(dir.path(), *auth->store);
  keyring->fail_set("");
  cloud::auth::load_saved_sign_in(*auth);

  // Refresh: a new token, a failure, a refusal.
  identity.on(
      "InitiateAuth",
      {IdentityDouble::ok(IdentityDouble::auth_result(claims, new_refresh, 0)),
       IdentityDouble::refusal(500, "InternalErrorException", "token " + new_refresh),
       IdentityDouble::refusal(400, "NotAuthorizedException", "Refresh Token has expired")});
  (void)cloud::auth::access_token(*auth);
  (void)cloud::auth::access_token(*auth);
  (void)cloud::auth::access_token(*auth);

  // E-mail code sign-in with a wrong code, then the right one.
  identity.on("InitiateAuth",
              {IdentityDouble::ok({{"ChallengeName", "EMAIL_OTP"}, {"Session", "SESSION-XYZ"}})});
  identity.on(
      "RespondToAuthChallenge",
      {IdentityDouble::refusal(400, "CodeMismatchException", "bad code 13572468 for " + email),
       IdentityDouble::ok(IdentityDouble::auth_result(claims, refresh))});
  (void)cloud::auth::request_sign_in_code(*auth, email);
  (void)cloud::auth::confirm_sign_in_code(*auth, "13572468");
  (void)cloud::auth::confirm_sign_in_code(*auth, "24681357");

  // Hosted sign-in: a refusal quoting the address and code, an error callback naming the
  // address, then a sign-in and a sign-out with revocation.
  ScriptedReply refused;
  refused.status = 400;
  refused.body =
      "invalid_grant for " + email + " code AUTHCODE-1 " + IdentityDouble::id_token(claims);
  identity.server().reply("POST", "/oauth2/token", refused);
  const auto pending_state = [&] {
    std::shared_lock lock(auth->pending_login_lock);
    return auth->pending_login->state;
  };
  cloud::auth::begin_hosted_sign_in(*auth, true);
  cloud::auth::handle_auth_callback(
      *auth, host, "brevant://auth/callback?code=AUTHCODE-1&state=" + pending_state());
  cloud::auth::begin_hosted_sign_in(*auth, true);
  cloud::auth::handle_auth_callback(
      *auth, host,
      "brevant://auth/callback?error=server_error&error_description=" + email +
          "+failed+with+error+no+access+for+" + email + "&state=" + pending_state());
  cloud::auth::handle_auth_callback(*auth, host,
                                    "brevant://auth/callback?code=AUTHCODE-2&state=forged");
  ScriptedReply tokens;
  tokens.body = nlohmann::json{
      {"id_token", IdentityDouble::id_token(claims)},
      {"access_token", "ACCESSTOKEN-HOSTED"},
      {"refresh_token",
       refresh}}.dump();
  identity.server().reply("POST", "/oauth2/token", tokens);
  ScriptedReply unavailable;
  unavailable.status = 503;
  identity.server().reply("POST", "/oauth2/revoke", unavailable);
  cloud::auth::handle_auth_callback(
      *auth, host, "brevant://auth/callback?code=AUTHCODE-3&state=" + pending_state());
  cloud::auth::revoke_tokens(cloud::auth::end_session(*auth));

  set_log_sink(previous);
  const auto written = tessaly::testing::read_file(log_setup.file);
  EXPECT_NE(written.find("sign-in: signed in"), std::string::npos) << written;
  EXPECT_NE(written.find("auth: revoke got 503"), std::string::npos) << written;
  for (const std::string &secret :
       {refresh, new_refresh, std::string("ACCESSTOKEN"), std::string("SESSION-XYZ"),
        std::string("AUTHCODE"), std::string("13572468"), std::string("24681357"), email,
        IdentityDouble::id_token(claims).substr(0, 20)})
    EXPECT_EQ(written.find(secret), std::string::npos) << secret << "\n" << written;
}

// Notes queued while the Cloud was off are written once the switch is turned back on.
using CloudSwitchOn = finishing::testing::FinishingFixture;

TEST_F(CloudSwitchOn, WritesTheNotesQueuedWhileTheCloudWasOff) {
  const auto id = cloud_note(20);
  ASSERT_TRUE(finishing::set_note_status(*store, id, "queued"));
  cloud::api::set_cloud_enabled(*api, false);
  auto host = std::make_shared<AppHost>();
  host->states().manage(api);
  host->states().manage(finisher);
  host->states().manage(
      std::make_shared<commands::CloudSwitchHooks>(cloud_switch_hooks(*host, nullptr)));
  cloud.reply("POST", std::string(finishing::kFinalizePath),
              finishing::testing::answer(finishing::testing::generated_reply("m")));

  commands::apply_cloud_enabled(*host, true);
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (status_of(id) != "ready" && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(status_of(id), "ready");
  EXPECT_EQ(cloud.requests_to(std::string(finishing::kFinalizePath)).size(), 1u);
}

} // namespace
} // namespace tessaly::app
