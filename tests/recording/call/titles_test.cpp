// Which window of a meeting application is the call: title verdicts, the call controls among a
// window's elements, the one Meet tab of a browser, and the words of a title, on tables of
// titles and on the recorded trees of a Zoom, a Teams and a browser window.
#include "src/recording/call/titles.h"

#include "tests/recording/call/element_fixtures.h"

#include <gtest/gtest.h>

namespace tessaly::recording::call {
namespace {

using platform::UiElement;
using testing::element;
using testing::load_elements;
using Words = std::vector<std::string>;

// Teams titles are split at " | " with its spaces, so "Weekly Sync|Microsoft Teams" is one part
// and no meeting. "Chat" directly before the application's name is a view of the program, but
// "Chat | Ana Ruiz | Microsoft Teams" could be either, and the verdict is left to the controls.
// Part names keep their case: "chat" is taken for a meeting's title.
TEST(CallTitles, EachApplicationsTitleRuleGivesItsVerdict) {
  struct Case {
    const char *app;
    const char *title;
    TitleVerdict expected;
  };
  // A browser title must begin with "Meet", then a hyphen or an en dash with a space on both
  // sides: "Meet -abc" lacks the second space and "Google Meet - Brave" begins with another word.
  // Safari's title would pass in Chrome but gets NotMeeting, as Safari has no title rule.
  const Case cases[] = {
      {"Zoom", "Zoom Meeting", TitleVerdict::Meeting},
      {"Zoom", "Zoom Meeting 40-Minutes", TitleVerdict::Meeting},
      {"Zoom", "Zoom Workplace", TitleVerdict::NotMeeting},
      {"Zoom", "Zoom", TitleVerdict::NotMeeting},
      {"Zoom", "zoom meeting", TitleVerdict::NotMeeting},
      {"Microsoft Teams", "Microsoft Teams", TitleVerdict::NotMeeting},
      {"Microsoft Teams", "Weekly Sync | Microsoft Teams", TitleVerdict::Meeting},
      {"Microsoft Teams", "Chat | Microsoft Teams", TitleVerdict::NotMeeting},
      {"Microsoft Teams", "Chat | Ana Ruiz | Microsoft Teams", TitleVerdict::CheckControls},
      {"Microsoft Teams", "Calendar | Ana Ruiz | Contoso", TitleVerdict::NotMeeting},
      {"Microsoft Teams", "chat | Microsoft Teams", TitleVerdict::Meeting},
      {"Microsoft Teams", "Weekly Sync|Microsoft Teams", TitleVerdict::NotMeeting},
      {"Google Chrome", "Meet - abc-defg-hij - Google Chrome", TitleVerdict::Meeting},
      {"Microsoft Edge", "Meet \u2013 Weekly Sync", TitleVerdict::Meeting},
      {"Arc", "Meet -abc", TitleVerdict::NotMeeting},
      {"Brave", "Meet \u2013abc", TitleVerdict::NotMeeting},
      {"Brave", "Google Meet - Brave", TitleVerdict::NotMeeting},
      {"Safari", "Meet - abc-defg-hij", TitleVerdict::NotMeeting},
      {"Webex", "Zoom Meeting", TitleVerdict::NotMeeting},
  };
  for (const auto &c : cases)
    EXPECT_EQ(title_shows_meeting(c.app, c.title), c.expected) << c.app << ": " << c.title;
}

TEST(CallTitles, RulesAndBrowsersAreNamedExactly) {
  // The two sets overlap without being equal: Zoom and Microsoft Teams have a title rule but are
  // no browsers, and Safari is a browser without a title rule. Replacing one test by the other
  // would change the verdict for these.
  for (const char *app :
       {"Arc", "Brave", "Zoom", "Google Chrome", "Microsoft Edge", "Microsoft Teams"})
    EXPECT_TRUE(has_title_rule(app)) << app;
  for (const char *app : {"Safari", "Firefox", "Slack", "Webex", "zoom", ""})
    EXPECT_FALSE(has_title_rule(app)) << app;
  for (const char *app : {"Arc", "Brave", "Safari", "Google Chrome", "Microsoft Edge"})
    EXPECT_TRUE(is_browser_app(app)) << app;
  for (const char *app : {"Firefox", "Slack", "Zoom", "google chrome"})
    EXPECT_FALSE(is_browser_app(app)) << app;
}

TEST(CallControls, OnlyEnabledControlsOfTheRightWindowCount) {
  const UiElement zoom_window = element("AXWindow", "Zoom Meeting");
  const UiElement leave = element("AXButton", "Leave");
  // Has the label that gives InCall further down when enabled, so the flag alone makes the
  // difference.
  UiElement disabled_hang_up = element("AXButton", "Hang up");
  disabled_hang_up.enabled = false;
  // Neither name nor role helps here: the bar is recognised by its description alone.
  UiElement described_bar = element("", "");
  described_bar.description = "Calling controls";
  struct Case {
    const char *what;
    const char *app;
    std::vector<UiElement> elements;
    ControlsVerdict expected;
  };
  // NoControls means that a rule applied and found no call; NoRule means that nothing can be said,
  // as for Slack or for a browser without a Meet page. "Leave" is too common a label to count by
  // itself: Zoom needs its "Zoom Meeting" window in the list, and Teams needs a bar of call
  // controls, before or after the button. "Hang up" is enough alone in Teams.
  const Case cases[] = {
      {"no elements in Zoom", "Zoom", {}, ControlsVerdict::NoControls},
      {"no elements in Teams", "Microsoft Teams", {}, ControlsVerdict::NoControls},
      {"no elements in a browser", "Google Chrome", {}, ControlsVerdict::NoRule},
      {"Zoom's Leave without its meeting window",
       "Zoom",
       {element("AXWindow", "Zoom Workplace"), leave},
       ControlsVerdict::NoControls},
      {"Zoom's Leave in its meeting window", "Zoom", {zoom_window, leave}, ControlsVerdict::InCall},
      {"Zoom's End Meeting as a menu item",
       "Zoom",
       {zoom_window, element("AXMenuItem", "End Meeting")},
       ControlsVerdict::InCall},
      {"Zoom's Leave that is no control",
       "Zoom",
       {zoom_window, element("", "Leave")},
       ControlsVerdict::NoControls},
      {"a disabled Hang up", "Microsoft Teams", {disabled_hang_up}, ControlsVerdict::NoControls},
      {"Hang up", "Microsoft Teams", {element("AXButton", "Hang up")}, ControlsVerdict::InCall},
      {"a pop-up Hang up",
       "Microsoft Teams",
       {element("AXPopUpButton", "Hang up")},
       ControlsVerdict::InCall},
      {"Leave alone",
       "Microsoft Teams",
       {element("AXButton", "Leave")},
       ControlsVerdict::NoControls},
      {"Leave beside the meeting bar",
       "Microsoft Teams",
       {element("", "Meeting controls"), element("AXButton", "Leave")},
       ControlsVerdict::InCall},
      {"Leave beside a bar named in its description",
       "Microsoft Teams",
       {element("AXButton", "Leave"), described_bar},
       ControlsVerdict::InCall},
      {"a browser without a Meet page",
       "Google Chrome",
       {element("AXButton", "Leave call")},
       ControlsVerdict::NoRule},
      {"a Slack window", "Slack", {element("AXButton", "Hang up")}, ControlsVerdict::NoRule},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ui_shows_call_controls(c.app, c.elements), c.expected) << c.what;
}

TEST(CallControls, TheRecordedMeetingWindowsShowTheirCalls) {
  struct Case {
    const char *fixture;
    const char *app;
  };
  for (const Case &c :
       {Case{"zoom_meeting.json", "Zoom"}, Case{"teams_meeting.json", "Microsoft Teams"},
        Case{"browser_meet.json", "Google Chrome"}}) {
    // A copy that can be changed, since the buttons are erased from it below.
    auto elements = load_elements(c.fixture);
    // The first element of a recorded tree has to be the window, whose name is the title; a
    // fixture in another order would fail here.
    EXPECT_EQ(title_shows_meeting(c.app, elements.front().name), TitleVerdict::Meeting)
        << c.fixture;
    EXPECT_EQ(ui_shows_call_controls(c.app, elements), ControlsVerdict::InCall) << c.fixture;
    // The same window once the call's controls are gone.
    std::erase_if(elements, [](const UiElement &e) { return e.role == "AXButton"; });
    // The browser window must also give NoControls and not NoRule: its Meet page is no button, so
    // it is still in the list and keeps the rule in force.
    EXPECT_EQ(ui_shows_call_controls(c.app, elements), ControlsVerdict::NoControls) << c.fixture;
  }
}

TEST(CallTitles, AMeetTabIsFoundOnlyWhenItIsTheOnlyOne) {
  struct Case {
    const char *what;
    const char *app;
    std::vector<std::string> titles;
    // An index into titles. Comparing the optional itself keeps a tab found at 0 apart from no tab
    // found.
    std::optional<std::size_t> expected;
  };
  // With two Meet tabs nothing tells which one holds the call, so no index is given, even though
  // their dashes differ. "Meet-up plans" has no space before its hyphen and is no Meet title, and
  // Zoom gets no index for a fitting title because it is no browser.
  const Case cases[] = {
      {"one Meet tab", "Google Chrome", {"Inbox - Mail", "Meet - abc-defg-hij"}, 1},
      {"with an en dash", "Safari", {"Meet \u2013 abc-defg-hij"}, 0},
      {"two Meet tabs", "Arc", {"Meet - one", "News", "Meet \u2013 two"}, std::nullopt},
      {"no Meet tab", "Brave", {"News", "Meet-up plans"}, std::nullopt},
      {"not a browser", "Zoom", {"Meet - abc-defg-hij"}, std::nullopt},
      {"no titles", "Microsoft Edge", {}, std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(find_meet_tab(c.titles, c.app), c.expected) << c.what;
}

TEST(CallTitles, TitleWordsAreCapitalisedNamesThatNameNeitherTheAppNorTheMeeting) {
  struct Case {
    const char *app;
    const char *title;
    Words expected;
  };
  // From "Weekly Sync with Ana Ruiz | Microsoft Teams", "with" falls out for its small letter,
  // "Weekly" and "Sync" as meeting words and the rest as the application's name. Quotes and
  // hyphens are trimmed at the edges but kept inside, as in "Lee-Smith". Two-letter words such as
  // "Bo" and "Jo" are dropped, and a repeated word is given once. Capitals are recognised beyond
  // ASCII, and invalid bytes do not spoil the word beside them.
  const Case cases[] = {
      {"Microsoft Teams", "Weekly Sync with Ana Ruiz | Microsoft Teams", {"Ana", "Ruiz"}},
      {"Zoom", "Q3 Roadmap Review - O'Brien", {"Roadmap", "O'Brien"}},
      {"Microsoft Teams", "Chat | Ana Ruiz and Ana | CHAT", {"Ana", "Ruiz"}},
      {"Zoom", "'Ana' \u2019Bo\u2019 --Kai-- Lee-Smith Jo", {"Ana", "Kai", "Lee-Smith"}},
      {"Zoom", "Zoom Meeting", {}},
      {"Google Chrome", "Meet - abc-defg-hij - Google Chrome", {}},
      {"Jitsi Meet",
       "Jitsi Meet with \u00C9lodie \u00D6zt\u00FCrk",
       {"\u00C9lodie", "\u00D6zt\u00FCrk"}},
      {"Zoom",
       "\u0391\u03B8\u03B7\u03BD\u03AC \u03B1\u03B8\u03B7\u03BD\u03AC",
       {"\u0391\u03B8\u03B7\u03BD\u03AC"}},
      {"Zoom", "Planning 2025 with Mei Ling, Mei Ling", {"Mei", "Ling"}},
      {"Zoom", "\xFF\xFE Ann\xC3 Lee", {"Ann", "Lee"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(title_words(c.app, c.title), c.expected) << c.app << ": " << c.title;
}

TEST(CallTitles, WindowTitleWordsComeFromEveryWindowElementWithRepeats) {
  // "Chen" on the button is long enough to be a title word, so its absence below shows that the
  // role is checked.
  const std::vector<UiElement> elements = {
      element("AXWindow", "Ana Ruiz | Microsoft Teams"),
      element("AXButton", "Bo Chen"),
      element("AXWindow", "Chat | Ana Ruiz | Microsoft Teams"),
  };
  // Repeats are removed within one title but not across windows: two windows naming Ana Ruiz give
  // four words.
  EXPECT_EQ(window_title_words("Microsoft Teams", elements), (Words{"Ana", "Ruiz", "Ana", "Ruiz"}));
  EXPECT_EQ(window_title_words("Microsoft Teams", load_elements("teams_meeting.json")),
            (Words{"Ana", "Ruiz"}));
}

} // namespace
} // namespace tessaly::recording::call
