// A dictation polished in the cloud, in the whole desktop application under Xvfb on a private
// session bus: the real shell and setup routine over a private sound server, the voice models
// prepared from a download host on the loopback with a scripted recogniser, a user signed in
// from a token an earlier run stored, the loopback cloud answering the polish, and a GTK text
// field of our own focused, read over AT-SPI. The polish-changes card is then used as a user
// uses it: its texts, Copy, the rating, Retry and Undo.
#include "src/app/app_host.h"
#include "src/app/data_files.h"
#include "src/app/setup/setup.h"
#include "src/cloud/api/api.h"
#include "src/common/paths.h"
#include "src/db/sqlite.h"
#include "src/platform/fake/fake_credential_store.h"
#include "src/platform/fake/fake_sleep_watch.h"
#include "src/platform/linux/atspi_focus.h"
#include "src/recognition/voice_model/verified.h"
#include "tests/recognition/voice_model/voice_fixtures.h"
#include "tests/shell/display/whole_app.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/display_helpers.h"
#include "tests/support/http_server.h"
#include "tests/support/identity_double.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waited_list.h"

#include <nlohmann/json.hpp>

// Last: Xlib's macros (None, Status) would break the headers above.
#include "tests/support/x_test_keys.h"
#undef Status

#include <atomic>
#include <ctime>
#include <iostream>
#include <thread>

namespace tessaly {
namespace {

using namespace display_test;

constexpr const char *kSaid = "We ship friday.";
constexpr const char *kPolished = "We ship on Friday.";
constexpr const char *kRetried = "We are shipping on Friday.";

// The GTK text field in a process of its own; its lines are gathered on a thread, so the test
// keeps the application's loop running (the field's paste asks our clipboard) while it waits.
class TextField {
public:
  TextField()
      : process_({TESSALY_TEXT_FIELD}), reader_([this] {
          while (auto line = process_.read_line())
            lines_.add(std::move(*line));
        }) {}
  ~TextField() {
    process_.close_input(); // the field quits at the end of its input
    reader_.join();
  }
  bool said(std::string_view line) const {
    const auto all = lines_.all();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  // The last "text:" line: what the field holds now.
  std::optional<std::string> text() const {
    const auto all = lines_.all();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->starts_with("text:")) return it->substr(5);
    return std::nullopt;
  }
  bool ask(std::string_view line) { return process_.write(std::string(line) + "\n"); }
  // What the clipboard holds as the field reads it: asked again after each answer, so a call
  // in a wait keeps one question out at a time.
  std::optional<std::string> clipboard() {
    const auto all = lines_.all();
    std::size_t answers = 0;
    std::optional<std::string> last;
    for (const auto &line : all)
      if (line.starts_with("clipboard:")) {
        ++answers;
        last = line.substr(10);
      }
    if (answers == asked_ && ask("clipboard")) ++asked_;
    return last;
  }

private:
  testing::ChildProcess process_;
  testing::WaitedList<std::string> lines_;
  std::size_t asked_ = 0; // clipboard questions
  std::thread reader_;
};

// The first row's value of `sql` in the history file, opened read-only as another program would;
// nothing for NULL.
template <class T>
Result<std::optional<T>> in_history(const std::filesystem::path &file, std::string_view sql) {
  TRY(db, db::Connection::open(file.string(), db::OpenMode::ReadOnly));
  (void)db.set_busy_timeout(5000);
  return db.query_value<std::optional<T>>(sql);
}

// Clicks the card's button whose text is `label` (the first, or the first after the element
// whose text is `after`); see click_button.
std::string click_on_card(std::string_view label, std::string_view after = "") {
  if (after.empty()) return click_button(".polish", label);
  return click_button_among(fmt::format(R"((() => {{
      const buttons = [...document.querySelectorAll('.polish button')];
      const from = buttons.findIndex((b) => b.previousElementSibling?.textContent === {});
      return from < 0 ? [] : buttons.slice(from);
    }})())",
                                        nlohmann::json(after).dump()),
                            label);
}

// The desktop application as a signed-in user of cloud polish starts it again: the settings and
// the sign-in an earlier run left, the voice models at hand, the cloud on the loopback.
struct PolishingApp {
  testing::LogCapture logs; // shown when the test fails
  testing::TempDir root;
  testing::ScopedDataFolders folders{root.path()};
  testing::TestHttpServer cloud;
  std::unique_ptr<testing::PulseDaemon> daemon = std::make_unique<testing::PulseDaemon>();
  recognition::voice_model::testing::ModelHost models;
  std::shared_ptr<app::AppHost> host = std::make_shared<app::AppHost>();
  RunningApp shell;
  std::atomic<int> polishes{0};

  ~PolishingApp() {
    if (::testing::Test::HasFailure())
      for (const auto &record : logs.records())
        std::cerr << record.text << "\n";
    // The states' threads are joined before the sound server stops.
    shell.reset();
    host.reset();
    daemon.reset();
  }

  std::filesystem::path local = local_data_dir().value();
  std::filesystem::path roaming = roaming_data_dir().value();
  const std::string id_token = testing::IdentityDouble::id_token(
      {{"sub", "user-1"}, {"email", "ada@example.com"}, {"name", "Ada"}});

  void lay_down_earlier_run() {
    std::filesystem::create_directories(local);
    std::filesystem::create_directories(roaming);
    testing::write_file(roaming / "settings.json",
                        R"({"cloudEnabled": true, "cloudPolish": true, "autoPolish": true})");
    testing::write_file(roaming / "stt-flag", "");
    testing::write_file(local / "auth_tokens.json",
                        nlohmann::json{{"id_token", id_token},
                                       {"access_token", "access-1"},
                                       {"refresh_token", "refresh-1"},
                                       {"expires_at", std::time(nullptr) + 86'400}}
                            .dump());
    // The prepared voice: the recogniser is scripted, so its files only have to be there; the
    // speech detector is the real one.
    models.add_scripted_voice();
    models.publish();
  }

  // The first polish is answered with kPolished, every later one with kRetried.
  void answer_polishes() {
    cloud.handle("POST", "/v1/notes/polish", [this](const testing::RecordedRequest &request) {
      testing::ScriptedReply reply;
      reply.body = "{}";
      if (nlohmann::json::parse(request.body).contains("warm")) return reply;
      reply.body =
          nlohmann::json{{"text", polishes.fetch_add(1) == 0 ? kPolished : kRetried}}.dump();
      return reply;
    });
  }

  // Empty once the application runs with its voice ready; else why the test cannot run.
  std::string start() {
    lay_down_earlier_run();
    answer_polishes();
    // Whichever recogniser loads, it hears what the user says as kSaid.
    app::SetupOptions options = scripted_voice_options(*daemon, models, {kSaid});
    options.account.credentials = std::make_shared<platform::fake::FakeCredentialStore>();
    options.account.sleep_watch = std::make_shared<platform::fake::FakeSleepWatch>();
    auto built = start_app(host, std::move(options), models.public_key());
    if (!built) return built.error().message;
    shell = std::move(*built);

    auto client = host->states().try_state<cloud::api::Api>();
    if (!client) return "no cloud client";
    client->base_address = cloud.base_url();
    expect_voice_ready(*shell, *host);
    return {};
  }

  std::filesystem::path history_file() const {
    return app::data_file_folder(roaming, local, "history.db") / "history.db";
  }
  // The texts sent to be polished, each request checked to be the stored user's.
  std::vector<std::string> polish_texts() const {
    std::vector<std::string> texts;
    for (const auto &request : cloud.requests_to("/v1/notes/polish")) {
      EXPECT_EQ(request.header("Authorization"), "Bearer " + id_token);
      if (auto body = nlohmann::json::parse(request.body); body.contains("text"))
        texts.push_back(body["text"]);
    }
    return texts;
  }
};

// Signed in with cloud polish on and every dictation polished: a held dictation goes into the
// field as the cloud polished it, and the card that comes up shows what was heard beside it.
// On the card the user copies the polish, rates it, asks for it again (the new polish replaces
// the text in the field) and undoes it (what was heard is put back).
TEST(WholeAppPolish, TheCardOfAPolishedDictationCopiesRatesRetriesAndUndoes) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  PolishingApp run;
  if (auto why = run.start(); !why.empty()) GTEST_SKIP() << why;
  GtkShell &app = *run.shell;
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));
  ASSERT_TRUE(wait_for_page(app, "voicebar", "document.querySelector('.voicebar') !== null"));

  // The field comes up after the main window, so it has the keyboard, and shows on the
  // accessibility bus a little after its window is active. Our own windows stay off that bus,
  // as in every whole-application test; the field's bridge is on.
  std::unique_ptr<TextField> shown;
  {
    testing::ScopedEnv bridge("NO_AT_BRIDGE", std::nullopt);
    shown = std::make_unique<TextField>();
  }
  TextField &field = *shown;
  ASSERT_TRUE(app.pump_until([&] { return field.said("ready"); }, kWait));
  auto focus = platform::linux_backend::make_atspi_focus();
  ASSERT_TRUE(app.pump_until([&] { return focus->has_element(); }, kWait))
      << "the field never showed on the AT-SPI bus";
  const auto field_holds = [&](std::string_view text) {
    return app.pump_until([&] { return field.text() == text; }, kWait);
  };

  // The dictate shortcut held while the user speaks, released once the speech is in.
  auto speech = testing::speak("The meeting moved to Thursday.", 48'000);
  speech.samples.resize(speech.samples.size() + 48'000 / 2, 0);
  testing::TestKeys user;
  user.keys({XK_Control_L, XK_Alt_L, XK_space}, true);
  ASSERT_TRUE(wait_for_page(
      app, "voicebar", "document.querySelector('.voicebar[data-state=holding] .wave.metered')"))
      << "the dictation's microphone never opened";
  std::atomic<bool> spoken{false};
  std::thread speaking([&] {
    run.daemon->play(testing::PulseDaemon::kMicFeed, speech);
    spoken = true;
  });
  const bool played = app.pump_until([&] { return spoken.load(); }, kWait);
  speaking.join();
  ASSERT_TRUE(played);
  user.keys({XK_space, XK_Alt_L, XK_Control_L}, false);

  ASSERT_TRUE(field_holds(kPolished)) << "the field holds " << field.text().value_or("nothing");
  const std::string heard = kSaid; // the recogniser's words, which the tidying keeps
  EXPECT_EQ(run.polish_texts(), std::vector<std::string>{heard});
  const std::filesystem::path history = run.history_file();
  const auto row = [&](std::string_view column) {
    return in_history<std::string>(history, fmt::format("SELECT {} FROM dictations", column))
        .value_or(std::nullopt);
  };
  std::int64_t id = 0;
  ASSERT_TRUE(app.pump_until(
      [&] {
        const auto found = in_history<std::int64_t>(history, "SELECT id FROM dictations");
        if (found && *found) id = **found;
        return id != 0;
      },
      kWait));
  EXPECT_EQ(row("heard"), heard);

  // The folded card, opened into its panel: what was heard and what was pasted.
  ASSERT_TRUE(wait_for_page(app, "polishchanges", "document.querySelector('.polish.folded')"));
  ASSERT_TRUE(wait_for_page(app, "polishchanges", click_on_card("Polished · see changes")));
  ASSERT_TRUE(
      wait_for_page(app, "polishchanges",
                    fmt::format("document.querySelector('.polish.panel .heard')?."
                                "textContent === {} && document.querySelector('.polish."
                                "panel .polished')?.textContent === {}",
                                nlohmann::json(heard).dump(), nlohmann::json(kPolished).dump())));
  const std::filesystem::path shots = TESSALY_SCREENSHOT_DIR;
  std::filesystem::create_directories(shots);
  std::optional<Status> shot;
  app.snapshot("polishchanges", shots / "whole-app-polish-changes.png",
               [&](Status s) { shot = std::move(s); });
  ASSERT_TRUE(app.pump_until([&] { return shot.has_value(); }, kWait));
  EXPECT_TRUE(*shot) << shot->error().message;

  // Copy beside the polish, after another program has put something else on the clipboard:
  // a paste elsewhere reads the polish.
  ASSERT_TRUE(field.ask("copy something else"));
  ASSERT_TRUE(app.pump_until([&] { return field.said("copied"); }, kWait));
  ASSERT_TRUE(wait_for_page(app, "polishchanges", click_on_card("Copy", kPolished)));
  EXPECT_TRUE(app.pump_until([&] { return field.clipboard() == kPolished; }, kWait));

  // Good, Good again to take it back, then Bad: the dictation's row keeps each.
  const std::string rating = fmt::format("SELECT polish_rating FROM dictations WHERE id = {}", id);
  for (const auto &[button, stored] :
       std::vector<std::pair<const char *, std::optional<std::int64_t>>>{
           {"Good", 1}, {"Good", std::nullopt}, {"Bad", -1}}) {
    SCOPED_TRACE(button);
    ASSERT_TRUE(wait_for_page(app, "polishchanges", click_on_card(button)));
    EXPECT_TRUE(app.pump_until(
        [&] {
          const auto now = in_history<std::int64_t>(history, rating);
          return now && *now == stored;
        },
        kWait));
  }

  // Retry: the cloud is asked again for what was heard, and its answer replaces the polish.
  ASSERT_TRUE(wait_for_page(app, "polishchanges", click_on_card("Retry")));
  ASSERT_TRUE(field_holds(kRetried)) << "the field holds " << field.text().value_or("nothing");
  EXPECT_EQ(run.polish_texts(), (std::vector<std::string>{heard, heard}));
  ASSERT_TRUE(wait_for_page(
      app, "polishchanges",
      fmt::format("document.querySelector('.polish.panel .polished')?.textContent === {}",
                  nlohmann::json(kRetried).dump())));
  EXPECT_EQ(row("text"), std::string(kRetried));

  // Undo: what was heard goes back into the field, and the card away.
  ASSERT_TRUE(wait_for_page(app, "polishchanges", click_on_card("Undo")));
  ASSERT_TRUE(field_holds(heard)) << "the field holds " << field.text().value_or("nothing");
  EXPECT_TRUE(wait_for_page(app, "polishchanges", "!document.querySelector('.polish.panel')"));
  EXPECT_EQ(row("text"), heard);
}

} // namespace
} // namespace tessaly
