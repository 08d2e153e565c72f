// The headless shell runs page calls through the same core as the real one: the access check,
// the event commands, replies from other threads, and the navigation hooks of the plugins.
#include "src/shell/headless_shell.h"
#include "tests/support/shell_context.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaly::shell {
namespace {

// Builds settings for a second, hidden window, which tests open beside "main" when they need a
// caller with another label. The label matters because the access check gives different answers
// for the same kind of call depending on the window.
config::WindowSettings overlay(std::string label) {
  config::WindowSettings w;
  w.label = std::move(label);
  w.page = "index.html";
  w.visible = false;
  return w;
}

// Supplies a command handler whose behaviour is picked by command name: answer late, reject, drop
// the reply, throw, or echo the arguments. The handler captures this, so a Fixture must stay in
// place and outlive the shell built from it; tests declare it before the shell for that reason.
struct Fixture {
  // Filled before the command is looked at, so a call that is dropped or throws is still recorded,
  // in call order.
  std::vector<InvokeRequest> seen;
  // Kept as members because destroying a std::thread that is still joinable terminates the
  // process; the destructor joins them.
  std::vector<std::thread> workers;
  ShellBuilder builder() {
    ShellBuilder b;
    b.command_handler = [this](Shell &, InvokeRequest request, Reply reply) {
      seen.push_back(request);
      if (request.command == "list_notes") {
        // Answered later from another thread, as an asynchronous command is.
        workers.emplace_back(
            [reply = std::move(reply)]() mutable { reply.resolve_value(Json::array({"n1"})); });
      } else if (request.command == "delete_note") {
        reply.reject_message("Couldn't delete the note.");
      } else if (request.command == "rename_note") {
        // dropped without an answer
      } else if (request.command == "sign_out") {
        // The page must not see "boom": InvokeAnswersAndRefusals expects the same message here as
        // for rename_note, whose reply is dropped.
        throw std::runtime_error("boom");
      } else {
        // Sending the arguments back lets a test see that they arrived unchanged: {"noteId": 1}
        // comes back as {"echo": {"noteId": 1}}.
        reply.resolve_value({{"echo", request.args}});
      }
    };
    return b;
  }
  // Locals are destroyed in reverse order, so the shell is already gone when the workers are
  // joined here.
  ~Fixture() {
    for (auto &t : workers)
      t.join();
  }
};

TEST(HeadlessShell, StartsWithTheConfiguredMainWindow) {
  Fixture f;
  bool setup_ran = false, ready = false;
  ShellBuilder b = f.builder();
  b.setup = [&](Shell &) {
    setup_ran = true;
    EXPECT_FALSE(ready) << "setup runs before Ready";
    return Status{};
  };
  HeadlessShell shell(std::move(b), testing::default_shell_context());
  // The callback overwrites ready on each event, so the check below holds only if Ready is the
  // last event that start delivers.
  ASSERT_TRUE(shell.start([&](Shell &, RunEvent &e) { ready = e.kind == RunEventKind::Ready; }));
  EXPECT_TRUE(setup_ran && ready);
  const auto main = shell.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(main->settings.width, 960);
  // Reuses the settings of the existing window, label "main" included, so the label clash must
  // make this fail.
  EXPECT_FALSE(shell.create_window(main->settings)) << "labels are unique";
}

TEST(HeadlessShell, InvokeAnswersAndRefusals) {
  Fixture f;
  HeadlessShell shell(f.builder(), testing::default_shell_context());
  ASSERT_TRUE(shell.create_window(overlay("quicktodo")));
  struct Case {
    const char *window;
    const char *command;
    Result<Json> expected;
  };
  // Every row is called with {"noteId": 1}. The two quicktodo rows show that permission is per
  // command and not only per window: add_todo is allowed, list_todos is refused.
  const Case cases[] = {
      {"main", "get_note", Json{{"echo", {{"noteId", 1}}}}},
      {"main", "list_notes", Json::array({"n1"})},
      {"main", "delete_note", fail("Couldn't delete the note.")},
      {"main", "rename_note", fail("the command ended without a reply")},
      {"main", "sign_out", fail("the command ended without a reply")},
      {"quicktodo", "add_todo", Json{{"echo", {{"noteId", 1}}}}},
      {"quicktodo", "list_todos", fail("Command list_todos not allowed by ACL")},
      {"main", "no_such_command", fail("Command no_such_command not allowed by ACL")},
      {"main", "plugin:dialog|open", fail("Command plugin:dialog|open not allowed by ACL")},
  };
  for (const Case &c : cases) {
    // The call has to wait for the reply, since list_notes is resolved on a worker thread and its
    // value is already compared below.
    const Result<Json> got = shell.invoke_from(c.window, c.command, {{"noteId", 1}});
    // Must be an ASSERT: the branches below read the value or the error of both results, which is
    // valid only when they agree on which one they hold.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.command;
    if (got)
      EXPECT_EQ(*got, *c.expected) << c.command;
    else
      EXPECT_EQ(got.error().message, c.expected.error().message) << c.command;
  }
  // Refused calls never reached the handler.
  std::vector<std::string> handled;
  for (const auto &r : f.seen)
    handled.push_back(r.command + "@" + r.window);
  // Six of the nine rows arrive, in table order; the last three rows were turned away by the
  // access check.
  EXPECT_EQ(handled,
            (std::vector<std::string>{"get_note@main", "list_notes@main", "delete_note@main",
                                      "rename_note@main", "sign_out@main", "add_todo@quicktodo"}));
}

TEST(HeadlessShell, TheMainWindowSetsTheAppThemeAndOnlyIt) {
  Fixture f;
  HeadlessShell shell(f.builder(), testing::default_shell_context());
  ASSERT_TRUE(shell.create_window(overlay("voicebar")));
  struct Case {
    Json args;
    Theme expected;
  };
  // Each step starts from a theme the step changes, so a call that does nothing shows.
  const Case cases[] = {{{{"theme", "dark"}}, Theme::Dark},
                        {{{"theme", nullptr}}, Theme::System},
                        {{{"theme", "light"}}, Theme::Light},
                        {Json::object(), Theme::System}};
  // The theme moves Dark, System, Light, System. The last step passes no "theme" key at all, which
  // counts the same as null.
  for (const Case &c : cases) {
    const Result<Json> got = shell.invoke_from("main", "plugin:app|set_app_theme", c.args);
    ASSERT_TRUE(got) << c.args.dump() << ": " << got.error().message;
    EXPECT_EQ(*got, Json(nullptr));
    EXPECT_EQ(shell.theme(), c.expected) << c.args.dump();
  }
  // Leaves the theme at Dark, so that a bad value resetting it or the overlay's "light" getting
  // through would show in the final check.
  ASSERT_TRUE(shell.invoke_from("main", "plugin:app|set_app_theme", {{"theme", "dark"}}));
  // One value has the right type but an unknown name, the other the wrong type. The message quotes
  // the value as JSON, so sepia appears in quotes and true without them.
  for (const Json &bad : {Json{{"theme", "sepia"}}, Json{{"theme", true}}}) {
    const auto r = shell.invoke_from("main", "plugin:app|set_app_theme", bad);
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error().message, fmt::format("theme must be \"light\", \"dark\" or null, not {}",
                                             bad["theme"].dump()));
  }
  const auto overlay_call =
      shell.invoke_from("voicebar", "plugin:app|set_app_theme", {{"theme", "light"}});
  ASSERT_FALSE(overlay_call);
  EXPECT_EQ(overlay_call.error().message, "Command plugin:app|set_app_theme not allowed by ACL");
  EXPECT_EQ(shell.theme(), Theme::Dark) << "refused and bad calls change nothing";
  EXPECT_TRUE(f.seen.empty()) << "the shell answers it, not the application";
}

TEST(HeadlessShell, AnswerTextReachesThePageAsWritten) {
  ShellBuilder b;
  b.command_handler = [](Shell &, InvokeRequest request, Reply reply) {
    // Passes the case's text through as raw JSON text, bypassing resolve_value, so malformed text
    // can be sent too.
    reply.send({.ok = request.args["ok"].get<bool>(), .json = request.args["json"]});
  };
  HeadlessShell shell(std::move(b), testing::default_shell_context());
  struct Case {
    bool ok;
    const char *json;
    Answer expected;
  } cases[] = {
      {true,
       R"({"name":"a","transport":"other","default":true})",
       {true, R"({"name":"a","transport":"other","default":true})"}},
      {false, R"({"code":"WRONG_CODE"})", {false, R"({"code":"WRONG_CODE"})"}},
      {false, R"("Stop the recording first")", {false, R"("Stop the recording first")"}},
      // Text the page could not read never reaches it.
      {true, R"({"name":)", {false, R"("the command answered with text that is not JSON")"}},
      {true, "[1] [2]", {false, R"("the command answered with text that is not JSON")"}},
      {true, "\"\xff\"", {false, R"("the command answered with text that is not JSON")"}},
  };
  for (const Case &c : cases) {
    // Compares the raw text instead of a parsed value. In the first case a parse and rewrite that
    // sorted the keys would put "default" before "name" and fail. For malformed text, ok turns
    // from true to false as well.
    const Answer got = shell.answer_from("main", "get_note", {{"ok", c.ok}, {"json", c.json}});
    EXPECT_EQ(got.ok, c.expected.ok) << c.json;
    EXPECT_EQ(got.json, c.expected.json) << c.json;
  }
}

TEST(HeadlessShell, PagesFromElsewhereMayCallNothing) {
  Fixture f;
  HeadlessShell shell(f.builder(), testing::default_shell_context());
  // Near misses of the accepted address: the expected host as a mere prefix of a longer one, a
  // user name before the host, another scheme, an added port, and a page with no host.
  for (const char *page :
       {"https://example.com/", "http://tessaly.localhost.evil.com/", "tessaly://user@localhost/",
        "about:blank", "http://tessaly.localhost/index.html", "https://tessaly.localhost:8443/"}) {
    const auto r = shell.invoke_from("main", "get_note", {}, page);
    ASSERT_FALSE(r) << page;
    EXPECT_EQ(r.error().message, "Command get_note not allowed by ACL");
  }
  EXPECT_TRUE(shell.invoke_from("main", "get_note", {}, "tessaly://localhost/index.html"));
  // The single entry is the accepted call above; the six refused pages left no trace in the
  // handler.
  EXPECT_EQ(f.seen.size(), 1u);
}

TEST(HeadlessShell, EventsReachListeningPagesAndNativeListenersKnowTheSender) {
  Fixture f;
  HeadlessShell shell(f.builder(), testing::default_shell_context());
  ASSERT_TRUE(shell.create_window(overlay("voicebar")));
  ASSERT_TRUE(shell.create_window(overlay("settings"))); // a label the table does not know
  std::vector<PageEvent> heard;
  // The id is needed later to remove this native listener; pages unlisten by event name instead.
  const auto id =
      shell.listen("voice-bar-dictate", [&](Shell &, const PageEvent &e) { heard.push_back(e); });

  ASSERT_TRUE(shell.invoke_from("main", "plugin:event|listen", {{"event", "voice-level"}}));
  shell.emit("voice-level", 0.5);
  // Success means that the window exists, not that its page heard the event; an unknown label
  // fails, as the next line shows.
  ASSERT_TRUE(shell.emit_to("voicebar", "voice-level", 0.7)); // not listening: dropped
  EXPECT_FALSE(shell.emit_to("nowhere", "voice-level", 0.1));

  ASSERT_TRUE(shell.invoke_from("voicebar", "plugin:event|emit",
                                {{"event", "voice-bar-dictate"}, {"payload", {{"x", 1}}}}));
  const auto refused = shell.invoke_from("settings", "plugin:event|emit",
                                         {{"event", "voice-bar-dictate"}, {"payload", 1}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Command plugin:event|emit not allowed by ACL");
  EXPECT_FALSE(shell.invoke_from("main", "plugin:event|emit", {{"event", "bad name!"}}));

  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].source, "voicebar");
  EXPECT_EQ(heard[0].payload, Json({{"x", 1}}));

  ASSERT_TRUE(shell.invoke_from("main", "plugin:event|unlisten", {{"event", "voice-level"}}));
  shell.emit("voice-level", 0.9);
  shell.unlisten(id);
  // Emitting with no listener left still succeeds, so the proof that unlisten worked is that heard
  // stays at one entry.
  ASSERT_TRUE(shell.invoke_from("voicebar", "plugin:event|emit", {{"event", "voice-bar-dictate"}}));
  EXPECT_EQ(heard.size(), 1u);

  const auto delivered = shell.delivered();
  // Of four sends only 0.5 was delivered: 0.7 went to a page that was not listening, 0.1 to no
  // window, and 0.9 came after unlisten.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].window, "main");
  EXPECT_EQ(delivered[0].event, "voice-level");
  EXPECT_EQ(delivered[0].payload, Json(0.5));
}

TEST(HeadlessShell, PostedTasksRunOnTheLoopAndExitCanBePrevented) {
  Fixture f;
  HeadlessShell shell(f.builder(), testing::default_shell_context());
  bool keep_running = true;
  ASSERT_TRUE(shell.start([&](Shell &, RunEvent &e) {
    // The event is passed by reference, and the shell reads prevent_exit back after the callback
    // returns.
    if (e.kind == RunEventKind::ExitRequested) e.prevent_exit = keep_running;
  }));
  int ran = 0;
  std::thread poster([&] { shell.post([&] { ++ran; }); });
  // Joining first guarantees that the task is queued before run_pending, which returns how many
  // tasks it ran.
  poster.join();
  EXPECT_EQ(shell.run_pending(), 1u);
  EXPECT_EQ(ran, 1);
  shell.request_exit(0);
  // A prevented request leaves the exit code empty, not 0; the later request then sets its own
  // code, 3.
  EXPECT_FALSE(shell.exit_code());
  keep_running = false;
  shell.request_exit(3);
  EXPECT_EQ(shell.exit_code(), 3);
}

// Plugins are asked in the order they were added, and the first refusal ends the round.
TEST(HeadlessShell, NavigationNeedsEveryPluginToAgree) {
  ShellBuilder b;
  std::vector<std::string> asked;
  b.plugin({.name = "first",
            .on_navigation =
                [&](const NavigationRequest &r) {
                  asked.push_back("first " + r.window + " " + r.url.host);
                  return r.url.host != "blocked.example";
                },
            .on_second_instance = {}})
      .plugin({.name = "second",
               .on_navigation =
                   [&](const NavigationRequest &r) {
                     asked.push_back("second " + r.url.host);
                     return true;
                   },
               .on_second_instance = {}});
  HeadlessShell shell(std::move(b), testing::default_shell_context());
  EXPECT_TRUE(shell.navigate("main", "https://fine.example/"));
  EXPECT_FALSE(shell.navigate("main", "https://blocked.example/"));
  EXPECT_FALSE(shell.navigate("main", "not a url"));
  // Three entries for three navigations: both plugins for the allowed page, only the first for the
  // blocked one, and none for the text that is not a URL, which fails before any plugin is asked.
  EXPECT_EQ(asked, (std::vector<std::string>{"first main fine.example", "second fine.example",
                                             "first main blocked.example"}));
}

} // namespace
} // namespace tessaly::shell
