// The title and control rules of the meeting applications: see titles.h. Titles are compared
// byte for byte at their fixed ASCII (and en-dash) prefixes; only the title words need Unicode
// character classes and lower-casing, which come from the common text module.
#include "src/recording/call/titles.h"

#include "src/common/unicode_text.h"
#include "src/recording/call/readers.h"
#include "src/recording/call/text_parts.h"

#include <algorithm>
#include <array>

namespace tessaly::recording::call {
namespace {

using platform::UiElement;

// Microsoft Teams' own pages: a title that begins with one of them is a page of the client,
// not a meeting's window.
constexpr std::array<std::string_view, 15> kTeamsNavLabels = {
    "Activity",    "Chat",        "Teams",     "Calendar", "Calls",   "OneDrive", "Files",   "Apps",
    "Communities", "Assignments", "Approvals", "Shifts",   "Copilot", "Search",   "Settings"};

// Words that name the application, the kind of meeting or a date rather than the meeting's
// subject or its people; never offered as title words.
constexpr std::string_view kTitleStopWords =
    "microsoft teams zoom meet google chrome edge arc brave workplace meeting meetings call calls "
    "chat channel general profile the and for with from about into our your their this that all "
    "new not you are was has have can will may day days week weekly daily monthly quarterly "
    "annual sync catch review planning plan update updates standup stand intro introduction "
    "discussion session kickoff kick off demo check team project sprint notes agenda follow one "
    "two zero first next last time meetup workshop training interview retro retrospective status "
    "quick office hours monday tuesday wednesday thursday friday saturday sunday january february "
    "march april june july august september october november december";

constexpr std::string_view kZoomMeeting = "Zoom Meeting";
constexpr std::string_view kMeetTitleDash = "Meet - ";
constexpr std::string_view kMeetTitleEnDash = "Meet \u2013 ";

bool is_browser_with_meet_rule(std::string_view app) {
  return app == "Arc" || app == "Brave" || app == "Google Chrome" || app == "Microsoft Edge";
}

bool is_meet_title(std::string_view title) {
  return title.starts_with(kMeetTitleDash) || title.starts_with(kMeetTitleEnDash);
}

bool is_teams_nav_label(std::string_view text) {
  return std::find(kTeamsNavLabels.begin(), kTeamsNavLabels.end(), text) != kTeamsNavLabels.end();
}

bool is_stop_word(std::string_view lowered) {
  for (std::string_view word : split_at(kTitleStopWords, " "))
    if (word == lowered) return true;
  return false;
}

bool is_control(const UiElement &element) {
  return element.enabled && (element.role == "AXButton" || element.role == "AXMenuItem" ||
                             element.role == "AXPopUpButton");
}

bool some_control_labelled(std::span<const UiElement> elements,
                           std::initializer_list<std::string_view> labels) {
  return std::any_of(elements.begin(), elements.end(), [&](const UiElement &element) {
    return is_control(element) && label_is(element, labels);
  });
}

ControlsVerdict teams_controls(std::span<const UiElement> elements) {
  if (some_control_labelled(elements, {"hang up"})) return ControlsVerdict::InCall;
  if (!some_control_labelled(elements, {"leave"})) return ControlsVerdict::NoControls;
  // "Leave" alone is also a team's or a chat's button; it is the call's only beside the call's
  // own control bar.
  const bool bar = std::any_of(elements.begin(), elements.end(), [](const UiElement &element) {
    return label_is(element, {"meeting controls", "calling controls"});
  });
  return bar ? ControlsVerdict::InCall : ControlsVerdict::NoControls;
}

ControlsVerdict zoom_controls(std::span<const UiElement> elements) {
  const bool meeting_window =
      std::any_of(elements.begin(), elements.end(), [](const UiElement &element) {
        return element.role == "AXWindow" && element.name.starts_with(kZoomMeeting);
      });
  if (!meeting_window) return ControlsVerdict::NoControls;
  return some_control_labelled(elements, {"leave", "leave meeting", "end meeting"})
             ? ControlsVerdict::InCall
             : ControlsVerdict::NoControls;
}

ControlsVerdict browser_controls(std::span<const UiElement> elements) {
  if (std::none_of(elements.begin(), elements.end(), is_meet_page)) return ControlsVerdict::NoRule;
  return some_control_labelled(elements, {"leave call"}) ? ControlsVerdict::InCall
                                                         : ControlsVerdict::NoControls;
}

bool is_title_word_char(char32_t c) {
  return text::is_alphanumeric(c) || c == U'\'' || c == U'\u2019' || c == U'-';
}

// A token without the apostrophes and hyphens at its ends; fewer than three characters left
// give none.
std::string_view trimmed_token(std::span<const text::Char> token, std::string_view title) {
  std::size_t begin = 0;
  std::size_t end = token.size();
  while (begin < end && !text::is_alphanumeric(token[begin].cp))
    ++begin;
  while (end > begin && !text::is_alphanumeric(token[end - 1].cp))
    --end;
  if (end - begin < 3) return {};
  const auto from = static_cast<std::size_t>(token[begin].bytes.data() - title.data());
  const auto to = static_cast<std::size_t>(token[end - 1].bytes.data() - title.data()) +
                  token[end - 1].bytes.size();
  return title.substr(from, to - from);
}

bool names_the_app(std::string_view lowered, std::string_view app) {
  const std::string app_lowered = text::to_lower(app);
  for (std::string_view piece : split_at(app_lowered, " "))
    if (piece == lowered) return true;
  return false;
}

} // namespace

bool has_title_rule(std::string_view app) {
  return is_browser_with_meet_rule(app) || app == "Zoom" || app == "Microsoft Teams";
}

bool is_browser_app(std::string_view app) {
  return is_browser_with_meet_rule(app) || app == "Safari";
}

TitleVerdict title_shows_meeting(std::string_view app, std::string_view title) {
  if (app == "Zoom")
    return title.starts_with(kZoomMeeting) ? TitleVerdict::Meeting : TitleVerdict::NotMeeting;
  if (is_browser_with_meet_rule(app))
    return is_meet_title(title) ? TitleVerdict::Meeting : TitleVerdict::NotMeeting;
  if (app != "Microsoft Teams") return TitleVerdict::NotMeeting;
  const auto parts = split_at(title, " | ");
  if (parts.size() < 2) return TitleVerdict::NotMeeting;
  if (!is_teams_nav_label(parts.front())) return TitleVerdict::Meeting;
  // A page of the client with a third part: a call started from a chat shows the chat's title,
  // so only the call's controls can tell.
  if (parts.size() >= 3 && parts.back() == "Microsoft Teams") return TitleVerdict::CheckControls;
  return TitleVerdict::NotMeeting;
}

ControlsVerdict ui_shows_call_controls(std::string_view app,
                                       std::span<const platform::UiElement> elements) {
  if (app == "Microsoft Teams")
    return elements.empty() ? ControlsVerdict::NoControls : teams_controls(elements);
  if (app == "Zoom")
    return elements.empty() ? ControlsVerdict::NoControls : zoom_controls(elements);
  if (is_browser_with_meet_rule(app)) return browser_controls(elements);
  return ControlsVerdict::NoRule;
}

std::optional<std::size_t> find_meet_tab(std::span<const std::string> titles,
                                         std::string_view app) {
  if (!is_browser_app(app)) return std::nullopt;
  const auto first = std::find_if(titles.begin(), titles.end(),
                                  [](const std::string &title) { return is_meet_title(title); });
  if (first == titles.end()) return std::nullopt;
  // Two Meet tabs: which one is the call cannot be told from the titles.
  if (std::any_of(first + 1, titles.end(),
                  [](const std::string &title) { return is_meet_title(title); }))
    return std::nullopt;
  return static_cast<std::size_t>(first - titles.begin());
}

std::vector<std::string> title_words(std::string_view app, std::string_view title) {
  const auto cs = text::chars(title);
  std::vector<std::string> words;
  for (std::size_t i = 0; i < cs.size();) {
    if (!is_title_word_char(cs[i].cp)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < cs.size() && is_title_word_char(cs[end].cp))
      ++end;
    const std::string_view token =
        trimmed_token(std::span<const text::Char>(cs).subspan(i, end - i), title);
    i = end;
    if (token.empty() || !text::is_uppercase(text::first_char(token).cp)) continue;
    const std::string lowered = text::to_lower(token);
    if (is_stop_word(lowered) || names_the_app(lowered, app)) continue;
    if (std::any_of(kTeamsNavLabels.begin(), kTeamsNavLabels.end(),
                    [&](std::string_view label) { return text::ascii_iequals(token, label); }))
      continue;
    if (std::find(words.begin(), words.end(), token) == words.end()) words.emplace_back(token);
  }
  return words;
}

std::vector<std::string> window_title_words(std::string_view app,
                                            std::span<const platform::UiElement> elements) {
  std::vector<std::string> words;
  for (const UiElement &element : elements) {
    if (element.role != "AXWindow") continue;
    auto found = title_words(app, element.name);
    words.insert(words.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
  }
  return words;
}

} // namespace tessaly::recording::call
