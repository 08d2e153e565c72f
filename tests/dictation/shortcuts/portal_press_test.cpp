// The dictate shortcut through the desktop's shortcut portal (a stand-in on a bus daemon of the
// test's own): the voice shortcuts bound there at start, and the portal's Activated and
// Deactivated driving a held dictation and a hands-free one in the controller, so hold, tap and
// hands-free keep their rules on Wayland.
#include "src/dictation/controller/controller.h"
#include "src/dictation/shortcuts/voice_shortcuts.h"
#include "src/platform/linux/portal_shortcuts.h"
#include "tests/dictation/fixtures.h"
#include "tests/support/shortcuts_portal_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tessaly::dictation {
namespace {

using namespace std::chrono_literals;
using testing::ControllerRig;
namespace ev = dictation::dictation_event;

constexpr const char *kDictate = "CommandOrControl+Alt+Space";

struct PortalKeys {
  ::tessaly::testing::PrivateBus bus;
  ::tessaly::testing::ShortcutsPortalDouble portal{bus.address(), {}};
  std::pair<Sender<DictationEvent>, Receiver<DictationEvent>> channel =
      make_channel<DictationEvent>();
  std::shared_ptr<platform::linux_backend::PortalShortcuts> registrar;
  std::shared_ptr<shortcuts::VoiceShortcutKeys> keys;

  void install() {
    ASSERT_TRUE(portal.ok());
    auto made = platform::linux_backend::make_portal_registrar({.bus_address = bus.address()});
    ASSERT_TRUE(made) << made.error().message;
    registrar = std::move(*made);
    keys = shortcuts::install_voice_shortcuts(std::nullopt, false, false, channel.first, registrar);
  }
  std::size_t binds() const {
    const auto requests = portal.requests();
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(), [](auto &r) { return r.method == "BindShortcuts"; }));
  }
  // The event the key sent, handed to the controller as its loop would.
  void forward(ControllerRig &rig) {
    auto event = channel.second.recv_for(10s);
    ASSERT_TRUE(event) << "the portal's signal sent nothing";
    rig.send(std::move(*event));
  }
};

TEST(PortalDictation, TheVoiceShortcutsAreBoundAtStartWithTheirKeysOffered) {
  PortalKeys keys;
  keys.install();
  EXPECT_TRUE(shortcuts::voice_shortcuts_refused(*keys.keys).empty());
  std::set<std::pair<std::string, std::string>> offered;
  for (const auto &o : keys.portal.last_offered())
    offered.insert({o.id, o.preferred_trigger});
  EXPECT_EQ(offered, (std::set<std::pair<std::string, std::string>>{
                         {"CommandOrControl+Alt+Space", "CTRL+ALT+space"},
                         {"CommandOrControl+Alt+.", "CTRL+ALT+period"},
                         {"CommandOrControl+Alt+F", "CTRL+ALT+f"},
                         {"CommandOrControl+Alt+H", "CTRL+ALT+h"}}));
  // Each binding may bring up the desktop's dialog: the four are asked for in one.
  EXPECT_EQ(keys.binds(), 1u);
}

// A meeting's answer keys, a resume and a change of two keys are one binding each.
TEST(PortalDictation, EachChangeOfTheSetIsBoundInOneRequest) {
  PortalKeys keys;
  keys.install();
  ASSERT_EQ(keys.binds(), 1u);
  auto answers = shortcuts::install_answer_shortcuts(keys.registrar, [](std::string_view) {});
  ASSERT_TRUE(shortcuts::set_answer_shortcuts(
      *answers, shortcuts::AnswerShortcuts{{"F1", "F2", "F3", "F4", "F5"}}));
  EXPECT_EQ(keys.binds(), 2u);
  EXPECT_EQ(keys.portal.last_offered().size(), 9u);

  shortcuts::pause_voice_shortcuts(*keys.keys, true);
  shortcuts::pause_voice_shortcuts(*keys.keys, false);
  EXPECT_EQ(keys.binds(), 3u);

  auto changed = keys.keys->bindings;
  changed[shortcuts::Binding::Dictate] = "Alt+D";
  changed[shortcuts::Binding::Polish] = "Alt+P";
  ASSERT_TRUE(shortcuts::set_voice_shortcuts(*keys.keys, changed));
  EXPECT_EQ(keys.binds(), 4u);
  std::set<std::string> listed;
  for (const auto &b : keys.registrar->bound())
    listed.insert(b.accelerator);
  EXPECT_TRUE(listed.contains("Alt+D"));
  EXPECT_FALSE(listed.contains(kDictate)); // the old key is no longer shown
}

TEST(PortalDictation, AHeldShortcutRecordsUntilItsRelease) {
  PortalKeys keys;
  keys.install();
  ControllerRig rig;
  rig.build();
  rig.ready();
  rig.model->say("the meeting moved.");
  keys.portal.press(kDictate);
  keys.forward(rig);
  EXPECT_EQ(rig.ctl.phase.kind, PhaseKind::Held);
  rig.speak(1000ms);
  keys.portal.release(kDictate);
  keys.forward(rig);
  EXPECT_EQ(rig.pasted, std::vector<std::string>{" the meeting moved."});
  EXPECT_EQ(rig.bars.window->states(),
            (std::vector<std::string>{"holding", "processing", "pasted"}));
}

TEST(PortalDictation, ATapAndASecondPressGoHandsFree) {
  PortalKeys keys;
  keys.install();
  ControllerRig rig;
  rig.build();
  rig.ready();
  keys.portal.press(kDictate);
  keys.forward(rig);
  rig.wait(200ms);
  keys.portal.release(kDictate);
  keys.forward(rig);
  ASSERT_EQ(rig.ctl.phase.kind, PhaseKind::Tapped);
  rig.bars.advance(100ms);
  keys.portal.press(kDictate);
  keys.forward(rig);
  EXPECT_EQ(rig.ctl.phase.kind, PhaseKind::HandsFree);
  EXPECT_EQ(rig.bars.window->states().back(), "hands-free");
}

} // namespace
} // namespace tessaly::dictation
