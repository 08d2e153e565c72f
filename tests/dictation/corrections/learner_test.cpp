// The corrections learner over the fake focus and foreground, its waits scripted so each poll
// sees the field the test gives it; and the question and its answer over a voice bar on a fake
// window with a real dictionary file and declined file in a temporary folder.
#include "src/dictation/corrections/learner.h"
#include "src/dictation/dictionary/dictionary.h"
#include "src/platform/fake/fake_focus.h"
#include "tests/dictation/fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tessaly::dictation::corrections {
namespace {

using platform::FocusedText;
using platform::PasswordState;

// A field that holds `text` with the caret at its end.
FocusedText at_end(std::string text) {
  const std::size_t caret = text.size();
  return {.text = std::move(text), .caret_known = true, .caret = caret};
}

// Each wait runs the next step of the script (the first is the 300 ms wait at the start), so
// the poll after it sees what the step left; past the script's end the field stays as it is.
struct LearnerRig {
  std::shared_ptr<platform::fake::FakeForeground> foreground =
      std::make_shared<platform::fake::FakeForeground>();
  std::shared_ptr<platform::fake::FakeFocus> focus = std::make_shared<platform::fake::FakeFocus>();
  std::vector<std::function<void()>> script;
  int waits = 0;
  std::optional<WordSet> words;
  std::vector<Candidate> asked;

  LearnerRig() { foreground->set(7, "gedit"); }
  std::function<void()> field(std::string text) {
    return [this, text] { focus->set_text(at_end(text)); };
  }
  std::optional<Candidate> run(std::string_view pasted, std::stop_token stop = {}) {
    Learner learner{.foreground = foreground,
                    .focus = focus,
                    .wait =
                        [this](std::stop_token token, std::chrono::milliseconds) {
                          if (token.stop_requested()) return false;
                          if (static_cast<std::size_t>(waits) < script.size()) script[waits]();
                          ++waits;
                          return true;
                        },
                    .words = [this]() -> const std::optional<WordSet> & { return words; },
                    .ask = [this](const Candidate &c) { asked.push_back(c); }};
    return learn_corrections_after_paste(learner, pasted, stop);
  }
};

TEST(CorrectionsLearner, AnEditThatStandsStillForTwoPollsIsAsked) {
  LearnerRig rig;
  const auto nothing = [] {};
  rig.script = {rig.field("Note: we use open ai daily"),
                rig.field("Note: we use OpenA daily"),
                rig.field("Note: we use OpenAI daily"),
                nothing,
                nothing,
                nothing};
  const auto asked = rig.run("we use open ai daily");
  EXPECT_EQ(asked, (Candidate{"open ai", "OpenAI"}));
  EXPECT_EQ(rig.asked, std::vector<Candidate>{*asked});
  EXPECT_EQ(rig.waits, 5); // the start, two edits, then two still polls
}

TEST(CorrectionsLearner, AnEditNotWorthAskingIsComparedAgainOnlyAfterTheNextOne) {
  LearnerRig rig;
  const auto nothing = [] {};
  // "Jon" to "John" is not asked without a word list; the learner watches on, and the next
  // edit that stands still is compared again.
  rig.script = {rig.field("Hi. I met Jon, yesterday."),
                rig.field("Hi. I met John, yesterday."),
                nothing,
                nothing,
                nothing,
                rig.field("Hi. I met JOHN, yesterday."),
                nothing,
                nothing,
                nothing};
  EXPECT_EQ(rig.run("I met Jon, yesterday."), (Candidate{"Jon", "JOHN"}));
  EXPECT_EQ(rig.waits, 8);

  // An edit of the text before the paste is never compared: the learner runs its 45 polls.
  LearnerRig outside;
  outside.script = {outside.field("Hi. I met Jon, yesterday."),
                    outside.field("Hi! I met JOHN, yesterday.")};
  EXPECT_FALSE(outside.run("I met Jon, yesterday."));
  EXPECT_TRUE(outside.asked.empty());
  EXPECT_EQ(outside.waits, 1 + kMaxPolls);

  // With a word list that lacks "john", the same first edit is asked.
  LearnerRig listed;
  listed.words = WordSet{"i", "met", "yesterday"};
  listed.script = {listed.field("I met Jon, yesterday."), listed.field("I met John, yesterday.")};
  EXPECT_EQ(listed.run("I met Jon, yesterday."), (Candidate{"Jon", "John"}));
}

TEST(CorrectionsLearner, TheLearnerEndsEarlyWhenItCannotWatchThePaste) {
  struct Case {
    const char *name;
    std::function<void(LearnerRig &)> after_start; // runs at the first poll's wait
    std::string at_start;
    int waits;
  };
  const std::vector<Case> cases = {
      {"the paste is not before the caret", {}, "we use open ai daily and more", 1},
      {"another window came to the front", [](LearnerRig &r) { r.foreground->set(8, "xterm"); },
       "we use open ai daily", 2},
      {"the focus went", [](LearnerRig &r) { r.focus->set_element(false); }, "we use open ai daily",
       2},
      {"the focus moved to a password field",
       [](LearnerRig &r) { r.focus->set_element(true, PasswordState::Yes); },
       "we use open ai daily", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LearnerRig rig;
    rig.script = {rig.field(c.at_start), [&rig, &c] {
                    if (c.after_start) c.after_start(rig);
                    rig.focus->set_text(at_end("we use OpenAI daily"));
                  }};
    EXPECT_FALSE(rig.run("we use open ai daily"));
    EXPECT_TRUE(rig.asked.empty());
    EXPECT_EQ(rig.waits, c.waits);
  }

  // A caret inside a character, and a caret that is not known.
  LearnerRig split;
  split.script = {[&split] { split.focus->set_text(FocusedText{"caf\u00E9", true, 4}); }};
  EXPECT_FALSE(split.run("caf\xC3"));
  EXPECT_EQ(split.waits, 1);
  LearnerRig unknown;
  unknown.script = {[&unknown] { unknown.focus->set_text(FocusedText{"hello", false, 5}); }};
  EXPECT_FALSE(unknown.run("hello"));
  EXPECT_EQ(unknown.waits, 1);

  LearnerRig stopped;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(stopped.run("hello", stop.get_token()));
}

// The voice bar on a fake window, a dictionary and its declined file in a temporary folder.
struct RememberRig {
  tessaly::testing::TempDir dir;
  dictation::testing::BarRig bar;
  std::shared_ptr<Remembering> remembering = std::make_shared<Remembering>();
  std::vector<std::vector<std::string>> sent;

  RememberRig() {
    remembering->dictionary = dictation::dictionary::load_dictionary(dir / "dictionary");
    remembering->bar = [this] { return bar.bar; };
    remembering->send_dictionary = [this](std::vector<std::string> e) { sent.push_back(e); };
  }
  std::string read(const std::string &name) {
    std::ifstream in(dir / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST(RememberCorrection, AddStoresTheTermAndTellsTheController) {
  RememberRig rig;
  ASSERT_TRUE(ask_to_remember(*rig.remembering, {"open ai", "OpenAI"}));
  EXPECT_EQ(rig.bar.window->payloads("voice-bar-remember"),
            std::vector<nlohmann::json>{nlohmann::json::array({"open ai", "OpenAI"})});
  EXPECT_EQ(rig.bar.bar->shown(), dictation::VoiceBarState::Remember);

  on_remember_answer(*rig.remembering, "true");
  EXPECT_EQ(dictation::dictionary::dictionary_words(*rig.remembering->dictionary),
            std::vector<std::string>{"OpenAI"});
  EXPECT_EQ(rig.read("dictionary"), "OpenAI");
  EXPECT_EQ(rig.sent, std::vector<std::vector<std::string>>{{"OpenAI"}});
  EXPECT_NE(rig.bar.bar->shown(), dictation::VoiceBarState::Remember);

  // Nothing pending any more; and the entry now held is not asked again.
  on_remember_answer(*rig.remembering, "true");
  EXPECT_EQ(rig.sent.size(), 1u);
  EXPECT_FALSE(ask_to_remember(*rig.remembering, {"open ai", "OpenAI"}));
}

TEST(RememberCorrection, TwoRefusalsAreNeverAskedAgain) {
  RememberRig rig;
  for (const char *answer : {"false", "null"}) {
    ASSERT_TRUE(ask_to_remember(*rig.remembering, {"nine", "9"}));
    on_remember_answer(*rig.remembering, answer);
    EXPECT_NE(rig.bar.bar->shown(), dictation::VoiceBarState::Remember);
  }
  EXPECT_EQ(rig.read("dictionary-declined"), "nine -> 9\nnine -> 9\n");
  EXPECT_FALSE(ask_to_remember(*rig.remembering, {"nine", "9"}));
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_TRUE(dictation::dictionary::dictionary_words(*rig.remembering->dictionary).empty());
  // Another entry is still asked.
  EXPECT_TRUE(ask_to_remember(*rig.remembering, {"ten", "10"}));
}

TEST(RememberCorrection, NoQuestionWhileTheBarShowsOtherWork) {
  RememberRig rig;
  rig.bar.bar->set_state(dictation::VoiceBarState::Processing);
  EXPECT_FALSE(ask_to_remember(*rig.remembering, {"open ai", "OpenAI"}));
  EXPECT_TRUE(rig.bar.window->payloads("voice-bar-remember").empty());
  on_remember_answer(*rig.remembering, "true");
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_EQ(rig.bar.bar->shown(), dictation::VoiceBarState::Processing);
}

} // namespace
} // namespace tessaly::dictation::corrections
