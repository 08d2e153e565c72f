// The GlobalShortcuts portal registrar and the session detection against a portal stand-in on
// a bus daemon of the test's own: the bound set and its preferred triggers, key down and key up
// from Activated and Deactivated, keys held when a session ends, and a portal that never
// answers.
#include "src/platform/linux/desktop_session.h"
#include "src/platform/linux/portal_shortcuts.h"
#include "tests/support/log_capture.h"
#include "tests/support/shortcuts_portal_double.h"
#include "tests/support/waited_list.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tessaly::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;
using Double = testing::ShortcutsPortalDouble;
using Keys = testing::WaitedList<std::pair<std::string, bool>>;

KeyHandler recorder(Keys &keys, std::string name) {
  return [&keys, name](bool pressed) { keys.add({name, pressed}); };
}

std::size_t count(const std::vector<Double::Request> &requests, const std::string &method) {
  return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
                                                [&](const auto &r) { return r.method == method; }));
}

// A registrar on `bus` with "CommandOrControl+Alt+Space" as "d" and "Alt+1" as "p"; none when
// either could not be had.
void bind_dictate_and_polish(const PrivateBus &bus, Keys &keys,
                             std::shared_ptr<PortalShortcuts> &registrar) {
  auto made = make_portal_registrar({.bus_address = bus.address()});
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE((*made)->register_shortcut("CommandOrControl+Alt+Space", recorder(keys, "d")));
  ASSERT_TRUE((*made)->register_shortcut("Alt+1", recorder(keys, "p")));
  registrar = std::move(*made);
}

TEST(PortalShortcuts, AcceleratorsBecomeThePortalsTriggers) {
  const std::map<std::string, std::string> cases = {
      {"CommandOrControl+Alt+Space", "CTRL+ALT+space"},
      {"CommandOrControl+Alt+.", "CTRL+ALT+period"},
      {"Alt+1", "ALT+1"},
      {"Super+Shift+F5", "SHIFT+LOGO+F5"},
      {"ctrl+alt+h", "CTRL+ALT+h"},
  };
  for (const auto &[accelerator, trigger] : cases) {
    auto got = portal_trigger(accelerator);
    ASSERT_TRUE(got) << accelerator << ": " << got.error().message;
    EXPECT_EQ(*got, trigger) << accelerator;
  }
  EXPECT_FALSE(portal_trigger("Alt+Nothing"));
  EXPECT_FALSE(portal_trigger("Alt"));
}

TEST(PortalShortcuts, BindsTheWholeSetOnAFreshSessionAndKeepsThePortalsAnswer) {
  PrivateBus bus;
  Double portal(bus.address(), {.unbindable = {"Alt+2"}});
  ASSERT_TRUE(portal.ok());
  Keys keys;
  std::shared_ptr<PortalShortcuts> registrar;
  bind_dictate_and_polish(bus, keys, registrar);
  ASSERT_TRUE(registrar);

  const auto offered = portal.last_offered();
  ASSERT_EQ(offered.size(), 2u);
  std::map<std::string, std::string> triggers;
  for (const auto &o : offered)
    triggers[o.id] = o.preferred_trigger;
  EXPECT_EQ(triggers, (std::map<std::string, std::string>{
                          {"Alt+1", "ALT+1"}, {"CommandOrControl+Alt+Space", "CTRL+ALT+space"}}));
  const auto bound = registrar->bound();
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[0].accelerator, "Alt+1");
  EXPECT_EQ(bound[0].trigger, "Press ALT+1");

  // The first session and the first set's session are closed once a newer one is bound.
  const auto requests = portal.requests();
  EXPECT_EQ(count(requests, "CreateSession"), 3u);
  EXPECT_EQ(count(requests, "BindShortcuts"), 2u);
  EXPECT_EQ(count(requests, "Close"), 2u);

  // Refusals: taken by us already, not bound by the desktop, not an accelerator (no request).
  auto again = registrar->register_shortcut("Alt+1", recorder(keys, "x"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "HotKey already registered: Alt+1");
  auto left_out = registrar->register_shortcut("Alt+2", recorder(keys, "x"));
  ASSERT_FALSE(left_out);
  EXPECT_NE(left_out.error().message.find("did not bind"), std::string::npos);
  EXPECT_EQ(registrar->bound().size(), 2u); // the set before it stays in force
  const auto before = portal.requests().size();
  EXPECT_FALSE(registrar->register_shortcut("Alt+", recorder(keys, "x")));
  EXPECT_EQ(portal.requests().size(), before);
}

// Several keys at once are one session and one BindShortcuts over the set in force and the new
// keys; each key that cannot be had is refused on its own.
TEST(PortalShortcuts, ABatchIsBoundInOneRequestAndRefusesOnlyItsOwnKeys) {
  PrivateBus bus;
  Double portal(bus.address(), {.unbindable = {"Alt+2"}});
  ASSERT_TRUE(portal.ok());
  Keys keys;
  std::shared_ptr<PortalShortcuts> registrar;
  bind_dictate_and_polish(bus, keys, registrar);
  ASSERT_TRUE(registrar);
  const auto before = portal.requests();

  std::vector<std::pair<std::string, KeyHandler>> batch;
  for (const char *accelerator : {"Alt+3", "Alt+2", "Alt+1", "Alt+", "Alt+4", "Alt+3"})
    batch.emplace_back(accelerator, recorder(keys, accelerator));
  const auto got = registrar->register_shortcuts(std::move(batch));
  ASSERT_EQ(got.size(), 6u);
  EXPECT_TRUE(got[0]);
  ASSERT_FALSE(got[1]);
  EXPECT_EQ(got[1].error().message,
            "Unable to register hotkey: Alt+2 (the desktop did not bind it)");
  ASSERT_FALSE(got[2]);
  EXPECT_EQ(got[2].error().message, "HotKey already registered: Alt+1");
  EXPECT_FALSE(got[3]);
  EXPECT_TRUE(got[4]);
  ASSERT_FALSE(got[5]);
  EXPECT_EQ(got[5].error().message, "HotKey already registered: Alt+3");

  const auto after = portal.requests();
  EXPECT_EQ(count(after, "CreateSession") - count(before, "CreateSession"), 1u);
  EXPECT_EQ(count(after, "BindShortcuts") - count(before, "BindShortcuts"), 1u);
  std::set<std::string> offered, listed;
  for (const auto &o : portal.last_offered())
    offered.insert(o.id);
  EXPECT_EQ(offered, (std::set<std::string>{"Alt+1", "Alt+2", "Alt+3", "Alt+4",
                                            "CommandOrControl+Alt+Space"}));
  for (const auto &b : registrar->bound())
    listed.insert(b.accelerator);
  EXPECT_EQ(listed,
            (std::set<std::string>{"Alt+1", "Alt+3", "Alt+4", "CommandOrControl+Alt+Space"}));

  // The keys of the set before and the new ones all answer on the new session.
  portal.press("Alt+1");
  portal.press("Alt+4");
  ASSERT_TRUE(keys.wait_for(2));
  using K = std::pair<std::string, bool>;
  EXPECT_EQ(keys.all(), (std::vector<K>{{"p", true}, {"Alt+4", true}}));
}

TEST(PortalShortcuts, ActivatedAndDeactivatedAreKeyDownAndKeyUp) {
  PrivateBus bus;
  Double portal(bus.address(), {});
  ASSERT_TRUE(portal.ok());
  Keys keys;
  std::shared_ptr<PortalShortcuts> registrar;
  bind_dictate_and_polish(bus, keys, registrar);
  ASSERT_TRUE(registrar);

  portal.release("Alt+1"); // a key up with no key down before it: nothing
  portal.press("CommandOrControl+Alt+Space");
  portal.press("Alt+1");
  portal.release("Alt+1");
  portal.release("CommandOrControl+Alt+Space");
  portal.press("Alt+9"); // not ours
  // The signals so far are handled before the key is let go of here.
  ASSERT_TRUE(keys.wait_for(4));
  registrar->unregister_shortcut("Alt+1");
  // Nor is it listed as bound any more.
  const auto bound = registrar->bound();
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].accelerator, "CommandOrControl+Alt+Space");
  portal.press("Alt+1"); // no longer ours
  portal.press("CommandOrControl+Alt+Space");
  ASSERT_TRUE(keys.wait_for(5));
  portal.release("CommandOrControl+Alt+Space");
  ASSERT_TRUE(keys.wait_for(6));
  using K = std::pair<std::string, bool>;
  EXPECT_EQ(keys.all(),
            (std::vector<K>{
                {"d", true}, {"p", true}, {"p", false}, {"d", false}, {"d", true}, {"d", false}}));
}

TEST(PortalShortcuts, AKeyHeldWhenItsSessionEndsIsReleased) {
  struct Case {
    const char *name;
    std::function<void(Double &, std::shared_ptr<PortalShortcuts> &)> end;
  };
  const Case cases[] = {
      {"the desktop closes the session", [](Double &portal, auto &) { portal.close_session(); }},
      {"a newer set replaces the session",
       [](Double &, auto &registrar) {
         ASSERT_TRUE(registrar->register_shortcut("Alt+1", [](bool) {}));
       }},
      {"the registrar goes away", [](Double &, auto &registrar) { registrar.reset(); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PrivateBus bus;
    Double portal(bus.address(), {});
    ASSERT_TRUE(portal.ok());
    Keys keys; // outlives the registrar, whose end may still release a key
    auto made = make_portal_registrar({.bus_address = bus.address()});
    ASSERT_TRUE(made) << made.error().message;
    std::shared_ptr<PortalShortcuts> registrar = std::move(*made);
    ASSERT_TRUE(registrar->register_shortcut("CommandOrControl+Alt+Space", recorder(keys, "d")));
    portal.press("CommandOrControl+Alt+Space");
    ASSERT_TRUE(keys.wait_for(1));
    c.end(portal, registrar);
    ASSERT_TRUE(keys.wait_for(2));
    EXPECT_EQ(keys.all().back(), (std::pair<std::string, bool>{"d", false}));
  }
}

TEST(PortalShortcuts, APortalThatNeverAnswersIsGivenUpAfterTheBound) {
  testing::LogCapture log;
  {
    // No session at all: the setup falls back to the X11 grabs.
    PrivateBus bus;
    Double portal(bus.address(), {.create = Double::Reply::Never});
    ASSERT_TRUE(portal.ok());
    auto registrar = make_portal_registrar({.bus_address = bus.address(), .call_wait = 200ms});
    ASSERT_FALSE(registrar);
    EXPECT_NE(registrar.error().message.find("did not answer in 200 ms"), std::string::npos)
        << registrar.error().message;
  }
  {
    // A session but no answer to the binding: this one and every later one are refused, and
    // the later ones ask nothing.
    PrivateBus bus;
    Double portal(bus.address(), {.bind = Double::Reply::Never});
    ASSERT_TRUE(portal.ok());
    auto registrar = make_portal_registrar({.bus_address = bus.address(), .answer_wait = 200ms});
    ASSERT_TRUE(registrar) << registrar.error().message;
    auto first = (*registrar)->register_shortcut("Alt+1", [](bool) {});
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().message.find("did not answer"), std::string::npos);
    const auto asked = portal.requests().size();
    EXPECT_FALSE((*registrar)->register_shortcut("Alt+2", [](bool) {}));
    EXPECT_EQ(portal.requests().size(), asked);
  }
  {
    // The user cancels the portal's dialog: refused, and the next one is asked again.
    PrivateBus bus;
    Double portal(bus.address(), {.bind = Double::Reply::Cancel});
    ASSERT_TRUE(portal.ok());
    auto registrar = make_portal_registrar({.bus_address = bus.address()});
    ASSERT_TRUE(registrar) << registrar.error().message;
    auto refused = (*registrar)->register_shortcut("Alt+1", [](bool) {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("cancelled"), std::string::npos);
    EXPECT_FALSE((*registrar)->register_shortcut("Alt+2", [](bool) {}));
    EXPECT_EQ(count(portal.requests(), "BindShortcuts"), 2u);
  }
  EXPECT_TRUE(log.contains("shortcuts: the desktop's shortcut service did not answer"));
}

TEST(DesktopSession, TheKindComesFromTheSessionTypeThenTheDisplays) {
  struct Case {
    std::map<std::string, std::string> env;
    SessionKind kind;
  };
  const Case cases[] = {
      {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, SessionKind::Wayland},
      {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, SessionKind::X11},
      {{{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-0"}}, SessionKind::Wayland},
      {{{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":1"}}, SessionKind::X11},
      {{}, SessionKind::None},
  };
  for (const auto &c : cases) {
    const auto kind = session_kind([&](const char *name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(kind, c.kind) << session_kind_name(c.kind);
  }
}

TEST(DesktopSession, ThePortalsThatAnswerChooseTheShortcutsAndTheSettingsLine) {
  PrivateBus bus;
  {
    const auto none = probe_portals(bus.address(), 500ms);
    EXPECT_FALSE(none.global_shortcuts);
    EXPECT_FALSE(none.problem.empty());
    const DesktopSession session{SessionKind::Wayland, none};
    EXPECT_EQ(shortcut_backend(session), ShortcutBackend::None);
    EXPECT_NE(shortcuts_status_text(session).find("\"tessaly --dictate\""), std::string::npos);
  }
  Double portal(bus.address(), {});
  ASSERT_TRUE(portal.ok());
  const auto found = probe_portals(bus.address(), 2s);
  EXPECT_EQ(found.global_shortcuts, 1u);
  EXPECT_FALSE(found.remote_desktop);
  const DesktopSession session{SessionKind::Wayland, found};
  EXPECT_EQ(shortcut_backend(session), ShortcutBackend::Portal);
  EXPECT_EQ(shortcuts_status_text(session), "Shortcuts: through the desktop's shortcut service");
  // An X11 session keeps its key grabs whatever the bus offers.
  EXPECT_EQ(shortcut_backend({SessionKind::X11, found}), ShortcutBackend::X11Grabs);
}

// The paste's line follows the remote-input service: in use, refused (and why), or missing,
// where the user is told the text waits in the voice bar.
TEST(DesktopSession, ThePasteLineSaysWhetherTheRemoteInputServiceServes) {
  PortalVersions remote;
  remote.remote_desktop = 2;
  struct Case {
    DesktopSession session;
    std::string problem;
    PasteBackend backend;
    std::string line;
  };
  const Case cases[] = {
      {{SessionKind::Wayland, remote},
       "",
       PasteBackend::Portal,
       "Paste: through the desktop's remote-input service"},
      {{SessionKind::Wayland, remote},
       "the user declined",
       PasteBackend::Portal,
       "Paste: the desktop's remote-input service could not be used (the user declined). "
       "Dictated text stays in the voice bar: copy it from there and paste it yourself. Restart "
       "Tessaly to be asked again."},
      {{SessionKind::Wayland, {}},
       "",
       PasteBackend::None,
       "Paste: this desktop offers no remote-input service to programs. Dictated text stays in "
       "the voice bar: copy it from there and paste it yourself."},
      {{SessionKind::X11, remote}, "", PasteBackend::XTest, "Paste: through the X11 keyboard"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(paste_backend(c.session), c.backend) << c.line;
    EXPECT_EQ(paste_status_text(c.session, c.problem), c.line);
  }
}

} // namespace
} // namespace tessaly::platform::linux_backend
