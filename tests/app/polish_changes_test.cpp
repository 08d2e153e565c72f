// The polish-changes card's requests on the headless shell with the real handle, a real
// dictation history file and the desktop clipboard's double: each action's effect, only from
// the card's own window, the card's place on the primary monitor, and the listener as the
// setup routine installs it.
#include "src/app/app_host.h"
#include "src/dictation/base/events.h"
#include "src/dictation/polish_changes/polish_changes.h"
#include "src/platform/fake/fake_clipboard.h"
#include "src/shell/headless_shell.h"
#include "src/store/history/history.h"
#include "tests/app/app_fixture.h"
#include "tests/app/declared_events.h"
#include "tests/support/log_capture.h"
#include "tests/support/shell_context.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::app {
namespace {

using namespace std::chrono_literals;
using shell::Json;
namespace ev = dictation::dictation_event;

// Works on a bare connection, so with a shared history the caller holds the lock around it. A
// failed save is recorded as a test failure and gives 0.
std::int64_t save_row(db::Connection &db, std::string text) {
  store::history::NewDictation dictation;
  dictation.text = std::move(text);
  auto id = store::history::save_dictation(db, dictation, 1000);
  EXPECT_TRUE(id) << id.error().message;
  return id ? *id : 0;
}

// Takes the history lock itself, so the tests end their own locked blocks before calling it. An
// empty result means a null rating or a failed query; the failed query also fails the test.
std::optional<std::int64_t> rating_of(store::history::History &history, std::int64_t id) {
  auto locked = history.lock();
  auto rating = locked->query_value<std::optional<std::int64_t>>(
      "SELECT polish_rating FROM dictations WHERE id = ?1", id);
  EXPECT_TRUE(rating) << rating.error().message;
  return rating ? *rating : std::nullopt;
}

// Wires the card's listener to test-owned ends: a channel in place of the dictation controller, a
// fake clipboard, a counter for the main window and a recorded sleep. The listener's callbacks
// capture this object, so a Card has to stay where it was constructed.
struct Card {
  tessaly::testing::TempDir dir;
  std::shared_ptr<app::AppHost> host = std::make_shared<app::AppHost>();
  shell::HeadlessShell shell{shell::ShellBuilder{}, tessaly::testing::default_shell_context()};
  std::shared_ptr<store::history::History> history;
  std::shared_ptr<platform::fake::FakeDesktopClipboard> clipboard =
      std::make_shared<platform::fake::FakeDesktopClipboard>();
  Receiver<dictation::DictationEvent> controller;
  // The pauses asked for are noted here and not slept, so a retry costs no time and its length can
  // be compared exactly.
  std::vector<std::chrono::milliseconds> waits;
  int main_shown = 0;

  // The host is bound to the shell first because build_overlay goes through it, and the history
  // and clipboard are registered before a message can ask for them. The card is shown at the end
  // so that hiding it is observable, and the main page subscribes to tray-action so that the event
  // counts as delivered.
  Card() {
    host->bind(shell);
    auto db = store::history::open_history_db((dir / "history.db").string());
    EXPECT_TRUE(db) << db.error().message;
    history = std::make_shared<store::history::History>(std::move(*db));
    host->states().manage(history);
    host->states().manage<platform::Clipboard>(clipboard);
    auto [tx, rx] = make_channel<dictation::DictationEvent>();
    controller = std::move(rx);
    (void)dictation::polish_changes::listen_to_polish_changes(
        shell, {.host = host.get(),
                .sender = tx,
                .show_main = [this](shell::Shell &) { ++main_shown; },
                .sleep = [this](std::chrono::milliseconds ms) { waits.push_back(ms); }});
    EXPECT_TRUE(host->build_overlay("polishchanges"));
    EXPECT_TRUE(shell.show_window("polishchanges"));
    EXPECT_TRUE(shell.invoke_from("main", "plugin:event|listen", {{"event", "tray-action"}}));
  }
  // Runs before the members are destroyed, so the shell still exists while the host lets go of it.
  ~Card() { host->unbind(); }

  // Sends the message the way a page does. The assertion covers the emit alone: it also succeeds
  // for messages the listener ignores, so callers check the effects separately.
  void act(const Json &payload, std::string_view from = "polishchanges") {
    ASSERT_TRUE(shell.invoke_from(from, "plugin:event|emit",
                                  {{"event", "polish-changes-action"}, {"payload", payload}}));
  }
  bool visible() { return shell.window("polishchanges")->visible; }
  shell::Rect rect() { return shell.window("polishchanges")->rect; }
  // Empties the channel, so a call reports what arrived since the previous call, as variant
  // indexes in order of arrival.
  std::vector<std::size_t> told() {
    std::vector<std::size_t> kinds;
    while (auto event = controller.try_recv())
      kinds.push_back(event->index());
    return kinds;
  }
  // Unlike told(), this consumes nothing: it returns the tray actions the shell has recorded since
  // the card was made.
  std::vector<Json> tray_actions() {
    std::vector<Json> out;
    for (const auto &d : tessaly::testing::declared_deliveries(shell))
      if (d.event == "tray-action") out.push_back(d.payload);
    return out;
  }
};

// Taken from sample values, so the expected kinds stay right if the alternatives of the event
// variant are reordered.
const std::size_t kUndo = dictation::DictationEvent(ev::ChangesUndo{}).index();
const std::size_t kRetry = dictation::DictationEvent(ev::ChangesRetry{}).index();

TEST(PolishChangesCard, OnlyItsOwnWindowIsHeardAndAnUnreadableMessageDoesNothing) {
  Card card;
  std::int64_t id = 0;
  {
    auto locked = card.history->lock();
    id = save_row(locked.db(), "a polished line");
  }
  tessaly::testing::LogCapture log;
  // These messages are well formed and the rated row exists, so the sending window is the one
  // reason for them to have no effect.
  for (const char *window : {"main", "voicebar", "quicktodo"}) {
    card.act({{"kind", "undo"}}, window);
    card.act({{"kind", "rate"}, {"id", id}, {"rating", 1}}, window);
    card.act({{"kind", "copy"}, {"text", "x"}}, window);
  }
  // The message as a text (not an object), a wrong kind, a missing field.
  for (const Json &bad : {Json("{\"kind\":\"close\"}"), Json{{"kind", "Close"}},
                          Json{{"kind", "size"}}, Json{{"kind", "rate"}, {"rating", 1}}})
    card.act(bad);
  EXPECT_TRUE(card.visible());
  // Still the place and size it was built with; a size message that got through would have centred
  // it near the bottom.
  EXPECT_EQ(card.rect(), (shell::Rect{0, 0, 240, 64}));
  EXPECT_TRUE(card.told().empty());
  EXPECT_EQ(rating_of(*card.history, id), std::nullopt);
  EXPECT_EQ(card.clipboard->writes(), 0);
  // Foreign and unreadable messages are dropped without a warning in the log.
  EXPECT_EQ(log.messages(LogLevel::Warn), std::vector<std::string>{});
}

TEST(PolishChangesCard, CloseUndoRetryAndConfigure) {
  Card card;
  card.act({{"kind", "retry"}});
  EXPECT_TRUE(card.visible()) << "a retry leaves the card up for the next polish";
  EXPECT_EQ(card.told(), std::vector<std::size_t>{kRetry});

  card.act({{"kind", "undo"}});
  EXPECT_FALSE(card.visible());
  EXPECT_EQ(card.told(), std::vector<std::size_t>{kUndo});

  ASSERT_TRUE(card.shell.show_window("polishchanges"));
  card.act({{"kind", "close"}});
  EXPECT_FALSE(card.visible());
  // Closing hides the card just as undo does, but tells the controller nothing.
  EXPECT_TRUE(card.told().empty());

  ASSERT_TRUE(card.shell.show_window("polishchanges"));
  card.act({{"kind", "configure"}});
  EXPECT_FALSE(card.visible());
  EXPECT_EQ(card.main_shown, 1);
  // Configure hides the card, brings up the main window and tells its page which settings to open,
  // without involving the controller.
  EXPECT_EQ(card.tray_actions(), std::vector<Json>{"settings-polish"});
  EXPECT_TRUE(card.told().empty());
}

TEST(PolishChangesCard, SizeCentresTheCardOnThePrimaryMonitorsWorkArea) {
  Card card;
  // The default desktop: one 1920 x 1080 monitor with a 32-pixel panel at the top.
  card.act({{"kind", "size"}, {"panel", true}});
  // Centred across and 16 pixels above the bottom of the work area: x is (1920 - 408) / 2 = 756
  // and y is 1080 - 16 - 420 = 644. The panel at the top does not move the bottom edge.
  EXPECT_EQ(card.rect(), (shell::Rect{756, 1080 - 16 - 420, 408, 420}));
  // The same message as an array, with the kind first and then its field, is accepted too. Folded,
  // x becomes (1920 - 240) / 2 = 840 and y becomes 1000.
  card.act(Json::array({"size", false}));
  EXPECT_EQ(card.rect(), (shell::Rect{840, 1080 - 16 - 64, 240, 64}));

  // The primary monitor stands right of another; the card goes there.
  card.shell.set_monitors(
      {{.name = "left", .bounds = {-1280, 0, 1280, 1024}, .work_area = {-1280, 0, 1280, 1024}},
       {.name = "right",
        .bounds = {0, 0, 2560, 1440},
        .work_area = {0, 0, 2560, 1400},
        .primary = true}});
  card.act({{"kind", "size"}, {"panel", true}});
  // The bottom is that of the work area, 1400, and not that of the monitor, 1440, so y is 964; x
  // is (2560 - 408) / 2 = 1076.
  EXPECT_EQ(card.rect(), (shell::Rect{1076, 1400 - 16 - 420, 408, 420}));

  // Without any monitor the card is resized where it stands.
  card.shell.set_monitors({});
  card.act({{"kind", "size"}, {"panel", false}});
  // Just the size changes: the corner stays at 1076, 964, although centring a 240-pixel card there
  // would have given x = 1160.
  EXPECT_EQ(card.rect(), (shell::Rect{1076, 1400 - 16 - 420, 240, 64}));
}

TEST(PolishChangesCard, RateStoresClearsAndSaysWhenItCannot) {
  Card card;
  std::int64_t first = 0, second = 0;
  {
    auto locked = card.history->lock();
    first = save_row(locked.db(), "first");
    second = save_row(locked.db(), "second");
  }
  card.act({{"kind", "rate"}, {"id", first}, {"rating", -1}});
  card.act({{"kind", "rate"}, {"id", second}, {"rating", 1}});
  EXPECT_EQ(rating_of(*card.history, first), -1);
  EXPECT_EQ(rating_of(*card.history, second), 1);
  // A null rating and a rating left out both clear the stored value, whereas a missing id makes
  // the message unreadable.
  card.act({{"kind", "rate"}, {"id", second}, {"rating", nullptr}});
  card.act({{"kind", "rate"}, {"id", first}});
  EXPECT_EQ(rating_of(*card.history, first), std::nullopt);
  EXPECT_EQ(rating_of(*card.history, second), std::nullopt);

  tessaly::testing::LogCapture log;
  card.act({{"kind", "rate"}, {"id", 999}, {"rating", 1}}); // no such row: nothing
  EXPECT_TRUE(log.messages(LogLevel::Warn).empty());
  {
    auto locked = card.history->lock();
    // With the table gone the update itself fails, which is reported, unlike an update that merely
    // matches no row.
    ASSERT_TRUE(locked->exec("DROP TABLE dictations"));
  }
  card.act({{"kind", "rate"}, {"id", first}, {"rating", 1}});
  const auto warnings = log.messages(LogLevel::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("polish changes: rating not saved: ")) << warnings[0];
}

TEST(PolishChangesCard, CopyTriesOnceMoreAfterFiftyMilliseconds) {
  Card card;
  tessaly::testing::LogCapture log;
  card.act({{"kind", "copy"}, {"text", "What was pasted."}});
  EXPECT_EQ(card.clipboard->content(), platform::SavedClipboard{"What was pasted."});
  EXPECT_TRUE(card.waits.empty());

  // Makes the next write fail and the one after it succeed, so the text arrives on the second try
  // after a single recorded wait.
  card.clipboard->fail_writes(1);
  card.act({{"kind", "copy"}, {"text", "What you said."}});
  EXPECT_EQ(card.clipboard->content(), platform::SavedClipboard{"What you said."});
  EXPECT_EQ(card.waits, std::vector<std::chrono::milliseconds>{50ms});
  EXPECT_EQ(log.count("polish changes: copy failed"), 0u);

  // Both tries fail. The clipboard keeps the earlier text, which also shows that there is no third
  // try, since that one would have succeeded.
  card.clipboard->fail_writes(2);
  card.act({{"kind", "copy"}, {"text", "lost"}});
  EXPECT_EQ(card.clipboard->content(), platform::SavedClipboard{"What you said."});
  EXPECT_EQ(log.count("polish changes: copy failed"), 1u);
}

TEST(PolishChangesCard, AShownPolishComesBackFoldedAtHomeAndAnOpenPanelStaysAsItIs) {
  Card card;
  dictation::polish_changes::PolishChangesContext context{.host = card.host.get()};
  int builds = 0;
  std::vector<Json> sent;
  // Stands in for building the window and sending to its page, so both can be counted and made to
  // fail; the window that moves and shows is the real overlay built by Card.
  const dictation::polish_changes::CardWindow window{
      .build = [&]() -> Status {
        ++builds;
        return {};
      },
      .send = [&](const Json &payload) { sent.push_back(payload); }};
  const auto cards_sent = [&] { return sent; };
  ASSERT_TRUE(card.shell.hide_window("polishchanges"));
  dictation::polish_changes::show_polish_changes_card(
      card.shell, context, window, {.heard = "um we ship", .polished = "We ship.", .id = 3});
  // Lets work waiting on the event loop finish before the window and the sent payloads are looked
  // at.
  card.shell.run_pending();
  EXPECT_TRUE(card.visible());
  EXPECT_EQ(card.rect(), (shell::Rect{840, 1080 - 16 - 64, 240, 64}));
  const Json first{{"heard", "um we ship"}, {"polished", "We ship."}, {"id", 3}};
  EXPECT_EQ(cards_sent(), std::vector<Json>{first});

  // The user opened the panel: the next polish shows in it, where it is.
  card.act({{"kind", "size"}, {"panel", true}});
  // The card is visible and unfolded at this point, which is what makes the next polish leave its
  // place and size alone.
  const auto panel = card.rect();
  dictation::polish_changes::show_polish_changes_card(
      card.shell, context, window, {.heard = "a", .polished = "A.", .id = std::nullopt});
  card.shell.run_pending();
  EXPECT_EQ(card.rect(), panel);
  ASSERT_EQ(cards_sent().size(), 2u);
  // A polish without a history row sends its id as an explicit null, so the page still finds the
  // field.
  EXPECT_EQ(cards_sent().back(), (Json{{"heard", "a"}, {"polished", "A."}, {"id", nullptr}}));

  // A window that cannot be built drops the card.
  ASSERT_TRUE(card.shell.hide_window("polishchanges"));
  dictation::polish_changes::show_polish_changes_card(
      card.shell, context,
      {.build = [] { return Status(fail("not built in 10 s")); }, .send = window.send},
      {.heard = "b", .polished = "B.", .id = std::nullopt});
  card.shell.run_pending();
  EXPECT_FALSE(card.visible());
  EXPECT_EQ(cards_sent().size(), 2u);
  // One build for each of the first two polishes, even though the card was already up for the
  // second; the failing build is a separate callback and is not counted.
  EXPECT_EQ(builds, 2);
}

// The setup routine installs the listener: a rating from the card reaches the history file.
TEST(PolishChangesCard, TheStartedAppListensToTheCard) {
  app::testing::App app;
  std::int64_t id = 0;
  {
    // The row is written before the app starts, through a connection that closes with this block,
    // and the app then opens the same file from its local folder.
    auto db = store::history::open_history_db((app.local() / "history.db").string());
    ASSERT_TRUE(db);
    id = save_row(*db, "kept");
  }
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.host->build_overlay("polishchanges"));
  // The two calls use different ratings, so the stored value tells which window was heard: -1 from
  // the main window must leave the row unrated, and 1 from the card must be saved.
  const auto rate_from = [&](std::string_view window, int rating) {
    ASSERT_TRUE(
        app.shell->invoke_from(window, "plugin:event|emit",
                               {{"event", "polish-changes-action"},
                                {"payload", {{"kind", "rate"}, {"id", id}, {"rating", rating}}}}));
  };
  rate_from("main", -1);
  EXPECT_EQ(rating_of(*app.state<store::history::History>(), id), std::nullopt);
  rate_from("polishchanges", 1);
  EXPECT_EQ(rating_of(*app.state<store::history::History>(), id), 1);
}

} // namespace
} // namespace tessaly::app
