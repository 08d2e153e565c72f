// A started application for tests of the setup routine and of what follows it: data folders
// in a temporary root, the sign-in's desktop services as fakes, no download host, and the
// headless shell (with a run-event handler when the test gives one).
#pragma once

#include "src/app/app_host.h"
#include "src/app/setup/setup.h"
#include "src/app/startup.h"
#include "src/common/paths.h"
#include "src/platform/fake/fake_clipboard.h"
#include "src/platform/fake/fake_credential_store.h"
#include "src/platform/fake/fake_desktop_windows.h"
#include "src/platform/fake/fake_shortcuts.h"
#include "src/platform/fake/fake_sleep_watch.h"
#include "src/shell/front_end.h"
#include "src/shell/headless_shell.h"
#include "tests/app/declared_events.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace tessaly::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessaly::testing::ScopedDataFolders;
using tessaly::testing::TempDir;

// Nothing listens on port 1 of the loopback: every request is refused at once.
constexpr const char *kNoDownloadHost = "http://127.0.0.1:1";

// A started application over data folders in a temporary root.
struct App {
  explicit App(SetupOptions options = {}) : folders(root.path()) {
    fs::create_directories(local());
    fs::create_directories(roaming());
    this->options = std::move(options);
    if (this->options.downloads_base_url.empty())
      this->options.downloads_base_url = kNoDownloadHost;
    // The sign-in's desktop services stay in the test: no keyring, no system bus.
    auto &account = this->options.account;
    if (!account.credentials)
      account.credentials = std::make_shared<platform::fake::FakeCredentialStore>();
    if (!account.clipboard) account.clipboard = std::make_shared<platform::fake::FakeClipboard>();
    if (!account.sleep_watch)
      account.sleep_watch = std::make_shared<platform::fake::FakeSleepWatch>();
    // The desktop's shortcuts and clipboard too.
    auto &desktop = this->options.desktop;
    if (!desktop.shortcuts)
      desktop.shortcuts = [] { return std::make_shared<platform::fake::FakeRegistrar>(); };
    if (!desktop.clipboard)
      desktop.clipboard = std::make_shared<platform::fake::FakeDesktopClipboard>();
    // And the desktop calls are seen on: no windows, no processes, until a test gives some.
    if (!desktop.call)
      desktop.call = std::make_shared<recording::call::CallDesktop>(recording::call::CallDesktop{
          .windows = std::make_shared<platform::fake::FakeDesktopWindows>(),
          .processes = std::make_shared<platform::fake::FakeProcessTable>(),
          .ui_tree = std::make_shared<platform::fake::FakeUiTree>(),
          .audio = {}});
  }
  ~App() { stop(); }
  // As the desktop start-up ends: the shell goes, then the handle with its states and threads.
  void stop() {
    if (!host) return;
    host->unbind();
    shell.reset();
    run_handler = {};
    host.reset();
  }
  fs::path local() const { return *local_data_dir(); }
  fs::path roaming() const { return *roaming_data_dir(); }

  // `updater_key`: the configuration's updater key, for a test download host's signatures.
  Status start(std::string updater_key = {}) {
    auto context = build_context_on_big_stack(shell::embedded_front_end());
    if (!context) return tl::unexpected(context.error());
    if (!updater_key.empty()) context->configuration.plugins["updater"]["pubkey"] = updater_key;
    auto builder = make_shell_builder(make_command_handler(host));
    builder.setup = [this](shell::Shell &s) { return setup_app(s, *host, options); };
    shell.emplace(std::move(builder), std::move(*context));
    return shell->start(run_handler);
  }
  template <class T> std::shared_ptr<T> state() { return host->states().try_state<T>(); }

  // The payloads of an event the main page listens to, once `count` of them arrived (at most
  // 20 s of real time; fewer on time-out).
  std::vector<Json> wait_for_events(std::string_view event, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<Json> payloads;
    while (true) {
      payloads.clear();
      for (const auto &d : tessaly::testing::declared_deliveries(*shell))
        if (d.event == event) payloads.push_back(d.payload);
      if (payloads.size() >= count || std::chrono::steady_clock::now() > deadline) return payloads;
      std::this_thread::sleep_for(5ms);
    }
  }
  void listen(std::string event) {
    ASSERT_TRUE(shell->invoke_from("main", "plugin:event|listen", {{"event", std::move(event)}}));
  }

  TempDir root;
  ScopedDataFolders folders;
  SetupOptions options;
  std::shared_ptr<AppHost> host = std::make_shared<AppHost>();
  shell::RunEventHandler run_handler; // none: the run events reach nothing
  std::optional<shell::HeadlessShell> shell;
};

} // namespace tessaly::app::testing
