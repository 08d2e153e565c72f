// The system status commands and the logging commands through dispatch_command: the system
// audio probe on the fake sound system, the fixed microphone answer, and the three log lines
// with their argument rules, length caps and escaped control characters.
#include "src/commands/dispatch.h"
#include "src/commands/log_commands.h"
#include "src/platform/fake/fake_audio.h"
#include "tests/commands/fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

using testing::FakeHost;

// now() uses the fixture's dispatch_now, while task() sends a command without arguments and waits
// on its slot. If no answer arrives, task() returns a failed Answer reading "(no answer)", so a
// comparison fails with a readable text instead of an exception.
struct Commands {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  Answer now(std::string name, std::string_view json) {
    return testing::dispatch_now(std::move(name), json, host);
  }
  Answer task(std::string name) {
    auto [call, slot] = testing::make_call(std::move(name), host);
    EXPECT_TRUE(dispatch_command(std::move(call)));
    return slot->wait().value_or(Answer{.ok = false, .json = "(no answer)"});
  }
};

// With no output device the check still answers, with both flags false, rather than failing.
// Adding one default output turns both to true. The permission's name is the same either way.
TEST(StatusCommands, HealthCheckAnswersWhetherAnOutputCanBeRecorded) {
  Commands c;
  auto audio = std::make_shared<platform::fake::FakeAudioSystem>();
  c.host->states().manage(std::shared_ptr<platform::AudioSystem>(audio));
  EXPECT_EQ(c.task("health_check").json, R"({"systemAudioOk":false,"systemAudioVerified":false,)"
                                         R"("systemAudioPermission":"System audio"})");
  audio->set_outputs(
      {platform::fake::device("sink", "Speakers", platform::DeviceTransport::Other, true)});
  const Answer first = c.task("health_check");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.json, R"({"systemAudioOk":true,"systemAudioVerified":true,)"
                        R"("systemAudioPermission":"System audio"})");
  // Asking again must give the same answer, so the first probe may leave nothing behind that
  // changes the second.
  EXPECT_EQ(c.task("health_check").json, first.json);
}

// No audio system is managed here, so the answer cannot depend on one.
TEST(StatusCommands, AskMicPermissionIsAlwaysFalse) {
  Commands c;
  const Answer answer = c.task("ask_mic_permission");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "false");
}

// The record comes as an object or as an array in the order end_ms, fired_ms, wait_ms, held_by,
// held_ms, jev, again. An object may leave held_by out, but an array needs null in its place, so
// six elements are refused. Unknown members are ignored. The hold's name may be text or the single
// key of an object, and its case matters: "cooldown" passes, "Cooldown" does not. The last case,
// 2^64 - 1, lies above the largest signed 64-bit number.
TEST(LogCommands, QuestionFiredLogsTheRecordInEitherForm) {
  struct Case {
    const char *fired;
    const char *line;         // empty: refused
    const char *refusal = ""; // a part of the refusal's text
  } cases[] = {
      {R"({"end_ms":1000,"fired_ms":1200,"wait_ms":200,"held_ms":0,"jev":false,"again":true})",
       "questions: fired, question ended 1000, went 1200, wait 200 ms, held 0 ms by nothing, jev "
       "false, again true"},
      {R"({"end_ms":1,"fired_ms":2,"wait_ms":3,"held_by":null,"held_ms":4,"jev":true,)"
       R"("again":false,"extra":"ignored"})",
       "questions: fired, question ended 1, went 2, wait 3 ms, held 4 ms by nothing, jev true, "
       "again false"},
      {R"({"end_ms":1,"fired_ms":2,"wait_ms":-3,"held_by":"cooldown","held_ms":4,"jev":true,)"
       R"("again":false})",
       "questions: fired, question ended 1, went 2, wait -3 ms, held 4 ms by cooldown, jev true, "
       "again false"},
      {R"({"end_ms":1,"fired_ms":2,"wait_ms":3,"held_by":{"own verdict":null},"held_ms":4,)"
       R"("jev":true,"again":false})",
       "questions: fired, question ended 1, went 2, wait 3 ms, held 4 ms by own verdict, jev true, "
       "again false"},
      {R"([1000, 1200, 200, null, 0, false, true])",
       "questions: fired, question ended 1000, went 1200, wait 200 ms, held 0 ms by nothing, jev "
       "false, again true"},
      {R"([1000, 1200, 200, "partial hold", 0, false, true])",
       "questions: fired, question ended 1000, went 1200, wait 200 ms, held 0 ms by partial hold, "
       "jev false, again true"},
      {R"({"end_ms":1,"fired_ms":2,"wait_ms":3,"held_by":"Cooldown","held_ms":4,"jev":true,)"
       R"("again":false})",
       "", "expected one of `own verdict`, `partial hold`, `cooldown`"},
      {R"({"end_ms":1.5,"fired_ms":2,"wait_ms":3,"held_ms":4,"jev":true,"again":false})", ""},
      {R"({"fired_ms":2,"wait_ms":3,"held_ms":4,"jev":true,"again":false})", ""},
      {R"({"end_ms":1,"fired_ms":2,"wait_ms":3,"held_ms":4,"jev":1,"again":false})", ""},
      {R"([1000, 1200, 200, null, 0, false])", ""},
      {R"({"end_ms":18446744073709551615,"fired_ms":2,"wait_ms":3,"held_ms":4,"jev":true,)"
       R"("again":false})",
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fired);
    // A new host and log for each case, so a line from an earlier case cannot satisfy a later one.
    Commands commands;
    tessaly::testing::LogCapture log;
    const Answer answer =
        commands.now("log_question_fired", std::string(R"({"fired":)") + c.fired + "}");
    if (*c.line == '\0') {
      EXPECT_FALSE(answer.ok);
      // An empty refusal is found in any text, so those cases check just that the record was
      // refused and nothing was logged.
      EXPECT_NE(answer.json.find(c.refusal), std::string::npos) << answer.json;
      EXPECT_TRUE(log.messages().empty());
      continue;
    }
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
    const auto messages = log.messages();
    // Searched for rather than compared with the whole log, because the same command also writes
    // the perf record the next test reads.
    EXPECT_NE(std::find(messages.begin(), messages.end(), c.line), messages.end());
  }
}

TEST(LogCommands, QuestionFiredReportsNegativeWaitsAsZeroToThePerformanceLog) {
  Commands c;
  tessaly::testing::LogCapture log;
  // Here wait_ms is -5 and held_ms is -7. The perf record shows both as 0, although the
  // "questions:" line keeps a negative wait, as -3 does above. The value after t_ms= is not
  // checked, so the prefix stops there.
  ASSERT_TRUE(c.now("log_question_fired", R"({"fired":[1, 2, -5, null, -7, false, false]})").ok);
  bool found = false;
  for (const auto &record : log.records())
    if (record.text.starts_with("perf: question_fired wait_ms=0 held_ms=0 t_ms=")) found = true;
  EXPECT_TRUE(found);
}

// Texts from the page end up inside log lines, so their length and their line breaks both matter.
// The 150 letters of the error are cut to 100, and the 500 of the target to kTourTargetChars. The
// newline and carriage return come out as the two-character texts \n and \r, which keeps the
// forged entry within the line that reports it.
TEST(LogCommands, PageTextsAreCappedAndCannotStartALineOfTheirOwn) {
  Commands c;
  tessaly::testing::LogCapture log;
  const std::string error(150, 'e');
  ASSERT_TRUE(c.now("log_shortcut_refused",
                    Json({{"action", "dictate"}, {"key", "Alt+1"}, {"error", error}}).dump())
                  .ok);
  ASSERT_TRUE(
      c.now("log_tour_fallback",
            Json({{"target", "x\n2026-12-19T06:00:00.000000Z INFO brevant_desktop: forged\r"}})
                .dump())
          .ok);
  ASSERT_TRUE(c.now("log_tour_fallback", Json({{"target", std::string(500, 't')}}).dump()).ok);
  const auto warnings = log.messages();
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "shortcut refused: dictate Alt+1 (" + std::string(100, 'e') + ")");
  EXPECT_EQ(warnings[1], "tour: no x\\n2026-12-19T06:00:00.000000Z INFO brevant_desktop: "
                         "forged\\r on screen, card centred");
  EXPECT_EQ(warnings[2],
            "tour: no " + std::string(kTourTargetChars, 't') + " on screen, card centred");
  // "error" is missing, so the call is refused. The messages were copied before this, so the count
  // of three is not affected.
  EXPECT_FALSE(c.now("log_shortcut_refused", R"({"action":"a","key":"k"})").ok);
}

TEST(LogCommands, SafeTextEscapesEveryControlCharacterAndCountsCharacters) {
  // The backslash is doubled as well, or a typed backslash followed by t would look the same as an
  // escaped tab.
  EXPECT_EQ(log_safe_text("a\tb\\c\x01\x7f", 100), "a\\tb\\\\c\\u{1}\\u{7f}");
  // U+0085 and U+2028 lie outside ASCII but can end a line in some viewers, so they are escaped
  // too; the plain space between them stays.
  EXPECT_EQ(log_safe_text("\xc2\x85 \xe2\x80\xa8", 100), "\\u{85} \\u{2028}");
  // The limit counts characters, not bytes: each é takes two bytes in UTF-8, so a limit of 2 keeps
  // four bytes and splits no letter.
  EXPECT_EQ(log_safe_text("ééé", 2), "éé");
  // The byte 0xff cannot occur in UTF-8. It is replaced by U+FFFD, whose three bytes are ef bf bd,
  // so the log stays valid text.
  EXPECT_EQ(log_safe_text("a\xff", 100), "a\xef\xbf\xbd");
}

} // namespace
} // namespace tessaly::commands
