// The paste around the user's clipboard: what is saved, written, sent and put back, with fake
// platform parts and a fake clock.
#include "tests/dictation/paste_fixture.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace tessaly::dictation {
namespace {

using namespace std::chrono_literals;
using platform::ChordLetter;
using platform::ClipboardEmpty;
using platform::ClipboardImage;
using platform::SavedClipboard;
using testing::PasteFixture;

// Runs paste_text and its neighbours over fake parts and checks what the clipboard holds, which
// chord went out and whether a restore is still pending. The usual path is copy_from_elsewhere to
// plant the user's content, paste_text to replace it and send the chord, then advance and settle
// to bring the content back. Cases that check the logged reason open a LogCapture before the paste
// and look for part of a message with has_line. The later cases cover the focus after a bar click,
// reading a selection by way of a copy, and the parsing of the restore delay.
bool has_line(const testing::LogCapture &log, std::string_view part) {
  for (const auto &m : log.messages())
    if (m.find(part) != std::string::npos) return true;
  return false;
}

TEST(Paste, SavesSendsAndPutsTheUsersTextOrPictureBackAfterTheDelay) {
  const ClipboardImage picture{.width = 2, .height = 1, .rgba = {1, 2, 3, 255, 4, 5, 6, 255}};
  for (const SavedClipboard &before :
       {SavedClipboard{std::string("mine")}, SavedClipboard{picture}}) {
    PasteFixture f;
    f.clipboard->copy_from_elsewhere(before);
    ASSERT_TRUE(paste_text(f.paster, "hello there").pasted());
    EXPECT_EQ(f.clipboard->content(), SavedClipboard{std::string("hello there")});
    // The mark goes with the dictated text only; the user's own content comes back without it.
    EXPECT_TRUE(f.clipboard->marked());
    ASSERT_EQ(f.sent().size(), 1u);
    EXPECT_EQ(f.sent()[0].letter, ChordLetter::V);
    EXPECT_FALSE(f.sent()[0].shift);

    // The default delay is 1000 ms and its end is inclusive: at 999 ms settle leaves the dictation
    // in place, and one more millisecond makes the restore due.
    f.advance(999ms);
    f.settle();
    EXPECT_EQ(f.clipboard->content(), SavedClipboard{std::string("hello there")});
    f.advance(1ms);
    f.settle();
    EXPECT_EQ(f.clipboard->content(), before);
    EXPECT_FALSE(f.clipboard->marked());
    EXPECT_FALSE(f.paster.pending_restore);
  }
}

TEST(Paste, ACopyAfterThePasteIsLeftInPlace) {
  PasteFixture f;
  testing::LogCapture log;
  f.clipboard->copy_from_elsewhere(std::string("mine"));
  ASSERT_TRUE(paste_text(f.paster, "dictated").pasted());
  // The paste left the clipboard's count at 3 and this copy makes it 4. That difference holds the
  // restore back, although at 2 s it is long due.
  f.clipboard->copy_from_elsewhere(std::string("copied later"));
  f.advance(2s);
  f.settle();
  EXPECT_EQ(f.clipboard->content(), SavedClipboard{std::string("copied later")});
  EXPECT_TRUE(has_line(log, "restore skipped (changed, count 3 then 4)"));
}

TEST(Paste, QuickPastesHandTheFirstSaveOn) {
  PasteFixture f;
  testing::LogCapture log;
  f.clipboard->copy_from_elsewhere(std::string("mine"));
  ASSERT_TRUE(paste_text(f.paster, "one").pasted());
  f.advance(300ms);
  // At 300 ms the first restore is still pending and the clipboard holds "one". Saving that would
  // later hand the user a dictation, so the second paste takes over the saved "mine" instead.
  ASSERT_TRUE(paste_text(f.paster, "two").pasted());
  EXPECT_TRUE(has_line(log, "passed to the next paste (count 3)"));
  f.advance(1s);
  f.settle();
  EXPECT_EQ(f.clipboard->content(), SavedClipboard{std::string("mine")});
}

TEST(Paste, AZeroDelayRestoresInsideThePaste) {
  PasteFixture f;
  // With no delay the content is back before paste_text returns, so no advance or settle follows
  // here.
  f.paster.restore_delay = 0ms;
  f.clipboard->copy_from_elsewhere(std::string("mine"));
  ASSERT_TRUE(paste_text(f.paster, "dictated").pasted());
  EXPECT_EQ(f.clipboard->content(), SavedClipboard{std::string("mine")});
  EXPECT_FALSE(f.paster.pending_restore);
}

TEST(Paste, TerminalsGetOneLineAndControlShiftV) {
  // The chord and the text are separate columns because they do not go together: the two terminals
  // get the joined line and the shifted chord, code gets the joined line with the plain chord, and
  // gedit gets the text untouched.
  struct Case {
    std::string exe;
    bool shift;
    std::string arrives;
  };
  const Case cases[] = {
      {"xterm", true, "ls -la cd /tmp"},
      {"gnome-terminal-server", true, "ls -la cd /tmp"},
      {"code", false, "ls -la cd /tmp"},
      {"gedit", false, "ls -la \r\n\n  cd /tmp\n"},
  };
  for (const auto &c : cases) {
    PasteFixture f;
    // Keeps the restore well away from the checks below, which need the dictated text still on the
    // clipboard.
    f.paster.restore_delay = 10s;
    f.foreground->set(7, c.exe);
    ASSERT_TRUE(paste_text(f.paster, "ls -la \r\n\n  cd /tmp\n").pasted());
    EXPECT_EQ(f.clipboard->content(), SavedClipboard{c.arrives}) << c.exe;
    ASSERT_EQ(f.sent().size(), 1u);
    EXPECT_EQ(f.sent()[0].shift, c.shift) << c.exe;
  }
}

TEST(Paste, JoinLinesForConsole) {
  // A run of white space with a line break in it becomes one space, or nothing at either end of
  // the text. So " \r\n\n  " between the two echoes shrinks to one space, while the two spaces in
  // "a  b" stay because no break is among them. A break left in the text could make a terminal run
  // a command.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"echo a \r\n\n  echo b\n", "echo a echo b"},
      {"\n\nfirst", "first"},
      {"a  b", "a  b"},
      {"line\u2028\nnext", "line next"}, // white space by Unicode, beside the break
      {"trailing \t\n\n", "trailing"},
      {"", ""},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(join_lines_for_console(in), out) << in;
}

TEST(Paste, FailedKeyEventsAreNotCountedAsPastedAndTheClipboardGoesBack) {
  PasteFixture f;
  f.clipboard->copy_from_elsewhere(std::string("mine"));
  // The failed chord must not leave the dictation behind: "mine" is back when paste_text returns,
  // with no settle and nothing pending.
  f.keys->fail_sends = true;
  EXPECT_EQ(paste_text(f.paster, "dictated").result, PasteResult::KeysFailed);
  EXPECT_EQ(f.clipboard->content(), SavedClipboard{std::string("mine")});
  EXPECT_FALSE(f.paster.pending_restore);
}

TEST(Paste, DictationIntoAPasswordFieldDoesNotStayOnTheClipboard) {
  PasteFixture f; // the clipboard held nothing of the user's
  f.focus->set_element(true, platform::PasswordState::Yes);
  ASSERT_TRUE(paste_text(f.paster, "hunter2").pasted());
  EXPECT_TRUE(f.clipboard->marked());
  f.advance(1s);
  f.settle();
  // Nothing was saved, yet the restore still runs here and empties the clipboard once the second
  // is over. The ordinary field below keeps its text after the same second.
  EXPECT_EQ(f.clipboard->content(), SavedClipboard{ClipboardEmpty{}});

  PasteFixture plain; // an ordinary field keeps the dictation when nothing was saved
  ASSERT_TRUE(paste_text(plain.paster, "hello").pasted());
  plain.advance(1s);
  plain.settle();
  EXPECT_EQ(plain.clipboard->content(), SavedClipboard{std::string("hello")});
}

TEST(Paste, ClipboardWritesAreTriedTwice) {
  PasteFixture once;
  // One failure is made up for by the second try; the two failures further down use up both.
  once.clipboard->fail_writes(1);
  EXPECT_TRUE(paste_text(once.paster, "x").pasted());

  PasteFixture twice;
  twice.clipboard->copy_from_elsewhere(std::string("mine"));
  twice.clipboard->fail_writes(2);
  const auto before = *twice.clock;
  EXPECT_EQ(paste_text(twice.paster, "x").result, PasteResult::ClipboardWriteFailed);
  // Giving up costs 50 ms of fake time in all. No chord may follow, since it would paste what the
  // clipboard still holds, here "mine".
  EXPECT_EQ(*twice.clock - before, 50ms);
  EXPECT_TRUE(twice.sent().empty());
  EXPECT_FALSE(twice.paster.pending_restore);
}

TEST(Paste, WhereTheClipboardCannotBeSetAKeyboardThatCanTypeTypesTheText) {
  // A Wayland desktop may refuse the clipboard to a program without the focus: the remote-input
  // keyboard types the text (in its terminal form) and the user's clipboard stays as it was.
  PasteFixture f;
  f.clipboard->copy_from_elsewhere(std::string("mine"));
  f.clipboard->fail_writes(2);
  f.keys->can_type = true;
  f.foreground->set(1, "xterm");
  ASSERT_TRUE(paste_text(f.paster, "ls\npwd").pasted());
  // The window in front is xterm, so the typed text is the joined line; a typed line break would
  // act as Enter between the two commands.
  EXPECT_EQ(f.keys->typed, (std::vector<std::string>{"ls pwd"}));
  EXPECT_TRUE(f.sent().empty());
  EXPECT_FALSE(f.paster.pending_restore);
  EXPECT_EQ(f.clipboard->content(), SavedClipboard{std::string("mine")});

  // Typing refused too: nothing pasted, as without a typing keyboard.
  PasteFixture refused;
  refused.clipboard->fail_writes(2);
  refused.keys->can_type = true;
  // Refuses typing as well as chords. The result still names the clipboard write, which failed
  // first, and not the keys.
  refused.keys->fail_sends = true;
  EXPECT_EQ(paste_text(refused.paster, "x").result, PasteResult::ClipboardWriteFailed);
}

// A quick second paste takes over the first one's restore: when its own write fails, typed
// or not, the user's clipboard is put back rather than left holding the first dictation.
TEST(Paste, AFailedWriteAfterAQuickPastePutsTheUsersClipboardBack) {
  for (const bool can_type : {true, false}) {
    PasteFixture f;
    f.clipboard->copy_from_elsewhere(std::string("mine"));
    ASSERT_TRUE(paste_text(f.paster, "one").pasted());
    f.advance(300ms);
    // Set only after the first paste, so both failures fall on the second paste's two tries. The
    // write that puts "mine" back comes after them and goes through.
    f.clipboard->fail_writes(2);
    f.keys->can_type = can_type;
    // Typed text counts as pasted, so the result follows can_type, while the clipboard ends up the
    // same either way.
    EXPECT_EQ(paste_text(f.paster, "two").pasted(), can_type);
    EXPECT_EQ(f.clipboard->content(), SavedClipboard{std::string("mine")}) << can_type;
    EXPECT_FALSE(f.paster.pending_restore);
  }
}

TEST(Paste, WithoutKeyInjectionNothingIsTouchedAndTheNextPasteTriesAgain) {
  PasteFixture f;
  f.clipboard->copy_from_elsewhere(std::string("mine"));
  f.keys->fail_opens = true;
  EXPECT_EQ(paste_text(f.paster, "x").result, PasteResult::NoKeyboard);
  // The keyboard is opened before the clipboard is read, so a paste that cannot send keys has
  // nothing to undo.
  EXPECT_EQ(f.clipboard->reads(), 0);
  EXPECT_EQ(f.clipboard->content(), SavedClipboard{std::string("mine")});
  f.keys->fail_opens = false;
  EXPECT_TRUE(paste_text(f.paster, "x").pasted());
  // A failed open is not remembered: the first paste's attempt and the second one's make two.
  EXPECT_EQ(f.keys->opens, 2);
}

TEST(Paste, TheChordWaitsForTheModifiersAtMostASecond) {
  PasteFixture f;
  f.keys->modifier_looks_down = 5;
  const auto before = *f.clock;
  ASSERT_TRUE(paste_text(f.paster, "x").pasted());
  // Five looks find a modifier down and each is followed by a 10 ms sleep, which gives the 50 ms.
  EXPECT_EQ(*f.clock - before, 50ms);

  PasteFixture stuck;
  stuck.keys->modifier_looks_down = 1000;
  ASSERT_TRUE(paste_text(stuck.paster, "x").pasted());
  EXPECT_EQ(stuck.sent().size(), 1u);
  // At 10 ms a look, the one-second limit allows about 100 looks, far fewer than the 1000
  // scripted. The chord goes out all the same, unlike with an ordinary key that stays down.
  EXPECT_LT(stuck.keys->modifier_looks, 110);
}

// A key held down may have the keyboard grabbed (the dictate shortcut's own grab lasts as long
// as its key): the chord waits for it (at most the modifiers' second), and is not sent into a
// grab that outlasts the wait; the paste is then not counted and the user's clipboard is back.
TEST(Paste, AHeldKeyIsWaitedForAndOneThatStaysDownGetsNoChord) {
  PasteFixture f;
  // Another key is waited for at the same pace as a modifier: five looks, 50 ms, and then the
  // chord is sent.
  f.keys->other_key_looks_down = 5;
  const auto before = *f.clock;
  ASSERT_TRUE(paste_text(f.paster, "x").pasted());
  EXPECT_EQ(*f.clock - before, 50ms);
  EXPECT_EQ(f.sent().size(), 1u);

  PasteFixture held;
  held.clipboard->copy_from_elsewhere(std::string("mine"));
  held.keys->other_key_looks_down = 1000;
  EXPECT_EQ(paste_text(held.paster, "x").result, PasteResult::KeysFailed);
  EXPECT_TRUE(held.sent().empty());
  EXPECT_EQ(held.clipboard->content(), SavedClipboard{std::string("mine")});
  EXPECT_FALSE(held.paster.pending_restore);
}

TEST(Paste, ASilentClipboardIsPastedOverWithoutARestore) {
  PasteFixture f;
  testing::LogCapture log;
  f.clipboard->copy_from_elsewhere(std::string("mine"));
  // A read that gets no answer leaves nothing to put back later. The paste goes on without a
  // pending restore, and the dictation stays on the clipboard.
  f.clipboard->stay_silent(true);
  ASSERT_TRUE(paste_text(f.paster, "dictated").pasted());
  EXPECT_FALSE(f.paster.pending_restore);
  EXPECT_TRUE(has_line(log, "pasted without restoring the old clipboard"));
  EXPECT_TRUE(has_line(log, "restore skipped"));
  EXPECT_EQ(f.clipboard->content(), SavedClipboard{std::string("dictated")});
}

TEST(Paste, UnpastedTextIsOfferedAndHiddenWhenTheFieldMayBeSecret) {
  struct Case {
    bool element;
    platform::PasswordState password;
    nlohmann::json payload;
  };
  // The payload carries the text only when the element is known and its password state is No.
  // Unknown counts as secret, and so does a missing element, even with No beside it.
  const Case cases[] = {
      {true, platform::PasswordState::No, "typed"},
      {true, platform::PasswordState::Yes, nullptr},
      {true, platform::PasswordState::Unknown, nullptr},
      {false, platform::PasswordState::No, nullptr},
  };
  for (const auto &c : cases) {
    PasteFixture f;
    // Without a keyboard the paste cannot succeed, which sends each case down the path to the
    // outlet.
    f.keys->fail_opens = true;
    f.focus->set_element(c.element, c.password);
    std::vector<nlohmann::json> payloads;
    std::vector<std::string> shown; // the real text, also when the payload hides it
    UnpastedOutlet outlet{.emit_to_bar = [&](const nlohmann::json &p) { payloads.push_back(p); },
                          .show_in_bar = [&](std::string text) { shown.push_back(text); }};
    EXPECT_FALSE(paste_or_show_unpasted(f.paster, outlet, "typed").pasted());
    // One payload goes out in each case; where the text is hidden it is a JSON null rather than no
    // call at all.
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], c.payload);
    EXPECT_EQ(shown, std::vector<std::string>{"typed"});
  }
}

TEST(BarClick, TheRememberedWindowComesBackToTheFront) {
  struct Case {
    std::optional<WindowTarget> remembered;
    bool gone;
    bool back;
    // The windows the foreground was asked to bring up. A window that is gone is still asked for
    // once, so the failure shows in the attempt; with nothing remembered the list stays empty.
    std::vector<platform::WindowId> asked;
    std::string_view line;
  };
  const Case cases[] = {
      {WindowTarget{7, "Gedit"},
       false,
       true,
       {7},
       "dictation: bar click, frontmost unknown, before it Gedit, Brevant stayed behind, restore "
       "not needed"},
      {WindowTarget{7, std::nullopt},
       true,
       false,
       {7},
       "dictation: bar click, frontmost unknown, before it unknown, Brevant stayed behind, "
       "restore failed, focus would not go back"},
      {std::nullopt,
       false,
       false,
       {},
       "dictation: bar click, frontmost unknown, before it unknown, Brevant stayed behind at the "
       "click, nothing to restore"},
  };
  for (const auto &c : cases) {
    PasteFixture f;
    testing::LogCapture log;
    if (c.gone) f.foreground->set_gone(7);
    const auto clicked_at = *f.clock;
    EXPECT_EQ(restore_focus_after_bar_click(f.paster, c.remembered), c.back);
    EXPECT_EQ(f.foreground->activated(), c.asked);
    // The fixture starts with window 1 in front, so 1 here means that the focus did not move.
    EXPECT_EQ(f.foreground->window(), c.back ? 7u : 1u);
    // The 100 ms pause is spent only when there is a window to return to, also when that return
    // then fails.
    EXPECT_EQ(*f.clock - clicked_at, c.remembered ? Duration(100ms) : Duration(0))
        << "the click settles first";
    EXPECT_EQ(log.messages(), std::vector<std::string>{std::string(c.line)});
  }
}

TEST(CopyFallback, ReadsTheSelectionOrCopiesItAndPutsTheClipboardBack) {
  PasteFixture read;
  read.focus->set_selection({platform::SelectionKind::Text, "picked"});
  auto got = read_selected_text(read.paster);
  EXPECT_EQ(got.text, std::optional<std::string>("picked"));
  EXPECT_EQ(got.how, "text");

  PasteFixture console;
  // In a terminal Ctrl+C usually interrupts the running program, so no copy chord may be sent to
  // one.
  console.foreground->set(2, "xterm");
  got = read_selected_text(console.paster);
  EXPECT_EQ(got.detail, "copy fallback: not sent (console)");
  EXPECT_TRUE(console.sent().empty());

  PasteFixture copied;
  copied.clipboard->copy_from_elsewhere(std::string("mine"));
  // Plays the application's part: it answers the copy chord by putting its selection on the
  // clipboard. Without this hook the chord goes unanswered, as in the last case below.
  copied.keys->on_send = [clipboard = copied.clipboard](platform::Chord chord) {
    if (chord.letter == ChordLetter::C) clipboard->copy_from_elsewhere(std::string("😀😀😀"));
  };
  got = read_selected_text(copied.paster);
  EXPECT_EQ(got.text, std::optional<std::string>("😀😀😀"));
  // Counts characters, not bytes: each emoji takes four bytes in UTF-8, so a byte count would give
  // 12.
  EXPECT_EQ(got.detail, "copy fallback ran, copied 3 chars");
  EXPECT_EQ(copied.clipboard->content(), SavedClipboard{std::string("mine")});

  PasteFixture nothing;
  nothing.clipboard->copy_from_elsewhere(std::string("mine"));
  got = read_selected_text(nothing.paster);
  EXPECT_EQ(got.detail, "copy fallback ran, nothing copied");
  EXPECT_EQ(nothing.clipboard->content(), SavedClipboard{std::string("mine")});
}

TEST(Paste, TheRestoreDelayIsReadAndCapped) {
  struct Case {
    const char *value;
    long long ms;
  };
  // The value has to be digits throughout, with at most a plus in front. Anything else gives the
  // default of 1000, so "1e3" is not read as 1 and " 5" not as 5. Values above 10000 are cut to
  // 10000, and a number too long for an integer is treated as too large, not as malformed.
  for (const Case c :
       {Case{nullptr, 1000}, Case{"", 1000}, Case{"abc", 1000}, Case{"-5", 1000}, Case{"+", 1000},
        Case{"1e3", 1000}, Case{" 5", 1000}, Case{"+250", 250}, Case{"0", 0}, Case{"10000", 10000},
        Case{"600000", 10000}, Case{"99999999999999999999999", 10000}})
    EXPECT_EQ(paste_restore_delay(c.value).count(), c.ms) << (c.value ? c.value : "unset");
}

} // namespace
} // namespace tessaly::dictation
