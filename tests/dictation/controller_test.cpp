// The dictation controller on a test clock: presses, taps and hands-free dictations, the
// microphone watch, the end of every press, the finishing up to the pasted text, cancel,
// refusals and the recovery from a failing step. No thread: each pass is driven by the test.
#include "src/dictation/controller/controller.h"
#include "tests/dictation/fixtures.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace tessaly::dictation {
namespace {

using namespace std::chrono_literals;
using testing::ControllerRig;
using testing::json;
namespace ev = dictation::dictation_event;

TEST(DictationPress, AHeldPressRecordsAndPastesItsText) {
  ControllerRig rig;
  rig.build();
  rig.send(ev::SetCues{.sounds = true, .mute_media = false});
  rig.ready();
  rig.model->say("the meeting moved.");
  rig.send(ev::ShortcutDown{});
  EXPECT_EQ(rig.events("dictation-state"), std::vector<json>{true});
  EXPECT_EQ(rig.bars.window->states().back(), "holding");
  EXPECT_EQ(rig.escape_claims, std::vector<bool>{true});
  EXPECT_EQ(rig.player->played().size(), 1u); // the start cue
  rig.send(ev::ShortcutDown{});               // key repeat: nothing more
  rig.speak(1000ms);
  rig.send(ev::ShortcutUp{});

  // «Hello,» is an unfinished sentence and «the» continues it.
  EXPECT_EQ(rig.pasted, std::vector<std::string>{" the meeting moved."});
  EXPECT_EQ(rig.bars.window->states(),
            (std::vector<std::string>{"holding", "processing", "pasted"}));
  EXPECT_EQ(rig.events("dictation-state"), (std::vector<json>{true, false}));
  EXPECT_EQ(rig.escape_claims, (std::vector<bool>{true, false}));
  EXPECT_EQ(rig.player->played().size(), 2u); // and the stop cue
  ASSERT_EQ(rig.saved.size(), 1u);
  EXPECT_EQ(rig.saved[0].app_name, "Gedit");
  EXPECT_EQ(rig.saved[0].speaking_ms, 1000u);
  EXPECT_FALSE(rig.ctl.watch.stream); // the microphone is never kept between presses
  ASSERT_TRUE(rig.ctl.last_dictation);
  EXPECT_EQ(rig.ctl.last_dictation->text, "the meeting moved.");
  EXPECT_EQ(rig.metrics_to_sink, (std::vector<std::string>{"dictation", "dictation_done"}));
}

TEST(DictationPress, ASettingSentDuringTheReleaseTailStillCounts) {
  ControllerRig rig;
  rig.build();
  rig.ready();
  rig.model->say("private words.");
  rig.send(ev::ShortcutDown{});
  rig.speak(500ms);
  rig.tail.push_back(ev::MicAudio{std::vector<std::int16_t>(2400, 100)});
  rig.tail.push_back(ev::SetHistory{.excluded_apps = {}, .on = false});
  rig.tail.push_back(ev::Escape{}); // anything else in the tail is dropped
  rig.send(ev::ShortcutUp{});
  EXPECT_EQ(rig.pasted.size(), 1u);
  EXPECT_TRUE(rig.saved.empty()); // history off stays off
  EXPECT_FALSE(rig.ctl.keep_history);
  EXPECT_EQ(rig.ctl.last_dictation->audio_ms, 550u); // the tail's block counted
}

TEST(DictationPress, ATapThenASecondPressWithin400msGoesHandsFree) {
  struct Case {
    std::chrono::milliseconds gap;
    bool hands_free;
  };
  for (const Case c : {Case{400ms, true}, Case{401ms, false}}) {
    ControllerRig rig;
    rig.build();
    rig.ready();
    rig.send(ev::ShortcutDown{});
    rig.wait(200ms);
    rig.bars.advance(49ms);
    rig.send(ev::ShortcutUp{}); // 249 ms: a tap
    ASSERT_EQ(rig.ctl.phase.kind, PhaseKind::Tapped);
    rig.bars.advance(c.gap); // no pass in between: the timer has not looked yet
    rig.send(ev::ShortcutDown{});
    EXPECT_EQ(rig.ctl.phase.kind, c.hands_free ? PhaseKind::HandsFree : PhaseKind::Held)
        << c.gap.count();
    EXPECT_EQ(rig.bars.window->states().back(), c.hands_free ? "hands-free" : "holding");
  }
}

TEST(DictationPress, AnUnansweredTapEndsAsASingleTap) {
  {
    tessaly::testing::LogCapture log;
    ControllerRig rig;
    rig.build();
    rig.ready();
    rig.send(ev::ShortcutDown{});
    rig.wait(100ms);
    rig.send(ev::ShortcutUp{});
    rig.wait(400ms);
    EXPECT_EQ(rig.ctl.phase.kind, PhaseKind::Tapped);
    rig.wait(50ms);
    EXPECT_EQ(rig.ctl.phase.kind, PhaseKind::Idle);
    EXPECT_EQ(rig.bars.window->states().back(), "hidden");
    EXPECT_TRUE(log.contains("dictation: press ended (tap, 550 ms, single tap)"));
    EXPECT_EQ(rig.events("dictation-state"), (std::vector<json>{true, false}));
    EXPECT_TRUE(rig.pasted.empty());
  }
}

// A click on the bar gives the focus back to the window the user was in: the one in front when
// the pointer came over the bar, else the dictation's own target.
TEST(DictationBar, AClickHandsBackTheWindowInFrontBeforeIt) {
  ControllerRig rig;
  rig.build();
  std::optional<WindowTarget> front;
  std::vector<std::optional<WindowTarget>> restored;
  rig.ctl.deps.finish.foreground_window = [&] { return front; };
  rig.ctl.deps.finish.restore_focus_after_bar_click =
      [&](const std::optional<WindowTarget> &remembered) { restored.push_back(remembered); };
  rig.ready();
  rig.send(ev::BarCancel{}); // nothing remembered
  front = WindowTarget{42, "Gedit"};
  rig.send(ev::BarHover{.entered = true});
  rig.send(ev::BarDictate{}); // starts, the hovered window becomes the target
  ASSERT_EQ(rig.ctl.phase.kind, PhaseKind::HandsFree);
  rig.send(ev::BarCancel{}); // only the target is left
  front = WindowTarget{43, "Firefox"};
  rig.send(ev::BarHover{.entered = true});
  rig.send(ev::BarCancel{}); // the hovered window comes first
  EXPECT_EQ(restored, (std::vector<std::optional<WindowTarget>>{
                          std::nullopt, WindowTarget{42, "Gedit"}, WindowTarget{42, "Gedit"},
                          WindowTarget{43, "Firefox"}}));
}

// The dictate command a desktop shortcut runs has one event: it starts hands-free and ends it,
// like the bar's button, but dictates into the window in front and never moves the focus. A
// held press is left alone.
TEST(DictationHandsFree, TheDictateCommandTogglesItWithoutTouchingTheFocus) {
  tessaly::testing::LogCapture log;
  ControllerRig rig;
  rig.build();
  std::vector<std::optional<WindowTarget>> restored;
  rig.ctl.deps.finish.restore_focus_after_bar_click =
      [&](const std::optional<WindowTarget> &remembered) { restored.push_back(remembered); };
  rig.ready();
  rig.model->set_fallback("toggled words.");
  rig.send(ev::ToggleHandsFree{});
  ASSERT_EQ(rig.ctl.phase.kind, PhaseKind::HandsFree);
  EXPECT_EQ(rig.bars.window->states().back(), "hands-free");
  rig.speak(1000ms);
  ASSERT_TRUE(rig.ctl.target);
  EXPECT_EQ(rig.ctl.target->window, 42u) << "the window in front at the first block";
  rig.send(ev::ToggleHandsFree{});
  EXPECT_EQ(rig.ctl.phase.kind, PhaseKind::Idle);
  EXPECT_EQ(rig.pasted.size(), 1u);
  EXPECT_TRUE(log.contains("hands-free, ")) << "press-end line";
  EXPECT_TRUE(log.contains(", second press)"));
  EXPECT_TRUE(restored.empty());

  rig.send(ev::ShortcutDown{});
  rig.send(ev::ToggleHandsFree{});
  EXPECT_EQ(rig.ctl.phase.kind, PhaseKind::Held);
  rig.speak(500ms);
  rig.send(ev::ShortcutUp{});
  EXPECT_EQ(rig.ctl.phase.kind, PhaseKind::Idle);
  EXPECT_EQ(rig.pasted.size(), 2u);
}

TEST(DictationHandsFree, StopsAfterAMinuteWithoutSpeech) {
  tessaly::testing::LogCapture log;
  ControllerRig rig;
  rig.with_vad = true;
  rig.build();
  rig.ready();
  rig.model->set_fallback("hello there.");
  rig.send(ev::BarDictate{}); // the bar's button starts hands-free at once
  ASSERT_EQ(rig.ctl.phase.kind, PhaseKind::HandsFree);
  rig.speak(1000ms);
  rig.speak(44000ms, 0);
  EXPECT_EQ(rig.bars.window->states().back(), "hands-free");
  rig.speak(1000ms, 0); // 15 s or less to the silence limit
  EXPECT_EQ(rig.bars.window->states().back(), "ending");
  rig.speak(1000ms); // speech pushes the limit away again
  EXPECT_EQ(rig.bars.window->states().back(), "hands-free");
  rig.speak(60000ms, 0);
  EXPECT_EQ(rig.ctl.phase.kind, PhaseKind::Idle);
  EXPECT_TRUE(log.contains("hands-free, ")) << "press-end line";
  EXPECT_TRUE(log.contains(", silence)"));
  EXPECT_FALSE(rig.pasted.empty());
}

// The dictate shortcut stops a hands-free dictation at its key-down and finishes it at its
// key-up: until then X11's grab holds the keyboard, so no element has the focus and a paste
// chord would go into the grab. What is heard while the key is down is not dictated; a key-up
// that never comes finishes it after 2 s.
TEST(DictationHandsFree, TheShortcutStopsItAtTheKeyDownAndFinishesItAtTheKeyUp) {
  for (const bool key_up : {true, false}) {
    SCOPED_TRACE(key_up ? "key up" : "no key up");
    tessaly::testing::LogCapture log;
    ControllerRig rig;
    rig.build();
    rig.ready();
    rig.model->set_fallback("hello there.");
    rig.send(ev::ShortcutDown{});
    rig.wait(100ms);
    rig.send(ev::ShortcutUp{}); // a tap
    rig.send(ev::ShortcutDown{});
    rig.send(ev::ShortcutUp{});
    ASSERT_EQ(rig.ctl.phase.kind, PhaseKind::HandsFree);
    rig.speak(1000ms);

    rig.send(ev::ShortcutDown{}); // the stop
    rig.send(ev::ShortcutDown{}); // key repeat
    rig.speak(500ms);
    EXPECT_TRUE(rig.pasted.empty());
    EXPECT_EQ(rig.ctl.phase.kind, PhaseKind::HandsFree);
    EXPECT_EQ(rig.bars.window->states().back(), "processing");
    if (key_up) {
      rig.wait(300ms);
      rig.send(ev::ShortcutUp{});
    } else {
      rig.wait(2000ms);
    }
    EXPECT_EQ(rig.ctl.phase.kind, PhaseKind::Idle);
    EXPECT_EQ(rig.pasted, std::vector<std::string>{" hello there."});
    EXPECT_EQ(rig.bars.window->states().back(), "pasted");
    ASSERT_EQ(rig.saved.size(), 1u);
    EXPECT_EQ(rig.saved[0].speaking_ms, 1000u);                // not the audio after the stop
    EXPECT_EQ(rig.saved[0].latency_ms, key_up ? 800u : 2000u); // from the key-down
    EXPECT_TRUE(log.contains("(hands-free, ")) << "press-end line";
    EXPECT_TRUE(log.contains(", second press)"));
    EXPECT_EQ(log.contains("was not let go"), !key_up);
    rig.send(ev::ShortcutUp{}); // a late key-up changes nothing
    EXPECT_EQ(rig.pasted.size(), 1u);
  }
}

TEST(DictationHandsFree, WithoutADetectorOnlyTheLengthLimitEndsIt) {
  tessaly::testing::LogCapture log;
  ControllerRig rig;
  rig.build();
  rig.ready();
  rig.model->set_fallback("words.");
  rig.send(ev::BarDictate{});
  rig.speak(100ms);
  rig.wait(std::chrono::minutes(29) + 40s);
  EXPECT_EQ(rig.bars.window->states().back(), "hands-free");
  rig.wait(5s); // 15 s or less to the length limit
  EXPECT_EQ(rig.ctl.phase.kind, PhaseKind::HandsFree);
  EXPECT_EQ(rig.bars.window->states().back(), "ending");
  rig.wait(15s);
  EXPECT_EQ(rig.ctl.phase.kind, PhaseKind::Idle);
  EXPECT_TRUE(log.contains(", max length)"));
}

TEST(DictationMicWatch, AMicrophoneThatSendsNothingIsReopenedOnce) {
  tessaly::testing::LogCapture log;
  ControllerRig rig;
  rig.build();
  rig.ready();
  rig.send(ev::ShortcutDown{});
  rig.wait(950ms);
  EXPECT_EQ(rig.opened_excluding.size(), 1u);
  rig.wait(50ms); // opened for this press: one second
  EXPECT_EQ(rig.opened_excluding.size(), 2u);
  EXPECT_TRUE(log.contains("dictation: no audio 1s after start, reopening the mic"));
  rig.wait(3000ms);
  EXPECT_EQ(rig.opened_excluding.size(), 2u);
}

TEST(DictationMicWatch, OnlyZerosFromABuiltInMicReopenIt) {
  tessaly::testing::LogCapture log;
  ControllerRig rig;
  rig.build();
  rig.ready();
  rig.send(ev::ShortcutDown{});
  rig.speak(1950ms, 0);
  EXPECT_EQ(rig.opened_excluding.size(), 1u);
  rig.speak(50ms, 0);
  EXPECT_EQ(rig.opened_excluding.size(), 2u);
  EXPECT_TRUE(log.contains("dictation: only exact zeros 2s after start, reopening the mic"));

  ControllerRig headset;
  headset.mic_transport = devices::mic_choice::MicTransport::Bluetooth;
  headset.build();
  headset.ready();
  headset.send(ev::ShortcutDown{});
  headset.speak(3000ms, 0);
  EXPECT_EQ(headset.opened_excluding.size(), 1u);
}

TEST(DictationMicWatch, AMicrophoneGoneMidPressIsReplacedAtMostTwice) {
  tessaly::testing::LogCapture log;
  ControllerRig rig;
  rig.build();
  rig.ready();
  rig.send(ev::ShortcutDown{});
  rig.speak(500ms);
  rig.mic_failed->store(true);
  rig.wait(50ms);
  ASSERT_EQ(rig.opened_excluding.size(), 2u);
  EXPECT_EQ(rig.opened_excluding[1], "Desk mic");
  EXPECT_TRUE(log.contains("dictation: mic Desk mic (BuiltIn) gone mid-press (stream error), "
                           "switched to Desk mic (BuiltIn)"));
  rig.mic_opens = false;
  rig.mic_failed->store(true);
  rig.wait(50ms);
  EXPECT_EQ(rig.opened_excluding.size(), 3u);
  EXPECT_TRUE(log.contains("no mic opened (try 2 of 2)"));
  rig.wait(3000ms);
  EXPECT_EQ(rig.opened_excluding.size(), 3u);
}

TEST(DictationNoSound, APressOfZerosTellsTheUserWhichMicWasSilent) {
  struct Case {
    devices::mic_choice::MicTransport transport;
    std::string message;
  };
  for (const Case &c :
       {Case{devices::mic_choice::MicTransport::BuiltIn, "No sound from Desk mic. Try again."},
        Case{devices::mic_choice::MicTransport::Bluetooth,
             "No sound from Desk mic. Try again, or turn off Use headset mic."}}) {
    ControllerRig rig;
    rig.mic_transport = c.transport;
    rig.build();
    rig.ready();
    rig.send(ev::ShortcutDown{});
    rig.speak(600ms, 0);
    rig.send(ev::ShortcutUp{});
    EXPECT_EQ(rig.bars.window->states().back(), "no-sound");
    EXPECT_EQ(rig.events("dictation-no-sound"), std::vector<json>{c.message});
    EXPECT_EQ(rig.events("dictation-state"), (std::vector<json>{true, false}));
    EXPECT_TRUE(rig.pasted.empty());
    EXPECT_TRUE(rig.model->calls().empty());
  }
}

TEST(DictationPieces, LongSpeechIsRecognisedWhileTheUserSpeaks) {
  ControllerRig rig;
  rig.build();
  rig.ready();
  rig.model->say("first piece");
  rig.model->say("and the rest.");
  rig.send(ev::ShortcutDown{});
  rig.speak(16000ms);
  ASSERT_EQ(rig.model->calls().size(), 1u); // cut at or before 15 s, while still held
  EXPECT_LE(rig.model->calls()[0], 15u * 16000);
  EXPECT_GE(rig.model->calls()[0], 13u * 16000);
  rig.send(ev::ShortcutUp{});
  EXPECT_EQ(rig.pasted, std::vector<std::string>{" first piece and the rest."});
}

TEST(DictationPieces, APieceThatFailsTwiceIsReportedLost) {
  ControllerRig rig;
  rig.build();
  rig.ready();
  rig.model->fail_next(2);
  rig.send(ev::ShortcutDown{});
  rig.speak(500ms);
  rig.send(ev::ShortcutUp{});
  EXPECT_EQ(rig.events("dictation-part-lost").size(), 1u);
  EXPECT_EQ(rig.bars.window->states().back(), "part-lost");
  EXPECT_TRUE(rig.pasted.empty());
}

TEST(DictationCancel, EscKeepsWhatWasSaidForPasteLast) {
  tessaly::testing::LogCapture log;
  ControllerRig rig;
  rig.build();
  rig.ready();
  rig.model->say("keep this");
  rig.send(ev::BarDictate{});
  rig.speak(700ms);
  rig.send(ev::Escape{});
  EXPECT_EQ(rig.bars.window->states().back(), "hidden");
  EXPECT_TRUE(rig.pasted.empty());
  EXPECT_TRUE(log.contains("(cancel, 700 ms, esc)"));
  rig.send(ev::PasteLast{});
  EXPECT_EQ(rig.pasted_again, std::vector<std::string>{"keep this"});
  EXPECT_EQ(rig.metrics_to_sink, (std::vector<std::string>{"dictation_cancel", "paste_last"}));
}

TEST(DictationRefusals, EachRefusedPressSaysWhy) {
  ControllerRig signed_out;
  signed_out.signed_in = false;
  signed_out.build();
  signed_out.ready();
  signed_out.send(ev::ShortcutDown{});
  EXPECT_EQ(signed_out.bars.window->states().back(), "sign-in");
  EXPECT_EQ(signed_out.events("dictation-needs-sign-in").size(), 1u);
  EXPECT_TRUE(signed_out.events("dictation-state").empty());

  ControllerRig no_model;
  no_model.build();
  no_model.send(ev::ShortcutDown{}); // no back-end announced yet
  EXPECT_EQ(no_model.bars.window->states().back(), "getting-ready");
  EXPECT_EQ(no_model.ctl.phase.kind, PhaseKind::Idle);

  ControllerRig blocked;
  blocked.build();
  blocked.ready();
  blocked.blocked->store(true);
  blocked.send(ev::ShortcutDown{});
  EXPECT_TRUE(blocked.bars.window->states().empty());
  EXPECT_EQ(blocked.ctl.phase.kind, PhaseKind::Idle);
}

TEST(DictationRecovery, AFailingStepEndsThePressAndTheControllerGoesOn) {
  tessaly::testing::LogCapture log;
  ControllerRig rig;
  rig.build();
  rig.ready();
  rig.model->set_fallback("words.");
  rig.on_paste = [] { throw std::runtime_error("paste broke"); };
  rig.send(ev::ShortcutDown{});
  rig.speak(500ms);
  rig.send(ev::ShortcutUp{});
  EXPECT_TRUE(log.contains("dictation: handling an event panicked, back to idle"));
  EXPECT_EQ(rig.ctl.phase.kind, PhaseKind::Idle);
  EXPECT_EQ(rig.events("dictation-state"), (std::vector<json>{true, false}));
  ASSERT_EQ(rig.reported.size(), 1u);
  EXPECT_EQ(cloud::metric_name(rig.reported[0]), "app_error");

  rig.on_paste = nullptr;
  rig.send(ev::ShortcutDown{});
  rig.speak(500ms);
  rig.send(ev::ShortcutUp{});
  EXPECT_EQ(rig.pasted, std::vector<std::string>{" words."});
  EXPECT_EQ(rig.events("dictation-state"), (std::vector<json>{true, false, true, false}));
}

TEST(DictationFinish, PrivateTargetsAreNeitherReadNorKept) {
  // Password managers and terminals by the names their processes have on this desktop.
  for (const char *exe : {"keepassxc", "1password", "bitwarden", "gnome-terminal-server", "konsole",
                          "xterm", "xfce4-terminal", "tilix", "kitty", "alacritty"}) {
    SCOPED_TRACE(exe);
    ControllerRig rig;
    rig.exe = exe;
    rig.build();
    rig.ready();
    rig.model->set_fallback("The secret.");
    rig.send(ev::ShortcutDown{});
    rig.speak(400ms);
    rig.send(ev::ShortcutUp{});
    EXPECT_EQ(rig.pasted, std::vector<std::string>{"The secret."}); // no caret read, no space
    EXPECT_TRUE(rig.saved.empty());
  }

  // Taken off the user's list, a terminal's dictations are kept; its caret is still not read.
  ControllerRig taken_off;
  taken_off.exe = "konsole";
  taken_off.build();
  taken_off.ready();
  taken_off.send(ev::SetHistory{.excluded_apps = {}, .on = true});
  taken_off.model->set_fallback("The secret.");
  taken_off.send(ev::ShortcutDown{});
  taken_off.speak(400ms);
  taken_off.send(ev::ShortcutUp{});
  EXPECT_EQ(taken_off.pasted, std::vector<std::string>{"The secret."});
  ASSERT_EQ(taken_off.saved.size(), 1u);
  EXPECT_EQ(taken_off.saved[0].app_name, "Konsole");

  ControllerRig unpasted;
  unpasted.paste_ok = false;
  unpasted.build();
  unpasted.ready();
  unpasted.model->set_fallback("Kept.");
  unpasted.send(ev::ShortcutDown{});
  unpasted.speak(400ms);
  unpasted.send(ev::ShortcutUp{});
  ASSERT_EQ(unpasted.unpasted.size(), 1u);
  EXPECT_EQ(unpasted.unpasted[0].text, "Kept.");
  EXPECT_TRUE(unpasted.saved.empty());
  // A paste that was not made is reported as a copy, never as pasted.
  ASSERT_EQ(unpasted.metrics_to_sink, std::vector<std::string>{"dictation_done"});
  EXPECT_EQ(std::get<cloud::metric::DictationDone>(unpasted.sunk[0]).result,
            cloud::DictationResult::Copied);
}

// The window where the dictation started would not come back: the text is offered instead,
// and paste-last places that text, not the one pasted before it.
TEST(DictationFinish, PasteLastAfterTheFocusWouldNotComeBackPlacesTheTextNotPasted) {
  ControllerRig rig;
  rig.build();
  rig.ready();
  rig.model->say("First one.");
  rig.send(ev::ShortcutDown{});
  rig.speak(400ms);
  rig.send(ev::ShortcutUp{});
  ASSERT_EQ(rig.pasted.size(), 1u);

  rig.focus_back = false;
  rig.model->say("Second one.");
  rig.send(ev::ShortcutDown{});
  rig.speak(400ms);
  rig.send(ev::ShortcutUp{});
  EXPECT_EQ(rig.pasted.size(), 1u);
  ASSERT_EQ(rig.unpasted.size(), 1u);
  EXPECT_EQ(rig.unpasted[0].text, "Second one.");

  rig.send(ev::PasteLast{});
  EXPECT_EQ(rig.pasted_again, std::vector<std::string>{"Second one."});
}

// The dictionary in force writes the user's spelling into what was heard, and the pasted text
// goes to the corrections learner.
TEST(DictationFinish, TheDictionaryWritesTheUsersSpellingAndTheLearnerGetsThePaste) {
  ControllerRig rig;
  std::vector<std::string> learning;
  rig.adjust = [&learning](ControllerDeps &deps) {
    deps.finish.start_correction_learner = [&learning](const std::string &text) {
      learning.push_back(text);
    };
  };
  rig.build();
  rig.ready();
  rig.send(ev::SetDictionary{{"OpenAI", "jon -> John"}});
  rig.model->say("we asked jon about open ai.");
  rig.send(ev::ShortcutDown{});
  rig.speak(1000ms);
  rig.send(ev::ShortcutUp{});
  EXPECT_EQ(rig.pasted, std::vector<std::string>{" we asked John about OpenAI."});
  // The learner is given the text without the space fitted before it; it still ends at the caret.
  EXPECT_EQ(learning, std::vector<std::string>{"we asked John about OpenAI."});
}

} // namespace
} // namespace tessaly::dictation
