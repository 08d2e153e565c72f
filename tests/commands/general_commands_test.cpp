// The commands the dispatcher answers itself, through dispatch_command as the shell calls them.
#include "src/commands/dispatch.h"
#include "src/commands/feedback.h"
#include "src/commands/general_commands.h"
#include "src/common/log.h"
#include "src/devices/mic_directory.h"
#include "src/recording/controller/messages.h"
#include "tests/commands/fixture.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

using testing::FakeHost;
using testing::make_call;

// Dispatches an at-once command and returns its answer, which must already be there.
Answer call_now(const std::shared_ptr<FakeHost> &host, std::string name, Json payload) {
  auto [call, slot] = make_call(std::move(name), std::move(payload), host);
  EXPECT_TRUE(dispatch_command(std::move(call)));
  EXPECT_TRUE(slot->has_answer());
  // The expectations above record a failure and carry on, so a missing answer is replaced by a
  // rejection here instead of making value() throw; the caller's own comparison then shows this
  // text.
  return slot->answer.value_or(Answer{.ok = false, .json = "(no answer)"});
}

Answer call_now(const std::shared_ptr<FakeHost> &host, std::string name, const char *json) {
  return call_now(host, std::move(name), Json::parse(json));
}

class LogCapture final : public LogSink {
public:
  LogCapture() {
    previous_ = set_log_sink(std::shared_ptr<LogSink>(this, [](LogSink *) {}));
  }
  ~LogCapture() override { set_log_sink(previous_); }
  void write(const LogRecord &record) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(record.message));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::shared_ptr<LogSink> previous_;
};

TEST(ListMics, WritesTheDevicesInOrderWithTheirTransport) {
  auto host = std::make_shared<FakeHost>();
  // A missing directory counts as an empty list here, unlike the bookmark command below, which
  // rejects when its state is not registered.
  EXPECT_EQ(call_now(host, "list_mics", "{}").json, "[]"); // nothing registered yet

  std::vector<devices::mic_choice::MicDevice> devices;
  // The lambda holds the local list by reference, so filling the list later changes what the next
  // call finds without registering the directory again.
  host->states().emplace<devices::mic_choice::MicDirectory>(
      devices::mic_choice::MicDirectory{.enumerate = [&] { return devices; }});
  EXPECT_EQ(call_now(host, "list_mics", "{}").json, "[]");

  // The three rows cover both named transports and the fallback: 0 becomes "built_in", 1 becomes
  // "bluetooth", and 7 becomes "other". The quotes in the first name check that names are escaped.
  devices = {{.name = "Built-in \"Mic\"", .is_default = true, .transport = 0},
             {.name = "Headset", .is_default = false, .transport = 1},
             {.name = "USB", .is_default = false, .transport = 7}};
  // The command takes no arguments, so even an array as payload must not make it fail.
  Answer answer = call_now(host, "list_mics", Json::array({1}));
  EXPECT_TRUE(answer.ok);
  // Compared as text, which also fixes the key order name, transport, default; a parsed comparison
  // would not notice a change of order.
  EXPECT_EQ(answer.json, R"([{"name":"Built-in \"Mic\"","transport":"built_in","default":true},)"
                         R"({"name":"Headset","transport":"bluetooth","default":false},)"
                         R"({"name":"USB","transport":"other","default":false}])");
}

TEST(ScreenRecordingStatus, IsAlwaysTrue) {
  auto host = std::make_shared<FakeHost>();
  Answer answer = call_now(host, "screen_recording_status", "{}");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "true");
}

TEST(SetTryIt, StoresTheFlagAndKeepsItOnABadArgument) {
  auto host = std::make_shared<FakeHost>();
  EXPECT_EQ(call_now(host, "set_try_it", R"({"open": true})").json, "null");
  // The flag is read without a host, so it does not belong to the one made here and can outlast
  // it; the last step of the test leaves it false.
  EXPECT_TRUE(try_it_open());

  // The text "false" must not be converted: if it were, the flag would drop to false and the check
  // after the refusal would fail.
  Answer refused = call_now(host, "set_try_it", R"({"open": "false"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            R"("invalid argument open of command set_try_it: expected a boolean, got a text")");
  EXPECT_TRUE(try_it_open());

  EXPECT_EQ(call_now(host, "set_try_it", R"({"open": false})").json, "null");
  EXPECT_FALSE(try_it_open());
}

TEST(SetTrayVisible, ShowsOrHidesTheMainIconAndPassesFailuresOn) {
  auto host = std::make_shared<FakeHost>();
  Answer missing = call_now(host, "set_tray_visible", R"({"visible": false})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, R"("Tray icon not found")");

  host->tray_icons["main"] = true;
  EXPECT_EQ(call_now(host, "set_tray_visible", R"({"visible": false})").json, "null");
  // Hiding an icon that is already hidden succeeds too, so a page may repeat the request.
  EXPECT_EQ(call_now(host, "set_tray_visible", R"({"visible": false})").json, "null");
  EXPECT_FALSE(host->tray_icons["main"]);

  Answer bad = call_now(host, "set_tray_visible", R"({})");
  EXPECT_EQ(bad.json, R"("command set_tray_visible is missing its argument visible")");
  EXPECT_FALSE(host->tray_icons["main"]);

  // With this set, the fake's set_tray_icon_shown fails before it changes the map, and the command
  // has to hand the text on unchanged as a JSON string.
  host->tray_failure = "the tray is busy";
  Answer failed = call_now(host, "set_tray_visible", R"({"visible": true})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"("the tray is busy")");
}

TEST(BookmarkNotesRecording, SendsABookmarkAndAnswersNullWhenNobodyListens) {
  auto host = std::make_shared<FakeHost>();
  // The message names the state "tx", the name given for the lookup, not its type.
  EXPECT_EQ(call_now(host, "bookmark_notes_recording", "{}").json,
            R"("command bookmark_notes_recording needs the state tx, which is not registered")");

  auto [tx, rx] = make_channel<recording::NotesMsg>();
  host->states().emplace<recording::NotesTx>(recording::NotesTx{.sender = tx});
  EXPECT_EQ(call_now(host, "bookmark_notes_recording", "{}").json, "null");
  // try_recv does not wait, so the bookmark must already be in the channel when the dispatch
  // returns.
  std::optional<recording::NotesMsg> sent = rx.try_recv();
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(std::holds_alternative<recording::notes_msg::Bookmark>(*sent));

  { auto ended = std::move(rx); } // the controller's loop is gone
  // The sender is still registered but its receiver has been destroyed. The undeliverable bookmark
  // is dropped and the call still succeeds, in contrast to the rejection when no sender is
  // registered at all.
  Answer answer = call_now(host, "bookmark_notes_recording", "{}");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
}

TEST(FeedbackMail, LinkCarriesProductVersionAndSystemPercentEncoded) {
  // Spaces become %20, line breaks %0A, the colon %3A, and the middle dot its two UTF-8 bytes
  // %C2%B7. The & between subject and body stays bare because it separates the two fields;
  // encoded, it would become part of the subject.
  EXPECT_EQ(feedback_link("help@example.test", "10.0.22631"),
            "mailto:help@example.test?subject=Tessaly%20feedback&body=%0A%0ASent%20with%3A%20"
            "Tessaly%201.5.5%20%C2%B7%20linux%2010.0.22631");

  auto host = std::make_shared<FakeHost>();
  Answer answer = call_now(host, "feedback_mail", "{}");
  EXPECT_TRUE(answer.ok);
  // Parsing first compares the link itself, whatever JSON escapes the answer uses.
  EXPECT_EQ(Json::parse(answer.json), Json(feedback_link(feedback_address(), os_version_string())));
}

TEST(FeedbackMail, SystemVersionIsTheKernelsLeadingNumbers) {
  struct Case {
    const char *release;
    const char *version;
  };
  for (const Case &c :
       {Case{"6.1.0-18-amd64", "6.1.0"}, Case{"5.15", "5.15"}, Case{"6.1.0.7", "6.1.0"},
        Case{"generic", "Unknown"}, Case{"", "Unknown"}}) {
    EXPECT_EQ(os_version_from_release(c.release), c.version) << c.release;
  }
  // This one asks the machine the test runs on, so it needs a kernel release that starts with a
  // number.
  EXPECT_NE(os_version_string(), "Unknown");
}

} // namespace
} // namespace tessaly::commands
