// The settings file at start: readability, the first-launch default, the Cloud switch and every
// key's value or default, from small fixture files; and the store's automatic save.
#include "src/app/settings.h"
#include "src/common/log.h"
#include "src/store/history/history.h"
#include "tests/store/notes/store_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tessaly::app {
namespace {

using store::testing::ok;
using store::testing::value;
using tessaly::testing::read_file;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;

// Keeps only the messages of records at Warn level or above, so a case can compare the whole list
// with the one warning it expects; a line at a lower level never disturbs that comparison.
class CapturedWarnings : public LogSink {
public:
  void write(const LogRecord &r) override {
    // Held while the list grows, so records logged from several threads cannot corrupt the vector.
    std::lock_guard lock(mutex);
    if (r.level >= LogLevel::Warn) lines.emplace_back(r.message);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// What one start produced, for the test to compare. The initial values are those of a start that
// opened no store: store stays null when SettingsStore::open refuses the file.
struct Startup {
  bool unreadable = false;
  bool cloud = false;
  std::shared_ptr<SettingsStore> store;
  std::vector<std::string> warnings;
};

// What setup does with the file, in its order: the check, the store, the first-launch default
// and the Cloud switch.
Startup start_with(const TempDir &dir) {
  auto sink = std::make_shared<CapturedWarnings>();
  // Installed before the readability check, so a warning from any of the steps below lands in the
  // list. The replaced sink is kept to be put back at the end.
  auto previous = set_log_sink(sink);
  Startup s;
  // Worked out once, before the store is opened; both later steps receive this same answer
  // together with the store pointer.
  s.unreadable = settings_unreadable(dir.path());
  // A refused file is an expected outcome here, not a test failure: the store stays null and the
  // next two calls are given a null pointer.
  if (auto opened = SettingsStore::open(dir / "settings.json")) s.store = *opened;
  apply_first_launch_default(s.unreadable, s.store.get());
  s.cloud = decide_cloud_switch(s.unreadable, s.store.get());
  // The earlier sink goes back before the list is copied, so whatever the test logs afterwards
  // goes there.
  set_log_sink(previous);
  s.warnings = sink->lines;
  return s;
}

TEST(SettingsFile, ReadabilityFirstLaunchAndCloudSwitch) {
  // Matched in full below, so a change of wording in the application has to be made here too.
  const std::string warning = "cloud: settings.json unreadable, Cloud starts disabled";
  // One row is a file's content and what a start makes of it. In these rows unreadable and
  // store_opens are always opposites: a file is either unreadable or opened. The appearance is
  // written only for a missing file or an empty object, the two forms of a first launch. A switch
  // of the wrong type does not count as set: {"cloudEnabled": "no", "cloudCleanup": false} falls
  // through to the legacy key and ends off.
  struct Case {
    const char *name;
    std::optional<std::string> content; // nullopt: no file
    bool unreadable;
    bool cloud;
    bool store_opens;
    bool appearance_written;
  } cases[] = {
      {"missing", std::nullopt, false, true, true, true},
      {"empty object", "  {}\n", false, true, true, true},
      {"empty", "", true, false, false, false},
      {"blank", " \n\t", true, false, false, false},
      {"array", "[]", true, false, false, false},
      {"malformed", "{\"cloudEnabled\": tru", true, false, false, false},
      {"trailing text", "{} x", true, false, false, false},
      {"duplicate member", R"({"cloudEnabled": true, "cloudEnabled": false})", true, false, false,
       false},
      {"cloud off", R"({"cloudEnabled": false})", false, false, true, false},
      {"legacy off", R"({"cloudCleanup": false})", false, false, true, false},
      {"switch wins over legacy", R"({"cloudEnabled": true, "cloudCleanup": false})", false, true,
       true, false},
      {"switch of another type", R"({"cloudEnabled": "no", "cloudCleanup": false})", false, false,
       true, false},
      // Copying so deep a value would overflow the stack at every start.
      {"nested too deep",
       R"({"voiceShortcuts": )" + std::string(200'000, '[') + std::string(200'000, ']') + "}", true,
       false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, otherwise the file written by one row would be the starting
    // content of the next.
    TempDir dir;
    // No content means no file at all, which is a first launch. An empty string does create a
    // file, and that one counts as unreadable.
    if (c.content) write_file(dir / "settings.json", *c.content);
    const Startup s = start_with(dir);
    EXPECT_EQ(s.unreadable, c.unreadable);
    EXPECT_EQ(s.cloud, c.cloud);
    EXPECT_EQ(s.store != nullptr, c.store_opens);
    // Compares the complete list: an unreadable file must give this warning exactly once, with no
    // other line at Warn or above.
    EXPECT_EQ(s.warnings == std::vector<std::string>{warning}, c.unreadable);
    // Content is present in each row that gets here, because the one row without a file does open
    // a store; that makes the dereference below valid.
    if (!c.store_opens) {
      // A file the store refused is never written over.
      EXPECT_EQ(read_file(dir / "settings.json"), *c.content);
      continue;
    }
    // The store is still held by s at this point, so what the steps changed must be on disk
    // already, without waiting for the store to close.
    const Json saved = Json::parse(read_file(dir / "settings.json"));
    EXPECT_EQ(saved.contains("appearance"), c.appearance_written);
    // A switch that ends off is saved under the current key, even if only the legacy one said so:
    // {"cloudCleanup": false} comes back with "cloudEnabled": false added.
    if (!c.cloud) {
      EXPECT_EQ(saved.at("cloudEnabled"), false);
    } else if (c.content) {
      // With the switch on nothing is written: a legacy key stays as it was.
      EXPECT_EQ(saved.contains("cloudEnabled"), Json::parse(*c.content).contains("cloudEnabled"));
    }
  }
}

// Several values are the opposite of their default, such as showInDock false and historyDays 30
// instead of 14, so a reader that skipped the key would be noticed.
TEST(SettingsFile, EveryKeySet) {
  TempDir dir;
  // The styles come in two forms on purpose: a plain name, and for workChat an object whose single
  // member is the name with a null value. Both must read as the same kind of style.
  write_file(dir / "settings.json", R"({
    "appearance": "dark", "showInDock": false,
    "snippets": [{"trigger": "sig", "text": "Best, Ana"}],
    "cloudPolish": true, "autoPolish": true, "cloudPolishSelection": false,
    "cloudEnabled": true,
    "dictationStyle": {"messages": "casual", "workChat": {"formal": null},
                       "email": "veryCasual", "other": "formal"},
    "headsetMic": true, "dictationBuiltInMic": true, "microphone": "USB Mic",
    "dictationSounds": true, "muteMediaWhileDictating": true,
    "historyDays": 30, "dictationHistory": true, "historyExcludedApps": ["kitty"],
    "voiceShortcuts": {"dictate": "Alt+D"}, "windowsDefaults": true, "windowsPolishKey": true,
    "keepAudio": true, "showBarAlways": false, "hideTrayIcon": true})");
  auto store = SettingsStore::open(dir / "settings.json");
  ASSERT_TRUE(store) << store.error().message;
  const StartupSettings s = read_startup_settings(store->get());
  EXPECT_EQ(s.appearance, Appearance::Dark);
  EXPECT_FALSE(s.show_in_dock);
  ASSERT_TRUE(s.snippets);
  ASSERT_EQ(s.snippets->size(), 1u);
  EXPECT_EQ((*s.snippets)[0].trigger, "sig");
  EXPECT_EQ((*s.snippets)[0].text, "Best, Ana");
  EXPECT_TRUE(s.polish.cloud_polish && s.polish.auto_polish);
  EXPECT_FALSE(s.polish.cloud_polish_selection);
  ASSERT_TRUE(s.dictation_style);
  // The positions are messages, workChat, email and other, in that order, whatever order the file
  // uses.
  EXPECT_EQ(*s.dictation_style,
            (DictationStyles{DictationStyle::Casual, DictationStyle::Formal,
                             DictationStyle::VeryCasual, DictationStyle::Formal}));
  EXPECT_TRUE(s.mics.headset_mic && s.mics.builtin_mic);
  EXPECT_EQ(s.mics.microphone, "USB Mic");
  EXPECT_TRUE(s.cues.dictation_sounds && s.cues.mute_media);
  EXPECT_EQ(s.history.days, 30);
  EXPECT_TRUE(s.history.on);
  EXPECT_EQ(s.history.excluded_apps, std::vector<std::string>{"kitty"});
  // The shortcuts are passed on as the JSON object from the file, not turned into a type of their
  // own.
  EXPECT_EQ(s.voice_shortcuts, Json({{"dictate", "Alt+D"}}));
  EXPECT_TRUE(s.windows_defaults && s.windows_polish_key && s.keep_audio && s.hide_tray_icon);
  EXPECT_FALSE(s.show_bar_always);
  EXPECT_TRUE(decide_cloud_switch(false, store->get()));
}

// A null store and a store full of wrongly typed values must give the same settings. A bad value
// costs only its own key, but the list ["a", 1] is dropped whole for its one wrong element, so the
// default programs apply instead of just "a".
TEST(SettingsFile, DefaultsWithoutAStoreOrWithWrongTypes) {
  for (const char *content : {"", R"({"appearance": 3, "showInDock": "no", "snippets": {},
      "cloudPolishSelection": 1, "dictationStyle": 5, "microphone": 7, "historyDays": "14",
      "historyExcludedApps": ["a", 1], "keepAudio": "yes", "showBarAlways": "yes"})"}) {
    SCOPED_TRACE(content);
    TempDir dir;
    std::shared_ptr<SettingsStore> store;
    // The empty string stands for having no store: nothing is written and the reader gets a null
    // pointer.
    if (*content) {
      write_file(dir / "settings.json", content);
      // Opening must succeed, since the content is a valid JSON object and only its values have
      // the wrong types.
      store = *SettingsStore::open(dir / "settings.json");
    }
    const StartupSettings s = read_startup_settings(store.get());
    EXPECT_EQ(s.appearance, Appearance::System);
    EXPECT_TRUE(s.show_in_dock);
    EXPECT_FALSE(s.snippets);
    EXPECT_FALSE(s.polish.cloud_polish || s.polish.auto_polish);
    EXPECT_TRUE(s.polish.cloud_polish_selection);
    EXPECT_FALSE(s.dictation_style);
    EXPECT_FALSE(s.mics.headset_mic || s.mics.builtin_mic || s.mics.microphone);
    EXPECT_EQ(s.history.days, 14);
    EXPECT_TRUE(s.history.on);
    // The 31 given rows, then the Linux programs of the same kinds.
    ASSERT_EQ(s.history.excluded_apps.size(), store::history::default_excluded_apps().size());
    EXPECT_EQ(s.history.excluded_apps.front(), "com.1password.1password");
    // Indexes count from 0, so 30 is the last of the 31 given rows and 31 the first Linux program.
    EXPECT_EQ(s.history.excluded_apps[30], "conemu");
    EXPECT_EQ(s.history.excluded_apps[31], "gnome-terminal-server");
    EXPECT_FALSE(s.keep_audio || s.windows_defaults || s.windows_polish_key || s.hide_tray_icon);
    EXPECT_TRUE(s.show_bar_always);
  }
}

// Zero days turns the history off even when the switch says true. A fraction, or a number too
// large for 64 bits such as 99999999999999999999, falls back to 14 days. A switch that is not a
// boolean counts as on.
TEST(SettingsFile, HistoryDaysAndSwitch) {
  struct Case {
    const char *content;
    std::int64_t days;
    bool on;
  } cases[] = {
      {R"({"historyDays": 0, "dictationHistory": true})", 0, false},
      {R"({"historyDays": 7.5})", 14, true},
      {R"({"historyDays": 99999999999999999999})", 14, true},
      {R"({"historyDays": 7, "dictationHistory": false})", 7, false},
      {R"({"historyDays": 7, "dictationHistory": "off"})", 7, true},
      // A negative count is "keep everything": kept as it stands, history on.
      {R"({"historyDays": -3})", -3, true},
      {R"({"historyDays": -1, "dictationHistory": false})", -1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    write_file(dir / "settings.json", c.content);
    auto store = *SettingsStore::open(dir / "settings.json");
    const HistorySettings h = read_history_settings(store.get());
    EXPECT_EQ(h.days, c.days);
    EXPECT_EQ(h.on, c.on);
  }
}

// "Keep everything" picked on the Settings page survives the purge of the next start.
TEST(SettingsFile, KeepEverythingSurvivesTheNextStartsPurge) {
  TempDir dir;
  write_file(dir / "settings.json", R"({"historyDays": -1})");
  auto store = *SettingsStore::open(dir / "settings.json");
  // The number of days is shared by the whole process, not kept in the History object, so it has
  // to be set before the purge and put back after it.
  store::history::set_history_days(read_history_settings(store.get()).days);
  store::history::History history(
      ok(store::history::open_history_db((dir / "history.db").string())));
  store::history::NewDictation old;
  old.text = "a year old";
  old.words = 3;
  // 365 times 86,400,000 is 31,536,000,000 milliseconds, more than 32 bits can hold, hence the LL.
  constexpr std::int64_t kYearMs = 365LL * 86'400'000;
  // Saved at time 1 and purged as of one year later. The temporary lock ends with this statement,
  // so it is not held when the purge begins.
  ok(store::history::save_dictation(history.lock().db(), old, 1));
  store::history::purge_dictations(history, 1 + kYearMs);
  // Put back before the check, so tests that run later in this process find the default again.
  store::history::set_history_days(store::history::kDefaultHistoryDays);
  EXPECT_EQ(value<std::int64_t>(history.lock().db(), "SELECT COUNT(*) FROM dictations"), 1);
}

// An unknown key such as "foo" is ignored, while an unknown style name refuses the whole value. An
// array is read by position, null leaving a place unset, and a fifth entry is one too many. An
// object standing for a style must have a single member.
TEST(SettingsFile, DictationStyleForms) {
  using S = DictationStyle;
  struct Case {
    const char *json;
    std::optional<DictationStyles> styles;
  } cases[] = {
      {R"({"email": "casual", "foo": "formal"})",
       DictationStyles{std::nullopt, std::nullopt, S::Casual, std::nullopt}},
      {R"(["formal", null, "veryCasual"])",
       DictationStyles{S::Formal, std::nullopt, S::VeryCasual, std::nullopt}},
      {R"(["formal", "formal", "formal", "formal", "formal"])", std::nullopt},
      {R"({"email": "shouty"})", std::nullopt},
      {R"({"email": {"casual": null, "formal": null}})", std::nullopt},
      {R"("casual")", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parse_dictation_styles(Json::parse(c.json)), c.styles);
  }
  // One snippet without its "text" refuses the list as a whole.
  EXPECT_FALSE(parse_snippets(Json::parse(R"([{"trigger": "a"}])")));
}

TEST(SettingsStore, SavesAutomaticallyAfterAChange) {
  TempDir dir;
  auto store = *SettingsStore::open(dir / "settings.json");
  // A limit of zero reads the present value without waiting. It is taken before the first change,
  // so a quick save cannot slip into the baseline.
  const std::uint64_t before = store->wait_for_save_after(0, std::chrono::milliseconds(0));
  store->set("keepAudio", true);
  store->set("hideTrayIcon", true);
  // Ten seconds is only the upper limit; the wait ends as soon as a later save is done.
  EXPECT_GT(store->wait_for_save_after(before, std::chrono::seconds(10)), before);
  EXPECT_EQ(Json::parse(read_file(dir / "settings.json")),
            Json({{"keepAudio", true}, {"hideTrayIcon", true}}));
}

TEST(SettingsStore, AChangeStillWaitingIsWrittenWhenTheStoreCloses) {
  TempDir dir;
  {
    // With a delay of one hour the timer cannot fire during the test, so only closing the store
    // can write the file. The inner block drops this one reference before the file is read.
    auto store = *SettingsStore::open(dir / "settings.json", std::chrono::hours(1));
    store->set("showBarAlways", false);
  }
  EXPECT_EQ(Json::parse(read_file(dir / "settings.json")), Json({{"showBarAlways", false}}));
}

} // namespace
} // namespace tessaly::app
