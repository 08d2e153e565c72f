// Polishing in place on the controller rig, with the paste side's real hooks over the fake
// focus, foreground, clipboard and keyboard: the last dictation rewritten when it still stands
// before the caret, the user's typing during the polish kept, the selection polished with its
// padding and undone within 8 s, and the polish-changes card's Undo and Retry.
#include "src/dictation/base/history_write.h"
#include "src/dictation/controller/steps.h"

#include "tests/dictation/fixtures.h"
#include "tests/dictation/paste_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace tessaly::dictation {
namespace {

using namespace std::chrono_literals;
using platform::FocusedText;
using tessaly::testing::LogCapture;
using testing::ControllerRig;
namespace ev = dictation::dictation_event;

// Drives the in-place commands with the paste side's hooks over a fake desk, and records what goes
// to the cloud, the history and the card. The hooks capture `this`, so an object must stay where
// it was constructed; copying or moving it would leave them pointing at the old one.
struct InPlaceRig {
  tessaly::testing::PasteFixture desk;
  ControllerRig rig;
  std::vector<std::string> sent;      // texts handed to the cloud
  std::vector<std::uint64_t> sent_ms; // their audio lengths
  // Looked up anew on each call, so a test can put another function here after the rig is built,
  // even one that changes the field while the polish is away.
  std::function<polish::PolishOutcome(const std::string &)> cloud = [](const std::string &t) {
    return polish::PolishOutcome("Polished: " + t);
  };
  std::vector<std::pair<std::int64_t, std::string>> history_updates;
  std::vector<LastPolish> cards;
  std::vector<std::pair<std::string, bool>> offered; // texts offered in the voice bar

  InPlaceRig() {
    desk.focus->set_element(true);
    rig.adjust = [this](ControllerDeps &deps) {
      auto paster = std::make_shared<Paster>(desk.make());
      // Just the hooks copied below come from the paste side; the others keep what the rig gave
      // them, and so ordinary pastes are still found in rig.pasted.
      FinishHooks real = paste_hooks(paster, {}, {}, std::make_shared<HistoryRules>());
      FinishHooks &h = deps.finish;
      h.foreground_window = real.foreground_window;
      h.ensure_keyboard = real.ensure_keyboard;
      h.focus_may_be_password = real.focus_may_be_password;
      h.select_text_before_caret = real.select_text_before_caret;
      h.read_selected_text = real.read_selected_text;
      h.undo_by_chord = real.undo_by_chord;
      h.replace_polished_text = real.replace_polished_text;
      h.show_unpasted = [this](const std::string &t, bool shown) {
        offered.emplace_back(t, shown);
      };
      h.cloud_enabled = [] { return true; };
      h.polish_and_wait = [this](const std::string &text, std::uint64_t ms, bool,
                                 std::chrono::milliseconds wait) {
        EXPECT_EQ(wait, 10'000ms);
        // Recorded before the cloud function runs, so a text whose polish then fails still counts
        // as sent.
        sent.push_back(text);
        sent_ms.push_back(ms);
        return cloud(text);
      };
      h.update_history_text = [this](std::int64_t id, const std::string &t) {
        history_updates.emplace_back(id, t);
      };
      // A copy is kept of the card as it was shown, so later changes to the controller's last
      // polish do not alter it.
      h.show_polish_changes = [this](const LastPolish &p) { cards.push_back(p); };
    };
    rig.build();
    // Automatic polish is off, so a polish comes from the commands the tests send.
    rig.send(
        ev::SetPolish{.cloud_polish = true, .auto_polish = false, .cloud_polish_selection = true});
  }

  // The field holds `text` with the caret at its end.
  void field(const std::string &text) {
    desk.focus->set_text(FocusedText{.text = text, .caret_known = true, .caret = text.size()});
  }
  // Puts a finished dictation straight into the controller without speaking one. The window must
  // be the one in front for it to be polished: 1 fits the desk as it starts, and a test that
  // brings window 2 forward is refused.
  void last_dictation(std::string text, std::optional<std::uint64_t> window = 1) {
    rig.ctl.last_dictation = LastDictation{
        .window = window ? std::optional(WindowTarget{*window, "gedit"}) : std::nullopt,
        .history_id = 7,
        .text = std::move(text),
        .audio_ms = 1200,
        .engine = engine::Engine::Parakeet};
  }
  // Needs a state to have been shown before: back() on an empty vector is undefined.
  std::string bar() const { return rig.bars.window->states().back(); }
};

TEST(PolishInPlace, PolishLastRewritesTheDictationStillBeforeTheCaret) {
  InPlaceRig t;
  t.last_dictation("we ship friday");
  // The field holds more than the dictation; what counts is that the text before the caret ends
  // with it.
  t.field("Notes: we ship friday");
  LogCapture log;
  t.rig.send(ev::PolishLast{});
  EXPECT_EQ(t.sent, std::vector<std::string>{"we ship friday"});
  // The length comes from the remembered dictation, as nothing is spoken in this test.
  EXPECT_EQ(t.sent_ms, std::vector<std::uint64_t>{1200});
  EXPECT_EQ(t.rig.pasted, std::vector<std::string>{"Polished: we ship friday"});
  EXPECT_EQ(t.history_updates,
            (std::vector<std::pair<std::int64_t, std::string>>{{7, "Polished: we ship friday"}}));
  ASSERT_EQ(t.cards.size(), 1u);
  EXPECT_EQ(t.cards[0].heard, "we ship friday");
  EXPECT_EQ(t.cards[0].history_id, 7);
  EXPECT_FALSE(t.cards[0].selection);
  // The remembered text follows the field, so that a further command looks for what now stands
  // there.
  EXPECT_EQ(t.rig.ctl.last_dictation->text, "Polished: we ship friday");
  EXPECT_EQ(t.bar(), "pasted");
  EXPECT_EQ(log.count("dictation polish: replaced"), 1u);
}

TEST(PolishInPlace, PolishLastRefusals) {
  struct Case {
    const char *name;
    std::function<void(InPlaceRig &)> arrange;
    const char *line; // none: silent, nothing shown
    const char *state;
  };
  // Each case starts from a dictation that could be polished and spoils one condition, so the
  // refusal can be laid to that one.
  const std::vector<Case> cases{
      {"another window", [](InPlaceRig &t) { t.desk.foreground->set(2, "xterm"); },
       "dictation polish: left as is, no dictation in this app", "nothing-to-polish"},
      {"typed further", [](InPlaceRig &t) { t.field("we ship friday, ok"); },
       "dictation polish: left as is, the text before the caret is not the dictation (typed, "
       "moved or unreadable)",
       "nothing-to-polish"},
      {"cloud fails",
       [](InPlaceRig &t) {
         t.cloud = [](const std::string &) { return polish::polish_failure("timed out"); };
       },
       "dictation polish: left as is, timed out", "polish-failed"},
      {"polish off",
       [](InPlaceRig &t) {
         t.rig.send(ev::SetPolish{.cloud_polish = false, .auto_polish = false});
       },
       nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    InPlaceRig t;
    t.last_dictation("we ship friday");
    t.field("we ship friday");
    c.arrange(t);
    // Counted after the case is arranged, so that a state shown by the arranging itself is not
    // taken for an answer to the command.
    const auto states_before = t.rig.bars.window->states().size();
    LogCapture log;
    t.rig.send(ev::PolishLast{});
    EXPECT_TRUE(t.rig.pasted.empty());
    EXPECT_TRUE(t.history_updates.empty());
    EXPECT_EQ(t.rig.ctl.last_dictation->text, "we ship friday");
    if (c.line) {
      EXPECT_EQ(log.count(c.line), 1u);
      EXPECT_EQ(t.bar(), c.state);
    } else {
      // With polish off the text must not leave the machine either; in the case of a failing cloud
      // it has been sent, so this is not asked of the others.
      EXPECT_TRUE(t.sent.empty());
      EXPECT_EQ(t.rig.bars.window->states().size(), states_before);
    }
  }
}

TEST(PolishInPlace, TypingWhileThePolishIsAwayIsKeptAndThePolishOfferedOnTheCard) {
  InPlaceRig t;
  t.last_dictation("we ship friday");
  t.field("we ship friday");
  // The user goes on typing while the cloud works.
  t.cloud = [&t](const std::string &) {
    // The field matched when the command came and no longer does when the answer arrives, so the
    // text before the caret has to be checked again after the wait. A replacement made on the
    // first check alone would hit "and then".
    t.field("we ship friday and then");
    return polish::PolishOutcome("We ship Friday.");
  };
  t.rig.send(ev::PolishLast{});
  EXPECT_TRUE(t.rig.pasted.empty());
  EXPECT_TRUE(t.history_updates.empty());
  EXPECT_EQ(t.bar(), "nothing-to-polish");
  ASSERT_EQ(t.cards.size(), 1u);
  EXPECT_EQ(t.cards[0].heard, "we ship friday");
  EXPECT_EQ(t.cards[0].polished, "We ship Friday.");
  EXPECT_EQ(t.rig.ctl.last_dictation->text, "we ship friday");
}

TEST(PolishInPlace, SelectionIsPolishedWithItsPaddingAndUndoneWithinEightSeconds) {
  InPlaceRig t;
  t.desk.focus->set_selection({platform::SelectionKind::Text, "  we ship  "});
  t.rig.send(ev::PolishSelection{});
  // The white space round the selection is not sent. It is put back round the answer, so two
  // spaces on either side before the polish are two spaces after it.
  EXPECT_EQ(t.sent, std::vector<std::string>{"we ship"});
  EXPECT_EQ(t.sent_ms, std::vector<std::uint64_t>{800});
  EXPECT_EQ(t.rig.pasted, std::vector<std::string>{"  Polished: we ship  "});
  ASSERT_EQ(t.cards.size(), 1u);
  // The card keeps the selection with its padding, because the undo has to restore it exactly.
  EXPECT_EQ(t.cards[0].heard, "  we ship  ");
  EXPECT_TRUE(t.cards[0].selection);
  // A selection has no history row, so there is no id to update later.
  EXPECT_EQ(t.cards[0].history_id, std::nullopt);
  EXPECT_EQ(t.bar(), "polished-undo");

  // 8.0 s later, with the polish before the caret: the selection as it was goes back.
  t.field("x  Polished: we ship  ");
  // Exactly 8000 ms is still inside the limit. The same command serves for both: within it, with
  // an undo at hand, it undoes instead of polishing.
  t.rig.bars.advance(8000ms);
  LogCapture log;
  t.rig.send(ev::PolishSelection{});
  EXPECT_EQ(t.rig.pasted.back(), "  we ship  ");
  EXPECT_EQ(log.count("polish selection: undone, via accessibility"), 1u);
  // The undo is used up, so the next command polishes again.
  EXPECT_FALSE(t.rig.ctl.selection_undo);

  // 8.1 s after another polish: the selection is polished again instead.
  t.rig.send(ev::PolishSelection{});
  t.rig.bars.advance(8100ms);
  t.rig.send(ev::PolishSelection{});
  // The first polish, the one after the undo and the one after 8.1 s; the undo itself sent
  // nothing.
  EXPECT_EQ(t.sent.size(), 3u);
}

// Where the polish cannot be selected again, the undo falls to the application's Control+Z:
// sent only when the field, read back, still ends at the caret with the polish, and "undone"
// only when the field then reads as before. A copy since the polish changes nothing.
TEST(PolishInPlace, SelectionUndoByTheUndoChordOnlyOverTheLastChange) {
  const std::string polished = "x Polished: we ship";
  struct Case {
    const char *name;
    std::optional<FocusedText> field;       // after the polish, when the undo is pressed
    std::optional<std::string> after_chord; // what the application makes of Control+Z
    // Other text is put on the clipboard between the polish and the undo.
    bool copied_since;
    // Whether the chord goes out at all, which is not the same as success: in the last two cases
    // it is sent and the undo still fails.
    bool chord_sent;
    const char *bar;
    const char *line;
  };
  // The caret decides as much as the text. At 4 the text before it is "x Po", which does not end
  // with the polish; with " more" typed, the caret lies 5 further on and the polish is no longer
  // next to it.
  const Case cases[] = {
      {"the application undoes it", FocusedText{polished, true, polished.size()}, "x we ship",
       false, true, "undone", "polish selection: undone, via Cmd+Z"},
      {"a copy since changes nothing", FocusedText{polished, true, polished.size()}, "x we ship",
       true, true, "undone", "polish selection: undone, via Cmd+Z"},
      {"typed after the polish", FocusedText{polished + " more", true, polished.size() + 5},
       std::nullopt, false, false, "nothing-to-polish",
       "undo left as is, the text before the caret is not the polish"},
      {"the caret moved into it", FocusedText{polished, true, 4}, std::nullopt, false, false,
       "nothing-to-polish", "undo left as is, the text before the caret is not the polish"},
      {"a selection instead of a caret", FocusedText{polished, false, 0}, std::nullopt, false,
       false, "nothing-to-polish", "the field cannot be read, so the polish cannot be undone"},
      {"an unreadable field", std::nullopt, std::nullopt, false, false, "nothing-to-polish",
       "the field cannot be read, so the polish cannot be undone"},
      {"a field without undo", FocusedText{polished, true, polished.size()}, std::nullopt, false,
       true, "nothing-to-polish", "the field has no undo for Cmd+Z"},
      {"an undo of something else", FocusedText{polished, true, polished.size()}, "x Polished:",
       false, true, "nothing-to-polish", "Cmd+Z changed the field, but not back to the selection"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    InPlaceRig t;
    t.desk.focus->set_selection({platform::SelectionKind::Text, "we ship"});
    t.rig.send(ev::PolishSelection{});
    ASSERT_TRUE(t.rig.ctl.selection_undo);
    t.desk.focus->set_text(c.field);
    t.desk.focus->refuse_selecting(true); // so the undo cannot paste over the polish
    // The field changes while the chord is being sent, so the read that follows sees the result.
    // Without an after_chord the field stays as it was, which is how an application without undo
    // looks.
    t.desk.keys->on_send = [&](platform::Chord chord) {
      if (chord.letter == platform::ChordLetter::Z && c.after_chord)
        t.desk.focus->set_text(FocusedText{*c.after_chord, true, 0});
    };
    if (c.copied_since) {
      ASSERT_TRUE(t.desk.clipboard->write_marked_text("something else"));
    }
    // The polish before may have sent chords of its own, so the undo's chord must be a new one and
    // the last.
    const std::size_t chords_before = t.desk.sent().size();
    LogCapture log;
    t.rig.send(ev::PolishSelection{});
    const auto chords = t.desk.sent();
    const bool undo_sent =
        chords.size() > chords_before && chords.back().letter == platform::ChordLetter::Z;
    EXPECT_EQ(undo_sent, c.chord_sent);
    EXPECT_EQ(t.bar(), c.bar);
    EXPECT_EQ(log.count(c.line), 1u);
    // The one paste is the polish itself.
    EXPECT_TRUE(t.rig.pasted.size() == 1u) << "nothing is pasted over the field";
  }
}

TEST(PolishInPlace, SelectionRefusals) {
  struct Case {
    const char *name;
    std::string selected;
    std::function<polish::PolishOutcome(const std::string &)> cloud;
    const char *state;
    bool sent;
  };
  // An answer equal to what was sent leaves nothing to replace, so it is reported instead of
  // pasted.
  const auto echo = [](const std::string &t) { return polish::PolishOutcome(t); };
  // The variable shares its name with the namespace; before "::" the language looks past
  // variables, so polish::PolishOutcome still finds the namespace.
  const auto polish = [](const std::string &t) { return polish::PolishOutcome(t + "!"); };
  const std::vector<Case> cases{
      {"exactly the cap", std::string(8000, 'a'), polish, "polished-undo", true},
      {"one byte over", std::string(8001, 'a'), polish, "too-long", false},
      {"white space only", " \n ", polish, "nothing-selected", false},
      {"reads well already", "Fine.", echo, "already-reads-well", true},
      {"cloud off", "we ship",
       [](const std::string &) { return polish::polish_failure(polish::kCloudDisabled); },
       "cloud-off", true},
      {"failed", "we ship",
       [](const std::string &) { return polish::polish_failure(polish::kPolishFailed); },
       "polish-failed", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    InPlaceRig t;
    t.cloud = c.cloud;
    t.desk.focus->set_selection({platform::SelectionKind::Text, c.selected});
    t.rig.send(ev::PolishSelection{});
    EXPECT_EQ(t.bar(), c.state);
    // The two texts refused for their length or for being blank never reach the cloud function;
    // the failures do, because they are its answer.
    EXPECT_EQ(!t.sent.empty(), c.sent);
    // Made a std::string first, since comparing two const char pointers would compare addresses
    // and not the words.
    EXPECT_EQ(t.rig.pasted.size(), std::string(c.state) == "polished-undo" ? 1u : 0u);
  }
}

TEST(PolishInPlace, CardUndoPutsTheHeardTextBackAndRetryOfAMovedTextShowsTheCardAgain) {
  InPlaceRig t;
  t.last_dictation("we ship friday");
  t.field("we ship friday");
  t.rig.send(ev::PolishLast{});
  ASSERT_TRUE(t.rig.ctl.last_polish);

  // Retry with the polish no longer before the caret: the same card again, nothing replaced.
  t.field("something else");
  // The polish is not before the caret, so there is no place to write to; the card comes back with
  // the polish it had.
  t.rig.send(ev::ChangesRetry{});
  ASSERT_EQ(t.cards.size(), 2u);
  EXPECT_EQ(t.cards[1].polished, "Polished: we ship friday");
  EXPECT_EQ(t.rig.ctl.last_polish->polished, "Polished: we ship friday");

  // Undo with it in place: the heard text is pasted over it and the row follows.
  t.field("Polished: we ship friday");
  LogCapture log;
  t.rig.send(ev::ChangesUndo{});
  // Looked for on the desk's clipboard, as this replacement goes through the paste side and not
  // through the rig's record of pastes.
  EXPECT_EQ(t.desk.clipboard->read_text().value(), std::optional<std::string>("we ship friday"));
  EXPECT_EQ(log.count("polish changes: undone"), 1u);
  // Row 7 first took the polished text and now goes back to the heard one, so the history agrees
  // with the field.
  EXPECT_EQ(t.history_updates.back(), (std::pair<std::int64_t, std::string>{7, "we ship friday"}));
  EXPECT_EQ(t.rig.ctl.last_dictation->text, "we ship friday");
  EXPECT_FALSE(t.rig.ctl.last_polish);
  EXPECT_EQ(t.bar(), "pasted");
}

TEST(PolishInPlace, CardRetryReplacesThePolishInPlace) {
  InPlaceRig t;
  t.desk.focus->set_selection({platform::SelectionKind::Text, " we ship "});
  t.rig.send(ev::PolishSelection{});
  // The fake field does not follow a paste, so the test writes what the application would now
  // hold: "x", then the polish with its own leading and trailing space.
  t.field("x Polished: we ship ");
  t.cloud = [](const std::string &t) { return polish::PolishOutcome("Again: " + t); };
  t.rig.send(ev::ChangesRetry{});
  // The retry starts from the heard text without its padding, not from the first polish, which
  // would have come back as "Again: Polished: we ship".
  EXPECT_EQ(t.sent.back(), "we ship");
  EXPECT_EQ(t.desk.clipboard->read_text().value(), std::optional<std::string>(" Again: we ship "));
  ASSERT_EQ(t.cards.size(), 2u);
  EXPECT_EQ(t.cards[1].heard, " we ship ");
  EXPECT_EQ(t.cards[1].polished, " Again: we ship ");
  // The undo follows the retry: it must look for the text now in the field, as the first polish is
  // gone from it.
  EXPECT_EQ(t.rig.ctl.selection_undo->pasted, " Again: we ship ");
  EXPECT_EQ(t.bar(), "pasted");
}

} // namespace
} // namespace tessaly::dictation
