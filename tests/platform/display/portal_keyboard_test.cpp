// The remote-input keyboard against a stand-in for the portal on a private session bus: the
// consent asked once and its restore token kept, the chord and the key symbols of a typed text,
// a request never answered, and a session closed by the portal in the middle of a chord.
#include "src/platform/linux/portal_keyboard.h"
#include "tests/support/remote_desktop_double.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

namespace tessaly::testing {
void PrintTo(const RecordedKey &key, std::ostream *out) {
  *out << std::hex << "0x" << key.symbol << (key.pressed ? " down" : " up")
       << (key.accepted ? "" : " (refused)");
}
} // namespace tessaly::testing

namespace tessaly::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::RecordedKey;
using tessaly::testing::RemoteDesktopDouble;
using tessaly::testing::RemoteDesktopScript;

constexpr std::uint32_t kControl = 0xffe3, kShift = 0xffe1;

// The default script with one change.
template <class Change> RemoteDesktopScript script(Change change) {
  RemoteDesktopScript script;
  change(script);
  return script;
}

bool on_a_private_bus() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

std::string file_text(const std::filesystem::path &file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

PortalKeyboardOptions quick(const std::filesystem::path &token_file) {
  return {.token_file = token_file, .call_wait = 2s, .answer_wait = 300ms, .consent_wait = 300ms};
}

// Press and release of each symbol in turn, all accepted.
std::vector<RecordedKey> typed(std::initializer_list<std::uint32_t> symbols) {
  std::vector<RecordedKey> keys;
  for (const auto s : symbols) {
    keys.push_back({s, true, true});
    keys.push_back({s, false, true});
  }
  return keys;
}

TEST(PortalKeyboard, AsksConsentOnceAndKeepsTheRestoreTokenForTheNextStart) {
  if (!on_a_private_bus()) GTEST_SKIP() << "no session bus; run under on_private_bus.sh";
  tessaly::testing::TempDir dir;
  const auto token_file = dir.path() / "remote-desktop-token";
  {
    RemoteDesktopDouble portal({});
    ASSERT_TRUE(portal.ok());
    auto keyboard = open_portal_keyboard(quick(token_file));
    ASSERT_TRUE(keyboard) << keyboard.error().message;
    // A second chord reuses the session: no second consent.
    ASSERT_TRUE((*keyboard)->send_chord({}));
    ASSERT_TRUE((*keyboard)->send_chord({}));
    EXPECT_EQ(portal.sessions_made(), 1);
    keyboard->reset();
    EXPECT_EQ(portal.requests(),
              (std::vector<std::string>{"CreateSession", "SelectDevices types=1 persist_mode=2",
                                        "Start", "Close"}));
    EXPECT_EQ(file_text(token_file), "grant-1");
    EXPECT_EQ(std::filesystem::status(token_file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  {
    // The next start offers the kept grant; the one answered replaces it.
    RemoteDesktopDouble portal(script([](auto &s) { s.restore_token = "grant-2"; }));
    ASSERT_TRUE(portal.ok());
    ASSERT_TRUE(open_portal_keyboard(quick(token_file)));
    EXPECT_EQ(portal.requests().at(1),
              "SelectDevices types=1 persist_mode=2 restore_token=grant-1");
    EXPECT_EQ(file_text(token_file), "grant-2");
  }
  {
    // A declined grant is forgotten, and the failure says the user declined.
    RemoteDesktopDouble portal(script([](auto &s) { s.start_response = 1; }));
    ASSERT_TRUE(portal.ok());
    const auto keyboard = open_portal_keyboard(quick(token_file));
    ASSERT_FALSE(keyboard);
    EXPECT_EQ(keyboard.error().message, "the user declined remote input");
    EXPECT_FALSE(std::filesystem::exists(token_file));
  }
  {
    // A portal of the first version has no restore tokens: none is asked for or kept.
    RemoteDesktopDouble portal(script([](auto &s) { s.version = 1; }));
    ASSERT_TRUE(portal.ok());
    ASSERT_TRUE(open_portal_keyboard(quick(token_file)));
    EXPECT_EQ(portal.requests().at(1), "SelectDevices types=1");
    EXPECT_FALSE(std::filesystem::exists(token_file));
  }
}

TEST(PortalKeyboard, SendsThePasteChordAndTypesTextAsKeySymbols) {
  if (!on_a_private_bus()) GTEST_SKIP() << "no session bus; run under on_private_bus.sh";
  RemoteDesktopDouble portal({});
  ASSERT_TRUE(portal.ok());
  auto keyboard = open_portal_keyboard(quick({}));
  ASSERT_TRUE(keyboard) << keyboard.error().message;
  ASSERT_TRUE((*keyboard)->send_chord({.letter = ChordLetter::V, .shift = true}));
  EXPECT_EQ(portal.keys(), (std::vector<RecordedKey>{{kControl, true, true},
                                                     {kShift, true, true},
                                                     {'v', true, true},
                                                     {'v', false, true},
                                                     {kShift, false, true},
                                                     {kControl, false, true}}));
  ASSERT_TRUE((*keyboard)->type_text("Hé\r\n€"));
  auto keys = portal.keys();
  keys.erase(keys.begin(), keys.begin() + 6);
  EXPECT_EQ(keys, typed({'H', 0xe9, 0xff0d, 0x010020ac}));
}

TEST(PortalKeyboard, TextKeySymbolsCoverLineBreaksTabsAndControlCharacters) {
  EXPECT_EQ(text_key_symbols("a\nb\r\r\nc\td\x01"),
            (std::vector<std::uint32_t>{'a', 0xff0d, 'b', 0xff0d, 0xff0d, 'c', 0xff09, 'd'}));
  EXPECT_EQ(text_key_symbols("\xc2\xa0\xc3\xbf\xc4\x80"),
            (std::vector<std::uint32_t>{0xa0, 0xff, 0x01000100}));
}

TEST(PortalKeyboard, ARequestNeverAnsweredIsAbandonedAndSaysWhich) {
  if (!on_a_private_bus()) GTEST_SKIP() << "no session bus; run under on_private_bus.sh";
  struct Case {
    const char *method;
    const char *text;
    std::vector<std::string> requests;
  };
  for (const Case &c :
       {Case{"CreateSession",
             "the remote-input session request got no answer in 300 ms",
             {"CreateSession"}},
        Case{"Start",
             "the remote-input consent request got no answer in 300 ms",
             {"CreateSession", "SelectDevices types=1 persist_mode=2", "Start", "Close"}}}) {
    RemoteDesktopDouble portal(script([&](auto &s) { s.never_answers = c.method; }));
    ASSERT_TRUE(portal.ok());
    const auto keyboard = open_portal_keyboard(quick({}));
    ASSERT_FALSE(keyboard) << c.method;
    EXPECT_EQ(keyboard.error().message, c.text);
    // A session made before the silence is closed, not left open.
    EXPECT_EQ(portal.requests(), c.requests);
  }
  // No portal at all: refused at once.
  const auto keyboard = open_portal_keyboard(quick({}));
  ASSERT_FALSE(keyboard);
  EXPECT_EQ(keyboard.error().message.rfind("the remote-input session request was refused", 0), 0u)
      << keyboard.error().message;
}

TEST(PortalKeyboard, ASessionClosedMidChordReleasesTheHeldKeysAndTheNextChordAsksAgain) {
  if (!on_a_private_bus()) GTEST_SKIP() << "no session bus; run under on_private_bus.sh";
  tessaly::testing::TempDir dir;
  // The portal ends the session right after Control and V went down.
  RemoteDesktopDouble portal(script([](auto &s) { s.close_after_keys = 2; }));
  ASSERT_TRUE(portal.ok());
  auto keyboard = open_portal_keyboard(quick(dir.path() / "token"));
  ASSERT_TRUE(keyboard) << keyboard.error().message;
  const auto sent = (*keyboard)->send_chord({});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "key event not sent: the remote-input session was closed");
  // Both held keys are released, the last pressed first, before the error goes back.
  EXPECT_EQ(portal.keys(), (std::vector<RecordedKey>{{kControl, true, true},
                                                     {'v', true, true},
                                                     {'v', false, false},
                                                     {kControl, false, false}}));
  // The next chord makes a new session with the kept grant and goes through whole.
  ASSERT_TRUE((*keyboard)->send_chord({.letter = ChordLetter::C, .shift = false}));
  EXPECT_EQ(portal.sessions_made(), 2);
  EXPECT_EQ(portal.requests().at(4), "SelectDevices types=1 persist_mode=2 restore_token=grant-1");
  auto keys = portal.keys();
  keys.erase(keys.begin(), keys.begin() + 4);
  EXPECT_EQ(
      keys,
      (std::vector<RecordedKey>{
          {kControl, true, true}, {'c', true, true}, {'c', false, true}, {kControl, false, true}}));
}

} // namespace
} // namespace tessaly::platform::linux_backend
