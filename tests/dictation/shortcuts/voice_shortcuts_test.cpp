// The voice and answer shortcuts over a fake registrar: the bindings in force at start, the
// all-or-nothing change, pausing, and what a press sends or emits.
#include "src/dictation/shortcuts/voice_shortcuts.h"

#include "src/platform/fake/fake_shortcuts.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace tessaly::dictation::shortcuts {
namespace {

using platform::fake::FakeRegistrar;
namespace event = dictation::dictation_event;

// The installed keys are declared last, so they are destroyed first, while the registrar and the
// channel they were given still exist.
struct Keys {
  std::shared_ptr<FakeRegistrar> registrar = std::make_shared<FakeRegistrar>();
  std::pair<Sender<DictationEvent>, Receiver<DictationEvent>> channel =
      make_channel<DictationEvent>();
  std::shared_ptr<VoiceShortcutKeys> keys;

  // The default arguments stand for a first start: nothing stored and neither flag set. No
  // hold-back condition is passed here; the test that needs one calls install_voice_shortcuts
  // itself.
  void install(std::optional<Json> stored = {}, bool defaults = false, bool polish = false) {
    keys = install_voice_shortcuts(stored, defaults, polish, channel.first, registrar);
  }
  // Takes what is queued without waiting and keeps just the kind of each event, as its index in
  // the variant. The queue is empty afterwards, so a later call sees only newer presses.
  std::vector<std::size_t> drained() {
    std::vector<std::size_t> out;
    while (auto ev = channel.second.try_recv())
      out.push_back(ev->index());
    return out;
  }
};

// The order is that of the bindings: dictate, paste last, polish, polish selection.
VoiceShortcuts shortcuts(std::string a, std::string b, std::string c, std::string d) {
  return {{std::move(a), std::move(b), std::move(c), std::move(d)}};
}

TEST(VoiceShortcuts, BindingsInForceAtStart) {
  struct Case {
    const char *name;
    std::optional<Json> stored;
    bool defaults, polish_key;
    VoiceShortcuts expected;
  };
  const VoiceShortcuts current = default_voice_shortcuts(true);
  // Has no polish or polish selection key, so those two must be filled in by the start.
  const Json earlier = {{"dictate", "Control+Shift+Space"},
                        {"pasteLast", "CommandOrControl+Shift+L"}};
  // With neither flag set, both earlier keys give way to the current defaults; with both set, the
  // stored paste key stays and only dictate is replaced. The polish flag turns a missing polish
  // key into Alt+1, as the array of two shows. One unreadable field discards the whole record: the
  // valid "A" is not kept. A stored Control+Alt+H for the selection comes back spelled with
  // CommandOrControl.
  const Case cases[] = {
      {"no setting", std::nullopt, false, false, current},
      {"earlier defaults", earlier, false, false, current},
      {"earlier defaults, flags set", earlier, true, true,
       shortcuts("CommandOrControl+Alt+Space", "CommandOrControl+Shift+L", "Alt+1",
                 "CommandOrControl+Alt+H")},
      {"unreadable", Json{{"dictate", 5}, {"pasteLast", "A"}}, false, false, current},
      {"array of two", Json::array({"Alt+Q", "Alt+W"}), false, true,
       shortcuts("Alt+Q", "Alt+W", "Alt+1", "CommandOrControl+Alt+H")},
      {"old selection keys",
       Json{{"dictate", "Alt+Q"},
            {"pasteLast", "Alt+W"},
            {"polish", "Alt+E"},
            {"polishSelection", "Control+Alt+H"}},
       false, false, shortcuts("Alt+Q", "Alt+W", "Alt+E", "CommandOrControl+Alt+H")},
  };
  for (const auto &c : cases) {
    Keys k;
    k.install(c.stored, c.defaults, c.polish_key);
    EXPECT_EQ(k.keys->bindings, c.expected) << c.name;
    EXPECT_EQ(k.registrar->registered().size(), 4u) << c.name;
  }
}

TEST(VoiceShortcuts, RecordsAreReadStrictly) {
  // The first two keys are required and the others may be absent, which is why an array of two is
  // accepted at start but one of a single key is not. Five is too many for the voice keys, while
  // the answer keys need all five.
  EXPECT_EQ(voice_shortcuts_from_json(Json{{"dictate", "A"}}).error().message,
            "missing field `pasteLast`");
  EXPECT_FALSE(voice_shortcuts_from_json(Json::array({"A"})));
  EXPECT_FALSE(voice_shortcuts_from_json(Json::array({"A", "B", "C", "D", "E"})));
  EXPECT_FALSE(voice_shortcuts_from_json(Json{{"dictate", "A"}, {"pasteLast", true}}));
  EXPECT_FALSE(answer_shortcuts_from_json(Json::array({"A", "B", "C", "D"})));
  EXPECT_TRUE(answer_shortcuts_from_json(Json::array({"A", "B", "C", "D", "E"})));
}

TEST(VoiceShortcuts, RefusedAtStartAreListedUntilChangedAway) {
  Keys k;
  // Taken before the install, so the very first registration of the polish key is refused.
  k.registrar->take("CommandOrControl+Alt+F");
  tessaly::testing::LogCapture log;
  k.install();
  EXPECT_EQ(voice_shortcuts_refused(*k.keys), std::vector<std::string>{"CommandOrControl+Alt+F"});
  EXPECT_EQ(log.messages(LogLevel::Warn),
            std::vector<std::string>{"voice: could not register CommandOrControl+Alt+F: HotKey "
                                     "already registered: CommandOrControl+Alt+F"});
  // Unchanged bindings keep it listed; a change away drops it.
  ASSERT_TRUE(set_voice_shortcuts(*k.keys, k.keys->bindings));
  // Setting the same bindings succeeds although the polish key is still taken, so a refusal from
  // the start does not block later changes.
  EXPECT_EQ(voice_shortcuts_refused(*k.keys).size(), 1u);
  auto moved = k.keys->bindings;
  moved[Binding::Polish] = "Alt+P";
  ASSERT_TRUE(set_voice_shortcuts(*k.keys, moved));
  EXPECT_TRUE(voice_shortcuts_refused(*k.keys).empty());
}

TEST(VoiceShortcuts, AChangeIsAllOrNothing) {
  Keys k;
  k.install();
  (void)k.registrar->take_log();
  // Taken after the install, so all four current keys are in force when the change fails.
  k.registrar->take("Alt+P");
  auto wanted = k.keys->bindings;
  wanted[Binding::Dictate] = "Alt+D";
  wanted[Binding::Polish] = "Alt+P";
  auto set = set_voice_shortcuts(*k.keys, wanted);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "Alt+P couldn't be used. Another app may have it. (HotKey "
                                 "already registered: Alt+P)");
  // Alt+D was registered, Alt+P refused, and Alt+D released again. No current key appears in the
  // log: they are not given up before the new ones have succeeded, so a failed change leaves no
  // moment without shortcuts.
  EXPECT_EQ(k.registrar->take_log(), (std::vector<std::string>{"+Alt+D", "-Alt+D"}));
  EXPECT_EQ(k.keys->bindings, default_voice_shortcuts(true));
  // The bindings above are only the record; this press shows that the old key itself still works.
  EXPECT_TRUE(k.registrar->press("CommandOrControl+Alt+Space", true));
}

TEST(VoiceShortcuts, PressesReachTheControllerUnlessPaused) {
  Keys k;
  k.install();
  const auto &b = k.keys->bindings;
  // Eight calls give five events: dictate reports both its down and its up, because holding has a
  // length, while the other three act on the down alone.
  for (Binding binding : kBindings) {
    k.registrar->press(b[binding], true);
    k.registrar->press(b[binding], false);
  }
  using E = DictationEvent;
  auto index = [](auto alternative) { return E(alternative).index(); };
  EXPECT_EQ(k.drained(),
            (std::vector<std::size_t>{index(event::ShortcutDown{}), index(event::ShortcutUp{}),
                                      index(event::PasteLast{}), index(event::PolishLast{}),
                                      index(event::PolishSelection{})}));

  pause_voice_shortcuts(*k.keys, true);
  // The press returns false because pausing releases the key at the registrar rather than ignoring
  // its events.
  EXPECT_FALSE(k.registrar->press(b[Binding::Dictate], true));
  // Another holder can take a key while it is released. The resume then brings back the other
  // three and warns once instead of giving up.
  k.registrar->take("CommandOrControl+Alt+H");
  tessaly::testing::LogCapture log;
  pause_voice_shortcuts(*k.keys, false);
  EXPECT_EQ(k.registrar->registered().size(), 3u);
  EXPECT_EQ(log.messages(LogLevel::Warn).size(), 1u);
}

// The editor's round: the keys paused, one changed, the keys resumed, in either order of the
// last two. The new key works at once, the resume registers only what the pause released, and
// nothing is logged as a failure.
TEST(VoiceShortcuts, AChangeDuringAPauseResumesWithoutWarnings) {
  for (const bool resume_first : {false, true}) {
    Keys k;
    k.install();
    auto wanted = k.keys->bindings;
    wanted[Binding::PasteLast] = "Alt+U";
    tessaly::testing::LogCapture log;
    pause_voice_shortcuts(*k.keys, true);
    if (resume_first) pause_voice_shortcuts(*k.keys, false);
    // If the pause is still on, this registers Alt+U at once, and the resume after it has only the
    // three unchanged keys to bring back.
    ASSERT_TRUE(set_voice_shortcuts(*k.keys, wanted));
    if (!resume_first) pause_voice_shortcuts(*k.keys, false);
    EXPECT_EQ(log.messages(LogLevel::Warn), std::vector<std::string>{}) << resume_first;
    // The old paste key, CommandOrControl+Alt+., is absent in both orders, so a resume follows the
    // bindings as changed and not those in force when the pause began.
    EXPECT_EQ(k.registrar->registered(),
              (std::vector<std::string>{"Alt+U", "CommandOrControl+Alt+F", "CommandOrControl+Alt+H",
                                        "CommandOrControl+Alt+Space"}))
        << resume_first;
    EXPECT_TRUE(k.registrar->press("Alt+U", true));
    EXPECT_EQ(k.drained(), std::vector<std::size_t>{DictationEvent(event::PasteLast{}).index()});
  }
}

// A record stored before changes were kept apart may give two actions one key: the first has
// it, the second none, and no other app is blamed. Resuming leaves the second alone; giving it
// keys of its own registers them.
TEST(VoiceShortcuts, AStoredKeyTwiceIsRegisteredOnceAndNotListedAsRefused) {
  Keys k;
  tessaly::testing::LogCapture log;
  k.install(
      Json{{"dictate", "CommandOrControl+Alt+Space"}, {"pasteLast", "CommandOrControl+Alt+Space"}});
  // Four actions but three keys: the shared one, plus the defaults for polish and polish
  // selection.
  EXPECT_EQ(k.registrar->registered().size(), 3u);
  EXPECT_TRUE(voice_shortcuts_refused(*k.keys).empty());
  EXPECT_EQ(log.messages(LogLevel::Warn),
            std::vector<std::string>{
                "voice: CommandOrControl+Alt+Space is already the shortcut to \"Dictate "
                "(hold or tap)\", so \"Paste the last dictation\" has none"});
  EXPECT_TRUE(k.registrar->press("CommandOrControl+Alt+Space", true));
  // The shared key sends the dictate event alone; one press does not also paste.
  EXPECT_EQ(k.drained(), std::vector<std::size_t>{DictationEvent(event::ShortcutDown{}).index()});

  pause_voice_shortcuts(*k.keys, true);
  pause_voice_shortcuts(*k.keys, false);
  // Still the one warning from the start: the resume does not report the duplicate again.
  EXPECT_EQ(log.messages(LogLevel::Warn).size(), 1u);
  auto fixed = k.keys->bindings;
  fixed[Binding::PasteLast] = "Alt+U";
  ASSERT_TRUE(set_voice_shortcuts(*k.keys, fixed));
  EXPECT_EQ(k.registrar->registered().size(), 4u);
}

TEST(VoiceShortcuts, KeysAreComparedAsKeys) {
  struct Case {
    const char *a, *b;
    bool same;
  };
  // The order of modifiers, letter case and aliases make no difference: Option is Alt, KeyF is F,
  // Digit1 is 1 and Period is the dot. An added modifier does, so Alt+F and Alt+Shift+F can serve
  // two actions.
  const Case cases[] = {
      {"CommandOrControl+Alt+Space", "ctrl+ALT+space", true},
      {"Control+Shift+Space", "Shift+CmdOrCtrl+Space", true},
      {"CommandOrControl+Alt+F", "Alt+Control+KeyF", true},
      {"CommandOrControl+Alt+.", "Ctrl+Option+Period", true},
      {"Alt+1", "Alt+Digit1", true},
      {"Alt+F", "Alt+Shift+F", false},
      {"Super+A", "Control+A", false}, // Command is the logo key, not Control
      {"Command+A", "Super+A", true},
      {"Alt+F", "Alt+G", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(same_keys(c.a, c.b), c.same) << c.a << " / " << c.b;
  EXPECT_EQ(keys_text("CommandOrControl+Alt+Space"), "Ctrl+Alt+Space");
}

// A key down held back takes its key up with it; one let through keeps its key up even when
// the keys are held back before it comes. Pausing and resuming keeps the rule.
TEST(VoiceShortcuts, AHeldBackPressTakesItsReleaseWithIt) {
  // Shared with the condition given to the install, so the test can change the answer between a
  // key's down and its up.
  auto allowed = std::make_shared<bool>(false);
  Keys k;
  k.keys = install_voice_shortcuts(std::nullopt, false, false, k.channel.first, k.registrar,
                                   [allowed] { return *allowed; });
  const std::string dictate = k.keys->bindings[Binding::Dictate];
  using E = DictationEvent;
  const auto down = E(event::ShortcutDown{}).index(), up = E(event::ShortcutUp{}).index();
  k.registrar->press(dictate, true);
  k.registrar->press(dictate, false);
  EXPECT_EQ(k.drained(), std::vector<std::size_t>{});

  *allowed = true;
  // The condition is true for the down and false by the time of the up, yet both arrive. Were the
  // up held back too, the controller would be left with a press that never ends.
  k.registrar->press(dictate, true);
  *allowed = false;
  k.registrar->press(dictate, false);
  EXPECT_EQ(k.drained(), (std::vector<std::size_t>{down, up}));

  // The condition is false again here, so silence after the resume shows that the keys registered
  // anew still consult it.
  pause_voice_shortcuts(*k.keys, true);
  pause_voice_shortcuts(*k.keys, false);
  k.registrar->press(dictate, true);
  k.registrar->press(dictate, false);
  EXPECT_EQ(k.drained(), std::vector<std::size_t>{});
}

TEST(AnswerShortcuts, PressesEmitTheActionAndRefusalsAreNamed) {
  auto registrar = std::make_shared<FakeRegistrar>();
  std::vector<std::string> emitted;
  auto keys = install_answer_shortcuts(
      registrar, [&](std::string_view action) { emitted.emplace_back(action); });
  // Unlike the voice shortcuts, installing registers nothing; the keys exist only once a set is
  // given.
  EXPECT_TRUE(registrar->registered().empty());

  registrar->take("F2");
  registrar->take("F4");
  // All five are tried even after a refusal, so the message names both F2 and F4. This is not
  // all-or-nothing: F3 works below although the call failed.
  auto set = set_answer_shortcuts(*keys, AnswerShortcuts{{"F1", "F2", "F3", "F4", "F5"}});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "F2, F4 couldn't be used. Another app may have it.");
  registrar->press("F3", true);
  registrar->press("F3", false);
  // One entry for a down and an up: the action is emitted on the down only. F3 is third in the
  // set, which makes it "pinAnswer".
  EXPECT_EQ(emitted, std::vector<std::string>{"pinAnswer"});

  // No set at all releases the keys that did register, and counts as success.
  ASSERT_TRUE(set_answer_shortcuts(*keys, std::nullopt));
  EXPECT_TRUE(registrar->registered().empty());
}

} // namespace
} // namespace tessaly::dictation::shortcuts
