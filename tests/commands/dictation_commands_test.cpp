// The dictation commands through dispatch over real stores (a "history.db", a dictionary file
// in a temporary folder) and fakes of the desktop (clipboard, shortcut registrar): what each
// answers, sends to the controller and changes.
#include "src/commands/dispatch.h"
#include "src/devices/mic_choice.h"
#include "src/dictation/dictionary/dictionary.h"
#include "src/dictation/paste/paste.h"
#include "src/dictation/shortcuts/voice_shortcuts.h"
#include "src/dictation/voice_bar/bar_choice.h"
#include "src/platform/fake/fake_clipboard.h"
#include "src/platform/fake/fake_shortcuts.h"
#include "src/store/history/history.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/notes_store.h"
#include "src/store/notes/save_outputs.h"
#include "tests/commands/fixture.h"
#include "tests/dictation/fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tessaly::commands {
namespace {

using testing::FakeHost;

class DictationCommands : public ::testing::Test {
protected:
  // The host gets a copy of the sender, so what a command sends to the controller ends up in the
  // fixture's receiver and stays queued there until a test calls sent().
  void SetUp() override {
    host->states().manage(
        std::make_shared<dictation::DictationTx>(dictation::DictationTx{channel.first}));
  }

  Answer call(std::string name, std::string_view json) {
    return testing::dispatch_now(std::move(name), json, host);
  }
  // Takes what is queued without waiting and leaves the channel empty, so each result holds the
  // events since the call before. A test that skips it after one command finds that command's
  // events in its next check.
  std::vector<dictation::DictationEvent> sent() {
    std::vector<dictation::DictationEvent> out;
    while (auto ev = channel.second.try_recv())
      out.push_back(std::move(*ev));
    return out;
  }

  tessaly::testing::TempDir dir;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::pair<Sender<dictation::DictationEvent>, Receiver<dictation::DictationEvent>> channel =
      make_channel<dictation::DictationEvent>();
};

TEST_F(DictationCommands, HistoryRulesAreSentAndPurged) {
  auto history = std::make_shared<store::history::History>(
      store::history::open_history_db(":memory:").value());
  host->states().manage(history);
  {
    auto locked = history->lock();
    ASSERT_TRUE(store::history::save_dictation(locked.db(),
                                               {.text = "old",
                                                .app_name = {},
                                                .bundle_id = {},
                                                .words = 1,
                                                .speaking_ms = 0,
                                                .latency_ms = {},
                                                .heard = {}},
                                               1));
  }
  // The number of days belongs to the process and not to a store, so it is read here and put back
  // at the end; otherwise the 0 of the last case would reach tests that run later.
  const std::int64_t before = store::history::history_days();
  struct Case {
    const char *args;
    bool told_keep;
    std::int64_t rows_left;
  };
  // The cases share one row, so their order matters: with days -1 the row stays, and with days 0
  // it is deleted. Days 0 also turns the history off for the controller, which is told on = false
  // although keep is true.
  const Case cases[] = {
      {R"({"keep": true, "days": -1, "excluded": ["A", "a"]})", true, 1},
      {R"({"keep": true, "days": 0, "excluded": []})", false, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(call("set_dictation_history", c.args).json, "null");
    auto events = sent();
    ASSERT_EQ(events.size(), 1u);
    const auto &rules = std::get<dictation::dictation_event::SetHistory>(events[0]);
    EXPECT_EQ(rules.on, c.told_keep);
    auto locked = history->lock();
    EXPECT_EQ(locked->query_value<std::int64_t>("SELECT COUNT(*) FROM dictations").value(),
              c.rows_left);
  }
  EXPECT_FALSE(call("set_dictation_history", R"({"keep": true, "days": 1, "excluded": [1]})").ok);
  store::history::set_history_days(before);
}

TEST_F(DictationCommands, PasteIsHandedToTheController) {
  EXPECT_EQ(call("paste_dictation", R"({"text": "again"})").json, "null");
  auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<dictation::dictation_event::Paste>(events[0]).text, "again");
}

// The text is the voice bar's own: what its card offers, gone once the bar shows anything else.
TEST_F(DictationCommands, CopyUnpastedTakesTheBarsTextOnceAndKeepsItWhenNothingWasCopied) {
  dictation::testing::BarRig bars;
  auto clipboard = std::make_shared<platform::fake::FakeDesktopClipboard>();
  host->states().manage(bars.bar);
  host->states().manage(std::shared_ptr<platform::Clipboard>(clipboard));

  bars.bar->show_unpasted("left over");
  // Both refused writes fall within the first call, as the next one succeeds with no change to the
  // fake. After the failure the bar still has its text, so the copy can be tried again.
  clipboard->fail_writes(2);
  EXPECT_EQ(call("copy_unpasted", "{}").json, "false");
  EXPECT_EQ(bars.bar->unpasted_text(), std::optional<std::string>("left over"));

  EXPECT_EQ(call("copy_unpasted", "{}").json, "true");
  EXPECT_EQ(clipboard->content(), platform::SavedClipboard{std::string("left over")});
  EXPECT_TRUE(clipboard->marked());
  EXPECT_EQ(call("copy_unpasted", "{}").json, "false");

  bars.bar->show_unpasted("newer");
  bars.bar->set_state(dictation::VoiceBarState::Holding); // the card moved on
  EXPECT_EQ(call("copy_unpasted", "{}").json, "false");
  // A call with nothing to copy must leave the clipboard alone, which still holds the earlier
  // text.
  EXPECT_EQ(clipboard->content(), platform::SavedClipboard{std::string("left over")});
}

TEST_F(DictationCommands, SettingsReachTheControllerAsDecoded) {
  struct Case {
    const char *name;
    const char *args;
    std::optional<Json> styles; // none: refused, nothing sent
  };
  const Json none = nullptr;
  // Builds the object the controller receives: its four keys are present in each accepted case,
  // with null for a style that was not given.
  auto all = [&](Json m, Json w, Json e, Json o) {
    return Json{{"messages", m}, {"workChat", w}, {"email", e}, {"other", o}};
  };
  // An object is read by key and an array by position: ["formal", "casual"] fills messages and
  // workChat and leaves the other two null. A style may also be written {"formal": null}, but not
  // with a value in place of the null, and its name is case-sensitive. An unknown key is passed
  // over whatever it holds, whereas a fifth array element is refused even when it is null.
  const Case cases[] = {
      {"object", R"({"styles": {"messages": "casual", "email": null}})",
       all("casual", none, none, none)},
      {"capital", R"({"styles": {"messages": "Casual"}})", std::nullopt},
      {"unit form", R"({"styles": {"messages": {"formal": null}}})",
       all("formal", none, none, none)},
      {"unit with value", R"({"styles": {"messages": {"formal": 1}}})", std::nullopt},
      {"unknown key", R"({"styles": {"chat": 42}})", all(none, none, none, none)},
      {"array", R"({"styles": ["formal", "casual"]})", all("formal", "casual", none, none)},
      {"long array", R"({"styles": [null, null, null, null, null]})", std::nullopt},
  };
  for (const auto &c : cases) {
    const Answer answer = call("set_dictation_style", c.args);
    auto events = sent();
    EXPECT_EQ(answer.ok, c.styles.has_value()) << c.name << answer.json;
    if (!c.styles) {
      EXPECT_TRUE(events.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(std::get<dictation::dictation_event::SetStyles>(events[0]).styles, *c.styles)
        << c.name;
  }

  // One field of the wrong type refuses the whole command, and the controller hears nothing, not
  // even the fields that were right.
  EXPECT_FALSE(
      call("set_polish_settings", R"({"cloud": true, "auto": "yes", "selection": true})").ok);
  EXPECT_TRUE(sent().empty());
  // A snippet needs both parts. The pair ["brb", "be right back"] is accepted by position and sent
  // on as an object with trigger and text, so the controller sees one form.
  EXPECT_FALSE(call("set_snippets", R"({"snippets": [{"trigger": "brb"}]})").ok);
  EXPECT_EQ(call("set_snippets", R"({"snippets": [["brb", "be right back"]]})").json, "null");
  auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<dictation::dictation_event::SetSnippets>(events[0]).snippets,
            Json::parse(R"([{"trigger": "brb", "text": "be right back"}])"));
  EXPECT_EQ(call("set_dictation_cues", R"({"sounds": true, "mute": false})").json, "null");
  EXPECT_TRUE(std::get<dictation::dictation_event::SetCues>(sent().at(0)).sounds);

  auto bar = std::make_shared<dictation::ShowBarAlways>();
  std::vector<bool> applied;
  // This setting goes to the bar through a callback and not through the controller's channel. The
  // callback holds applied by reference, so the vector has to outlive the call.
  bar->apply = [&](bool on) { applied.push_back(on); };
  host->states().manage(bar);
  EXPECT_EQ(call("set_show_bar_always", R"({"on": false})").json, "null");
  EXPECT_EQ(applied, std::vector<bool>{false});
}

TEST_F(DictationCommands, TheDictionaryIsNormalisedStoredAndSent) {
  auto dictionary = dictation::dictionary::load_dictionary(dir / "dictionary");
  host->states().manage(dictionary);
  // The list traced: "  OpenAI " is trimmed, its repeat is dropped, and openai stays because case
  // counts. " -> Jim", "ann ->" and "->" lack a side and go, as does the empty entry. The entry
  // with a line break becomes a and b, since the file holds one entry a line. "x -> y -> z" has
  // both sides and is kept whole.
  const Answer answer = call(
      "set_dictionary",
      R"({"words": ["  OpenAI ", "OpenAI", "openai", "jon -> John", " -> Jim", "ann ->", "->", "a\nb", "", "x -> y -> z"]})");
  const Json kept = Json::parse(R"(["OpenAI", "openai", "jon -> John", "a", "b", "x -> y -> z"])");
  EXPECT_EQ(Json::parse(answer.json), kept);
  std::ifstream in(dir / "dictionary", std::ios::binary);
  // Entries are joined with a line feed, and the last has none after it. The same list must reach
  // the file, the answer and the controller.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "OpenAI\nopenai\njon -> John\na\nb\nx -> y -> z");
  EXPECT_EQ(std::get<dictation::dictation_event::SetDictionary>(sent().at(0)).words,
            kept.get<std::vector<std::string>>());
  EXPECT_EQ(Json::parse(call("get_dictionary", "{}").json), kept);

  // A file that cannot be written is reported; the entries are in use all the same.
  dictionary->file = dir / "missing-folder" / "dictionary";
  const Answer failed = call("set_dictionary", R"({"words": ["Tessaly"]})");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.json.find("The dictionary couldn't be saved"), std::string::npos);
  EXPECT_EQ(call("get_dictionary", "{}").json, R"(["Tessaly"])");
}

TEST_F(DictationCommands, AWordAddedForANoteRewritesItsLinesAndNotesAndARefusedOneChangesNothing) {
  auto dictionary = dictation::dictionary::load_dictionary(dir / "dictionary");
  host->states().manage(dictionary);
  auto memory = store::open_in_memory_notes_db();
  ASSERT_TRUE(memory);
  auto store = std::make_shared<store::NotesStore>(std::move(*memory));
  ASSERT_TRUE(store::open_notes_file(*store, (dir / "notes.db").string()));
  host->states().manage(store);
  std::int64_t id = 0;
  {
    auto locked = store->lock();
    id = *store::insert_note(locked.db(), "Sync", 1'000);
    // jon stands in one of the two lines and in the summary but not in the title, so the checks
    // can tell a rewrite of the matching places from a rewrite of everything.
    ASSERT_TRUE(store::insert_segment(locked.db(), id, "mic", 0, 900, "ask jon about it", 0.9f));
    ASSERT_TRUE(store::insert_segment(locked.db(), id, "mic", 900, 1'800, "nothing here", 0.9f));
    store::NoteOutput output;
    output.title = "Sync";
    output.type = "meeting";
    output.summary = {"jon owns the plan"};
    ASSERT_TRUE(store::save_note_output(locked.db(), id, output, "m", 1));
  }
  // Reads the note afresh from the store at each use. The two dereferences unwrap the result and
  // then the optional, so the note has to exist; id was inserted above.
  auto load = [&] {
    auto locked = store->lock();
    return std::move(**store::load_note(locked.db(), id));
  };
  const auto args = [&](std::string_view word, std::int64_t note_id) {
    return Json{{"word", word}, {"noteId", note_id}}.dump();
  };

  // Nothing heard to replace: the dictionary refuses it, and the note keeps its text.
  const Answer refused = call("add_dictionary_word", args(" -> Jim", id));
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(dictation::dictionary::dictionary_words(*dictionary).empty());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(load().segments.at(0).text, "ask jon about it");

  const Answer added = call("add_dictionary_word", args("jon -> John", id));
  EXPECT_TRUE(added.ok) << added.json;
  EXPECT_EQ(dictation::dictionary::dictionary_words(*dictionary),
            std::vector<std::string>{"jon -> John"});
  const auto note = load();
  EXPECT_EQ(note.segments.at(0).text, "ask John about it");
  EXPECT_EQ(note.segments.at(1).text, "nothing here");
  ASSERT_TRUE(note.notes);
  EXPECT_EQ(note.notes->summary, std::vector<std::string>{"John owns the plan"});
  EXPECT_EQ(note.notes->title, "Sync");
  const auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<dictation::dictation_event::SetDictionary>(events[0]).words,
            std::vector<std::string>{"jon -> John"});

  // An unknown note: the word stays in the dictionary, the controller is not told yet.
  const Answer missing = call("add_dictionary_word", args("Tessaly", id + 100));
  EXPECT_FALSE(missing.ok);
  // The word is added before the note is looked up, and the controller is told after that, which
  // is why a wrong id leaves the word stored and no event.
  EXPECT_EQ(missing.json, R"("no such note")");
  EXPECT_EQ(dictation::dictionary::dictionary_words(*dictionary),
            (std::vector<std::string>{"jon -> John", "Tessaly"}));
  EXPECT_TRUE(sent().empty());

  // A word that could not reach the file is in use, and the page hears it was not saved.
  dictionary->file = dir / "missing-folder" / "dictionary";
  const Answer unsaved = call("add_dictionary_word", args("ask -> Ask", id));
  EXPECT_FALSE(unsaved.ok);
  EXPECT_NE(unsaved.json.find("The dictionary couldn't be saved"), std::string::npos);
  // The failed save does not stop the rest: the line is rewritten from its earlier result, "ask
  // John" to "Ask John", and the controller gets its event.
  EXPECT_EQ(load().segments.at(0).text, "Ask John about it");
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(DictationCommands, LoadingKeepsEveryLine) {
  {
    std::ofstream out(dir / "dictionary", std::ios::binary);
    out << "OpenAI\r\n\r\njon -> John\r\n";
  }
  auto dictionary = dictation::dictionary::load_dictionary(dir / "dictionary");
  // The carriage returns are dropped and the blank line stays as an empty entry, unlike in
  // set_dictionary, which leaves empty ones out. The last line end starts no further entry.
  EXPECT_EQ(dictionary->entries, (std::vector<std::string>{"OpenAI", "", "jon -> John"}));
}

TEST_F(DictationCommands, ShortcutCommandsOverTheRegistrar) {
  auto registrar = std::make_shared<platform::fake::FakeRegistrar>();
  // The key has to be taken before the install, which is when the registrar is asked for the keys.
  // With no saved record the defaults are installed, and this is one of them.
  registrar->take("CommandOrControl+Alt+H");
  host->states().manage(dictation::shortcuts::install_voice_shortcuts(std::nullopt, false, false,
                                                                      channel.first, registrar));
  std::vector<std::string> actions;
  host->states().manage(dictation::shortcuts::install_answer_shortcuts(
      registrar, [&](std::string_view a) { actions.emplace_back(a); }));

  EXPECT_EQ(call("voice_shortcuts_refused", "{}").json, R"(["CommandOrControl+Alt+H"])");
  registrar->take("Alt+Z");
  // Alt+Z belongs to another program by now, and one refused key undoes the whole change, dictate
  // on Alt+Y included: the earlier dictate key still answers afterwards.
  const Answer refused = call(
      "set_voice_shortcuts",
      R"({"bindings": {"dictate": "Alt+Y", "pasteLast": "CommandOrControl+Alt+.", "polishSelection": "Alt+Z"}})");
  EXPECT_EQ(refused.json, R"x("Alt+Z couldn't be used. Another app may have it. (HotKey already )x"
                          R"x(registered: Alt+Z)")x");
  EXPECT_TRUE(registrar->press("CommandOrControl+Alt+Space", true));
  EXPECT_FALSE(call("set_voice_shortcuts", R"({"bindings": {"dictate": "Alt+Y"}})").ok);
  // A pause releases the registered voice keys. The answer keys set next are registered all the
  // same, and once they are cleared the registrar is empty again, because the voice keys are still
  // paused.
  EXPECT_EQ(call("pause_voice_shortcuts", R"({"paused": true})").json, "null");
  EXPECT_TRUE(registrar->registered().empty());

  EXPECT_EQ(call("set_answer_shortcuts",
                 R"({"keys": {"prevPage": "F1", "nextPage": "F2", "pinAnswer": "F3",
                     "regenerateAnswer": "F4", "captureScreen": "F5"}})")
                .json,
            "null");
  registrar->press("F5", true);
  EXPECT_EQ(actions, std::vector<std::string>{"captureScreen"});
  EXPECT_EQ(call("set_answer_shortcuts", "{}").json, "null");
  EXPECT_TRUE(registrar->registered().empty());
}

// One key, one action: keys another binding has, by whatever names, or that the last meeting
// used for its answers, are refused with that action named, before the registrar is asked, in
// the pause the shortcut editor holds; the bindings in force stay, and once resumed every old
// key works.
TEST_F(DictationCommands, KeysAnotherActionHasAreRefused) {
  auto registrar = std::make_shared<platform::fake::FakeRegistrar>();
  host->states().manage(dictation::shortcuts::install_voice_shortcuts(std::nullopt, false, false,
                                                                      channel.first, registrar));
  host->states().manage(dictation::shortcuts::install_answer_shortcuts(registrar, [](auto) {}));
  // The answer keys are set and then cleared, as when a meeting ends. They are no longer
  // registered when the cases run, yet the voice shortcuts must still respect them: the last case
  // is refused over one.
  ASSERT_EQ(call("set_answer_shortcuts",
                 R"({"keys": {"prevPage": "CommandOrControl+Alt+Left",
                     "nextPage": "CommandOrControl+Alt+Right", "pinAnswer": "CommandOrControl+Alt+P",
                     "regenerateAnswer": "CommandOrControl+Alt+R",
                     "captureScreen": "CommandOrControl+Alt+S"}})")
                .json,
            "null");
  ASSERT_EQ(call("set_answer_shortcuts", "{}").json, "null");
  const std::string in_force = call("voice_shortcuts_in_force", "{}").json;
  const dictation::shortcuts::VoiceShortcuts defaults =
      dictation::shortcuts::default_voice_shortcuts(true);

  struct Case {
    const char *name;
    dictation::shortcuts::Binding binding;
    const char *keys;
    const char *refusal;
  };
  using dictation::shortcuts::Binding;
  // Keys are compared by meaning and not by spelling: the order of the modifiers, upper or lower
  // case, Control for Ctrl and KeyF for F make no difference, and CommandOrControl counts as Ctrl
  // here. The refusal keeps the order and the key as they were written and evens out the
  // modifiers, so alt+ctrl+space appears as Alt+Ctrl+space and Alt+Control+KeyF as Alt+Ctrl+KeyF.
  const Case cases[] = {
      {"paste on the dictate keys", Binding::PasteLast, "CommandOrControl+Alt+Space",
       "Ctrl+Alt+Space is already the shortcut to “Dictate (hold or tap)”."},
      {"the same keys by other names", Binding::Polish, "alt+ctrl+space",
       "Alt+Ctrl+space is already the shortcut to “Dictate (hold or tap)”."},
      {"dictate on the polish keys", Binding::Dictate, "Alt+Control+KeyF",
       "Alt+Ctrl+KeyF is already the shortcut to “Polish the last dictation”."},
      {"a meeting's answer key", Binding::PolishSelection, "CommandOrControl+Alt+P",
       "Ctrl+Alt+P is already the shortcut to “Pin the answer” in a meeting."},
  };
  for (const auto &c : cases) {
    auto wanted = defaults;
    wanted[c.binding] = c.keys;
    // Taking the log right after the pause throws away what the pause itself did, so an empty log
    // later means that the command never reached the registrar.
    ASSERT_EQ(call("pause_voice_shortcuts", R"({"paused": true})").json, "null");
    (void)registrar->take_log();
    const Answer refused =
        call("set_voice_shortcuts",
             Json{{"bindings", dictation::shortcuts::voice_shortcuts_to_json(wanted)}}.dump());
    EXPECT_FALSE(refused.ok) << c.name;
    EXPECT_EQ(Json::parse(refused.json), Json(c.refusal)) << c.name;
    EXPECT_EQ(registrar->take_log(), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(call("voice_shortcuts_in_force", "{}").json, in_force) << c.name;

    ASSERT_EQ(call("pause_voice_shortcuts", R"({"paused": false})").json, "null");
    // A press of each of the four old keys must give one event. Counting them also empties the
    // channel for the next case.
    for (dictation::shortcuts::Binding b : dictation::shortcuts::kBindings)
      EXPECT_TRUE(registrar->press(defaults[b], true)) << c.name << ": " << defaults[b];
    EXPECT_EQ(sent().size(), 4u) << c.name;
  }
}

TEST_F(DictationCommands, TheBindingsInForceAreAnEarlierRecordInTheCurrentForm) {
  auto registrar = std::make_shared<platform::fake::FakeRegistrar>();
  // The earlier record is an array, while the current form is an object with a name for each
  // action. None of these three keys is in force after the install; the four bindings have the
  // current keys instead.
  const Json earlier = Json::array({"Control+Shift+Space", "CommandOrControl+Shift+L", "Alt+1"});
  host->states().manage(dictation::shortcuts::install_voice_shortcuts(earlier, false, false,
                                                                      channel.first, registrar));
  EXPECT_EQ(call("voice_shortcuts_in_force", "{}").json,
            R"({"dictate":"CommandOrControl+Alt+Space","pasteLast":"CommandOrControl+Alt+.",)"
            R"("polish":"CommandOrControl+Alt+F","polishSelection":"CommandOrControl+Alt+H"})");

  // The two polish bindings may be left out, while pasteLast may not: the shortcut test above has
  // dictate alone refused.
  ASSERT_TRUE(
      call("set_voice_shortcuts", R"({"bindings": {"dictate": "Alt+Y", "pasteLast": "Alt+U"}})")
          .ok);
  EXPECT_EQ(Json::parse(call("voice_shortcuts_in_force", "{}").json)["dictate"], "Alt+Y");
}

TEST_F(DictationCommands, MicrophoneFlags) {
  auto mics = std::make_shared<devices::mic_choice::MicPreferences>();
  host->states().manage(mics);
  EXPECT_EQ(call("set_headset_mic", R"({"on": true})").json, "null");
  EXPECT_EQ(call("set_dictation_builtin_mic", R"({"on": true})").json, "null");
  // The two settings meet here: a headset is allowed in general, but dictation is set to the
  // built-in microphone, so for dictation the headset is ruled out.
  EXPECT_TRUE(mics->headset_allowed());
  EXPECT_FALSE(mics->dictation_allows_headset());
  EXPECT_TRUE(mics->dictation_builtin());
  // The number 1 is not taken for true.
  EXPECT_FALSE(call("set_headset_mic", R"({"on": 1})").ok);
}

} // namespace
} // namespace tessaly::commands
