// The sign-in state's place in the desktop application: it is created and registered with the
// cloud client's token hook, the hosted sign-in's host (events, browser, main window), the
// later-start hook that takes sign-in callback links, the Cloud switch's hooks, the
// "brevant" URL handler in the user's applications folder, and the upkeep that keeps the
// session fresh (a check every 30 s backing off to 240 s after failures, at once after a wake
// from sleep) and warms up the cloud connection after each new sign-in.
#pragma once

#include "src/app/app_host.h"
#include "src/cloud/api/api.h"
#include "src/cloud/auth/auth_state.h"
#include "src/cloud/auth/hosted_sign_in.h"
#include "src/commands/account_commands.h"
#include "src/platform/clipboard.h"
#include "src/platform/credential_store.h"
#include "src/platform/sleep_watch.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::shell {
class Shell;
}

namespace tessaly::app {

class SettingsStore;

inline constexpr std::chrono::seconds kKeeperBase{30};
inline constexpr std::chrono::seconds kWakeDebounce{5};
inline constexpr const char *kUrlHandlerFile = "tessaly-url-handler.desktop";
// The desktop entry the package installs, named for the application's identifier.
inline constexpr const char *kPackagedEntryFile = "com.tessaly.desktop.desktop";
inline constexpr std::string_view kSignedOutEvent = "signed-out";

struct AccountOptions {
  std::filesystem::path tokens_folder;
  std::shared_ptr<platform::CredentialStore> credentials; // none: the Secret Service
  std::shared_ptr<platform::SleepWatch> sleep_watch;      // none: logind
  std::shared_ptr<platform::ClipboardReader> clipboard;   // none: GTK's
  std::optional<cloud::auth::IdentityConfig> identity;    // none: the build's
  std::function<void()> system_resumed;                   // tells the dictation controller
};

std::shared_ptr<cloud::auth::AuthState>
register_account(shell::Shell &shell, AppHost &host, const std::shared_ptr<cloud::api::Api> &api,
                 std::shared_ptr<SettingsStore> settings, AccountOptions options);

// What a change of the Cloud switch reaches beyond the cloud client: the "cloudEnabled" setting,
// and on switching on, the notes queued while it was off (written on the runtime pool).
commands::CloudSwitchHooks cloud_switch_hooks(AppHost &host,
                                              std::shared_ptr<SettingsStore> settings);

// Tells every window "signed-out" (payload null) each time a refused refresh ends the session,
// until `stop`.
void relay_sign_outs(std::stop_token stop, std::shared_ptr<const HostLink> link,
                     std::shared_ptr<cloud::auth::AuthState> auth);

// "scheme://host/path" of a link of our scheme; none for anything else. Query and fragment
// are left out: a link may carry a sign-in code.
std::optional<std::string> scheme_link_text(const std::string &text);

// The first sign-in callback among a later start's arguments goes to the hosted sign-in; other
// links of the scheme are logged without their query.
void take_sign_in_links(cloud::auth::AuthState &auth, const cloud::auth::SignInHost &host,
                        const std::vector<std::string> &arguments);

// The keeper's next wait: doubled after a failure up to 8 x 30 s, else 30 s.
std::chrono::seconds next_keeper_interval(std::chrono::seconds current, bool failed);

// The wake hook: at most one handled wake per 5 s on the monotonic clock given.
struct WakeHook {
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<void()> system_resumed;
  std::shared_ptr<cloud::auth::AuthState> auth;
  std::function<void()> warm_up;
  std::mutex lock;
  std::optional<std::chrono::steady_clock::time_point> last;
};
void on_system_resume(WakeHook &hook);

// The wake hook and the system's registration of it, kept for the life of the application.
struct WakeRegistration {
  std::shared_ptr<void> registration;
  std::shared_ptr<WakeHook> hook;
};

// Writes the URL handler (MimeType=x-scheme-handler/brevant, Exec the program with %u) into
// `applications` and makes it the scheme's default in `mimeapps`, unless both already are as
// GIO reads them. Where a package installed the program, its desktop entry in one of
// `data_dirs` (kPackagedEntryFile, starting this very program) is the handler instead: no
// second one is written beside it, one an earlier run wrote is removed, and the package's entry
// becomes the default. Each file is replaced through a temporary one; a "mimeapps.list" that
// GIO could not read is left alone and reported.
Status install_url_handler(const std::filesystem::path &applications,
                           const std::filesystem::path &mimeapps,
                           const std::filesystem::path &program,
                           const std::vector<std::filesystem::path> &data_dirs = {});

} // namespace tessaly::app
