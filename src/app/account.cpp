// The account's wiring into the desktop application: see account.h.
#include "src/app/account.h"

#include "src/app/settings_store.h"
#include "src/app/tray_menu.h"
#include "src/cloud/auth/token_source.h"
#include "src/commands/account_commands.h"
#include "src/common/files.h"
#include "src/common/log.h"
#include "src/common/net/url_reader.h"
#include "src/common/paths.h"
#include "src/common/thread_pool.h"
#include "src/finishing/finalize/queue.h"
#include "src/platform/linux/gtk_clipboard.h"
#include "src/platform/linux/logind_sleep_watch.h"
#include "src/platform/linux/mimeapps.h"
#include "src/platform/linux/secret_credential_store.h"
#include "src/platform/linux/xdg_autostart.h"
#include "src/platform/opener.h"
#include "src/shell/shell.h"

#include <future>
#include <thread>

namespace tessaly::app {
namespace {

const Logger kLog{"brevant_desktop::auth"};
const Logger kLinkLog{"brevant_desktop::deep_link"};
const Logger kCloudLog{"brevant_desktop::notes"};
constexpr std::string_view kMimeType = "x-scheme-handler/brevant";

// The link names the running executable, so the URL handler starts this same program however it
// was launched. If it cannot be read, the bare name leaves the search to PATH.
std::filesystem::path program_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("tessaly") : path;
}

void keep_sign_in_fresh(std::stop_token stop, std::shared_ptr<cloud::api::Api> api,
                        std::shared_ptr<cloud::auth::AuthState> auth) {
  // A stop request does not by itself end a wait on keeper_wake, so the callback notifies it. If
  // stop was requested already, the callback runs at once.
  std::stop_callback wake_on_stop(stop, [auth] { auth->keeper_wake->notify(); });
  cloud::auth::load_saved_sign_in(*auth);
  if (!cloud::auth::known_signed_out(*auth)) {
    // The connection warms up while the first refresh runs, so neither waits for the other. The
    // task borrows `api` by reference and is therefore joined before this block ends.
    auto warm = std::async(std::launch::async, [&] { cloud::api::warm_up_api(*api); });
    (void)cloud::auth::refresh_if_expiring(*auth, cloud::auth::system_now_seconds());
    warm.get();
  }
  auto interval = kKeeperBase;
  while (!stop.stop_requested()) {
    // Ends when the interval is over, on a stop, or when on_system_resume notifies, hence the stop
    // check before any refresh.
    auth->keeper_wake->wait_for(interval);
    if (stop.stop_requested()) return;
    const auto outcome = cloud::auth::refresh_if_expiring(*auth, cloud::auth::system_now_seconds());
    // Only an outcome that is there and whose value tests false lengthens the wait; otherwise the
    // interval returns to kKeeperBase.
    interval = next_keeper_interval(interval, outcome && !*outcome);
  }
}

// This wait has no timeout, so without the stop callback the thread could not be joined until
// another sign-in came.
void warm_up_after_sign_in(std::stop_token stop, std::shared_ptr<cloud::api::Api> api,
                           std::shared_ptr<cloud::auth::AuthState> auth) {
  std::stop_callback wake_on_stop(stop, [auth] { auth->new_sign_in->notify(); });
  while (true) {
    auth->new_sign_in->wait();
    // The stop callback uses the same signal as a sign-in, so stop is checked before warming up.
    if (stop.stop_requested()) return;
    cloud::api::warm_up_api(*api);
  }
}

} // namespace

void relay_sign_outs(std::stop_token stop, std::shared_ptr<const HostLink> link,
                     std::shared_ptr<cloud::auth::AuthState> auth) {
  std::stop_callback wake_on_stop(stop, [auth] { auth->signed_out->notify(); });
  while (true) {
    // One permit at most: sign-outs that came while the last was being told make one more.
    auth->signed_out->wait();
    // Stopping also wakes this wait. Without the check, closing the application would be announced
    // to the windows as a sign-out.
    if (stop.stop_requested()) return;
    link->with_host([](AppHost &host) { (void)host.emit(kSignedOutEvent, Json(nullptr)); });
  }
}

std::optional<std::string> scheme_link_text(const std::string &text) {
  const auto url = parse_url(text);
  if (!url || url->scheme != cloud::auth::kUrlScheme) return std::nullopt;
  // Rebuilt from the parsed parts instead of cut from the text, so only scheme, host and path can
  // reach the log.
  return fmt::format("{}://{}{}", cloud::auth::kUrlScheme, url->host, url->path);
}

// Repeated failures give 60, 120, 240 and again 240 s, since 480 is capped; one success returns to
// 30 s.
std::chrono::seconds next_keeper_interval(std::chrono::seconds current, bool failed) {
  return failed ? std::min(current * 2, kKeeperBase * 8) : kKeeperBase;
}

void on_system_resume(WakeHook &hook) {
  // Held to the end, so wakes that arrive together are handled one by one. system_resumed must not
  // call back into this function with the same hook, as the mutex is not recursive.
  std::lock_guard lock(hook.lock);
  const auto now = hook.now();
  // A dropped wake does not move `last`: of wakes at 0, 4 and 6 s, the one at 4 is dropped and the
  // one at 6 is handled. The first wake has no `last` and passes.
  if (hook.last && now - *hook.last < kWakeDebounce) return;
  hook.last = now;
  if (hook.system_resumed) hook.system_resumed();
  // The keeper checks the session now instead of after a wait of up to 240 s.
  hook.auth->keeper_wake->notify();
  // Runs on the pool so that neither the lock nor the caller waits for the connection. The task
  // owns a copy of the function and does not need the hook to live on.
  if (hook.warm_up) runtime_pool().spawn([warm = hook.warm_up] { warm(); });
}

void take_sign_in_links(cloud::auth::AuthState &auth, const cloud::auth::SignInHost &host,
                        const std::vector<std::string> &arguments) {
  // The whole list is searched before anything is logged, so a callback wins wherever it stands.
  // Once one is taken, the remaining arguments are neither handled nor logged.
  for (const auto &argument : arguments) {
    if (cloud::auth::is_auth_callback_url(argument)) {
      cloud::auth::handle_auth_callback(auth, host, argument);
      return;
    }
  }
  for (const auto &argument : arguments)
    if (const auto link = scheme_link_text(argument))
      kLinkLog.info("deep link: not a sign-in callback: {}", *link);
}

Status install_url_handler(const std::filesystem::path &applications,
                           const std::filesystem::path &mimeapps,
                           const std::filesystem::path &program,
                           const std::vector<std::filesystem::path> &data_dirs) {
  const auto file = applications / kUrlHandlerFile;
  std::string_view handler = kUrlHandlerFile;
  if (platform::linux_backend::system_entry_starts(data_dirs, kPackagedEntryFile, kMimeType,
                                                   program)) {
    // A second handler of our own would stand beside the package's in the browser's choice,
    // and outlive the package once it is removed.
    handler = kPackagedEntryFile;
    std::error_code error;
    // A file that is not there is no error, so this may run at each start. A real failure returns
    // before the scheme's default is touched.
    std::filesystem::remove(file, error);
    if (error) return fail("could not remove {}: {}", file.string(), error.message());
  } else {
    const std::string entry =
        fmt::format("[Desktop Entry]\nType=Application\nName=Tessaly\nExec={} %u\nNoDisplay=true\n"
                    "Terminal=false\nMimeType={};\n",
                    platform::linux_backend::desktop_exec_line(program), kMimeType);
    // A missing or unreadable file compares as empty and is written. An entry whose Exec line
    // names an old location differs too, so moving the program renews it.
    if (read_file_bytes(file).value_or("") != entry) {
      std::error_code error;
      std::filesystem::create_directories(applications, error);
      if (auto written = replace_file(file, entry); !written) return written;
    }
  }
  // The scheme's default as GIO reads it: the reader that xdg-open and the browsers ask.
  if (platform::linux_backend::default_application(read_file_bytes(mimeapps).value_or(""),
                                                   kMimeType) == handler)
    return {};
  // Reached only if another handler, or none, is the default, so a start that finds all in place
  // writes nothing.
  return platform::linux_backend::set_default_application(mimeapps, kMimeType, handler);
}

// The hooks keep `host` by reference, so it must outlive them; the settings store is shared with
// them.
commands::CloudSwitchHooks cloud_switch_hooks(AppHost &host,
                                              std::shared_ptr<SettingsStore> settings) {
  return commands::CloudSwitchHooks{
      .save_setting = [settings = std::move(settings)](bool enabled) -> Status {
        // A missing store is reported when the switch moves, not when the hooks are made.
        if (!settings) return fail("the settings store is not open");
        settings->set("cloudEnabled", enabled);
        return settings->save();
      },
      // Notes made while the Cloud was off catch up now. The finisher is registered later in
      // setup, so it is looked up when the switch moves.
      .switched_on =
          [&host] {
            auto finisher = host.states().try_state<finishing::Finisher>();
            if (!finisher) return;
            // Writing the queued notes goes to the pool, so moving the switch does not wait for
            // it. A failure is only logged.
            runtime_pool().spawn([finisher] {
              if (auto drained = finishing::drain_queued_notes(*finisher); !drained)
                kCloudLog.warn("notes: queued notes not written: {}", drained.error().message);
            });
          },
      .switched_off = {},
      .set_tray_mark = [&host](bool enabled) { set_tray_cloud_mark(host, enabled); },
  };
}

// Wires the shared sign-in state into the host in dependency order, and starts the upkeep threads
// only when the hooks they rely on are in place. `shell` and `host` are captured by reference and
// must outlive the callbacks made here.
std::shared_ptr<cloud::auth::AuthState>
register_account(shell::Shell &shell, AppHost &host, const std::shared_ptr<cloud::api::Api> &api,
                 std::shared_ptr<SettingsStore> settings, AccountOptions options) {
  auto credentials = options.credentials
                         ? options.credentials
                         : std::make_shared<platform::linux_backend::SecretCredentialStore>();
  auto auth = cloud::auth::new_auth_state(
      options.tokens_folder, cloud::auth::credential_manager_store(std::move(credentials)),
      options.identity.value_or(cloud::auth::built_identity_config()));
  host.states().manage(auth);
  // Started before the keeper, whose first refresh may already end the session.
  host.own(std::jthread(relay_sign_outs, host.link(), auth));
  // Set before the threads below start using `api`, so they do not race with this assignment.
  api->access_token = cloud::auth::access_token_source(auth);

  // open_browser stays empty at first because it needs a weak pointer to this very object, which
  // exists only after this statement.
  auto sign_in = std::make_shared<cloud::auth::SignInHost>(cloud::auth::SignInHost{
      .emit = [&host](std::string_view event,
                      const nlohmann::json &payload) { (void)host.emit(event, payload); },
      .open_browser = {},
      .focus_main =
          [&host, &shell] {
            host.post_to_main([&shell] {
              // Checked inside the posted task, since the window may close before the main loop
              // gets to it.
              if (shell.has_window("main")) (void)shell.focus_window("main");
            });
          },
      .spawn = [](std::function<void()> task) { runtime_pool().spawn(std::move(task)); },
  });
  // A browser's late failure comes from the opener's own thread, perhaps after the states
  // went: it is told only while the sign-in's host is still kept.
  sign_in->open_browser = [&host, kept = std::weak_ptr<cloud::auth::SignInHost>(sign_in)](
                              const std::string &url,
                              std::function<void(const Error &)> failed) -> Status {
    // Looked up at each call, so the opener may be registered after this function has run.
    const auto opener = host.states().try_state<platform::SystemOpener>();
    if (!opener) return fail("no opener");
    return opener->open_target(url, [kept, failed = std::move(failed)](const Error &failure) {
      // A strong pointer held by the object's own open_browser would keep it alive for ever. The
      // lock keeps it alive just while `failed` runs.
      if (const auto live = kept.lock(); live && failed) failed(failure);
    });
  };
  host.states().manage(sign_in);

  // GTK's clipboard lives on the main loop: the read is posted there and awaited off it (the
  // command bounds the wait; a loop that has ended drops the task and the read gives nothing).
  auto clipboard = options.clipboard
                       ? options.clipboard
                       : std::make_shared<platform::linux_backend::GtkClipboardReader>();
  host.states().manage(std::make_shared<commands::ClipboardText>(
      commands::ClipboardText{[&host, clipboard]() -> Result<std::optional<std::string>> {
        // Shared because a promise cannot be copied, and a std::function needs a callable that
        // can.
        auto read = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
        auto text = read->get_future();
        host.post_to_main([read, clipboard] { read->set_value(clipboard->read_text()); });
        // Blocks until the posted read has run. On the main loop it would wait for a task that the
        // same loop has yet to reach.
        return text.get();
      }}));
  // The hook shares ownership of both objects, so they live at least as long as it does.
  host.set_later_start_hook([auth, sign_in](const std::vector<std::string> &arguments) {
    take_sign_in_links(*auth, *sign_in, arguments);
  });

  host.states().manage(
      std::make_shared<commands::CloudSwitchHooks>(cloud_switch_hooks(host, std::move(settings))));

  // The lambda gives TRY a function to return from: a missing data or config folder ends up in
  // `installed`, is logged, and the rest of the setup goes on.
  const Status installed = []() -> Status {
    TRY(data_home, xdg_data_home());
    TRY(config_home, xdg_config_home());
    return install_url_handler(data_home / "applications", config_home / "mimeapps.list",
                               program_path(), platform::linux_backend::xdg_data_dirs());
  }();
  if (!installed)
    kLinkLog.warn("deep link: the URL handler was not installed: {}", installed.error().message);

  auto watch = options.sleep_watch ? options.sleep_watch
                                   : std::make_shared<platform::linux_backend::LogindSleepWatch>();
  auto hook = std::make_shared<WakeHook>();
  // The fields are filled before on_resume is called, since a wake may arrive as soon as the
  // registration stands.
  hook->system_resumed = options.system_resumed;
  hook->auth = auth;
  hook->warm_up = [api] { cloud::api::warm_up_api(*api); };
  // The watch holds the hook only weakly. WakeRegistration owns it, and once that is gone a late
  // wake does nothing.
  if (auto registered = watch->on_resume([weak = std::weak_ptr<WakeHook>(hook)] {
        if (const auto live = weak.lock()) on_system_resume(*live);
      }))
    host.states().manage(std::make_shared<WakeRegistration>(WakeRegistration{*registered, hook}));
  else
    // No system bus (a container, a bare session) is an ordinary way to run: the program only
    // loses its resume handling, so this is no warning.
    kLog.info("wake hook: could not register ({})", registered.error().message);

  // std::jthread passes its own stop token as the first argument. Its destructor requests stop and
  // joins, which relies on the stop callbacks to end the waits.
  host.own(std::jthread(keep_sign_in_fresh, api, auth));
  host.own(std::jthread(warm_up_after_sign_in, api, auth));
  return auth;
}

} // namespace tessaly::app
