// The participant readers: see readers.h. Each reader cuts its names out of element texts at
// fixed ASCII prefixes and suffixes only, so a name keeps its bytes whatever its script. A
// name comes from another program's window, so before it is kept it is made plain text: valid
// UTF-8, without control characters and at most kMaxNameChars characters long. Names are
// people's names: nothing here logs them.
#include "src/recording/call/readers.h"

#include "src/common/unicode_text.h"
#include "src/recording/call/text_parts.h"

#include <algorithm>
#include <array>

namespace tessaly::recording::call {
namespace {

using platform::UiElement;

constexpr std::size_t kMaxNameChars = 128;

// The secure origin of Google Meet's web application.
constexpr std::string_view kMeetOrigin = "https://meet.google.com";

constexpr std::string_view kMoreOptionsFor = "More options for ";
constexpr std::string_view kIsSpeaking = " is speaking";
constexpr std::string_view kMeetYou = " (You)";
constexpr std::string_view kVideoRender = "video render ";

constexpr std::array<std::string_view, 10> kZoomStatusWords = {"host",
                                                               "co-host",
                                                               "video on",
                                                               "video off",
                                                               "speaking",
                                                               "audio muted",
                                                               "audio unmuted",
                                                               "active speaker",
                                                               "computer audio muted",
                                                               "computer audio unmuted"};

constexpr std::array<std::string_view, 14> kTeamsStatusWords = {
    "muted",      "unmuted",     "guest",        "speaking",   "attendee",
    "external",   "organizer",   "presenter",    "camera on",  "camera off",
    "unverified", "video is on", "video is off", "hand raised"};

bool is_control_char(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The name as plain text: valid UTF-8, control characters dropped, capped in characters.
std::string plain_name(std::string_view raw) {
  const std::string valid = text::to_valid_utf8(raw);
  std::string out;
  std::size_t kept = 0;
  for (const text::Char &c : text::chars(valid)) {
    if (is_control_char(c.cp)) continue;
    if (kept++ == kMaxNameChars) break;
    out.append(c.bytes);
  }
  return out;
}

// A text of the form "name, status, status": the name's parts joined again and the trailing
// status words, lower-cased. No status word leaves `statuses` empty.
struct NameAndStatuses {
  std::string name;
  std::vector<std::string> statuses;
};

template <std::size_t N>
NameAndStatuses split_statuses(std::string_view text,
                               const std::array<std::string_view, N> &status_words) {
  const auto parts = split_at(text, ", ");
  std::size_t name_parts = parts.size();
  std::vector<std::string> statuses;
  while (name_parts > 0) {
    std::string lowered = text::to_lower(parts[name_parts - 1]);
    if (std::find(status_words.begin(), status_words.end(), lowered) == status_words.end()) break;
    statuses.insert(statuses.begin(), std::move(lowered));
    --name_parts;
  }
  NameAndStatuses out;
  out.statuses = std::move(statuses);
  for (std::size_t i = 0; i < name_parts; ++i) {
    if (i > 0) out.name += ", ";
    out.name.append(parts[i]);
  }
  return out;
}

bool has_status(const NameAndStatuses &read, std::initializer_list<std::string_view> wanted) {
  return std::any_of(read.statuses.begin(), read.statuses.end(), [&](const std::string &status) {
    return std::find(wanted.begin(), wanted.end(), status) != wanted.end();
  });
}

bool is_listed(const CallPeople &people, std::string_view name) {
  return std::any_of(people.participants.begin(), people.participants.end(),
                     [&](const CallParticipant &p) { return p.name == name; });
}

void add_participant(CallPeople &people, std::string_view raw, bool me) {
  std::string name = plain_name(raw);
  if (name.empty() || is_listed(people, name)) return;
  people.participants.push_back({std::move(name), me});
}

// One text of an element of a Meet page: a participant's menu button or a speaking marker.
void read_meet_text(CallPeople &people, std::string_view text) {
  if (text.starts_with(kMoreOptionsFor)) {
    const std::string_view rest = text.substr(kMoreOptionsFor.size());
    if (!rest.ends_with(kMeetYou)) add_participant(people, rest, false);
    return;
  }
  if (!text.ends_with(kIsSpeaking)) return;
  const std::string_view who = text.substr(0, text.size() - kIsSpeaking.size());
  if (who.ends_with(kMeetYou)) return;
  if (std::string name = plain_name(who); !name.empty()) people.speaking.push_back(std::move(name));
}

// One element of a Zoom window: a participant's video tile, "Video render NAME, statuses".
void read_zoom_element(CallPeople &people, const UiElement &element) {
  std::string_view text;
  if (ascii_istarts_with(element.description, kVideoRender))
    text = element.description;
  else if (ascii_istarts_with(element.name, kVideoRender))
    text = element.name;
  else
    return;
  people.tiles_seen = true;
  const auto read = split_statuses(text.substr(kVideoRender.size()), kZoomStatusWords);
  if (read.name.empty() || text::to_lower(read.name).ends_with(" (me)")) return;
  const std::string name = plain_name(read.name);
  if (name.empty()) return;
  if (has_status(read, {"speaking", "active speaker"})) people.speaking.push_back(name);
  add_participant(people, name, false);
}

// One text of a Teams element: a participant list entry, "NAME, statuses". False when the text
// names nobody.
bool read_teams_text(CallPeople &people, std::string_view text) {
  auto read = split_statuses(text, kTeamsStatusWords);
  if (read.statuses.empty() || read.name.empty()) return false;
  constexpr std::string_view kYou = " (you)";
  const bool me = text::to_lower(read.name).ends_with(kYou);
  if (me) read.name.resize(read.name.size() - kYou.size());
  const std::string name = plain_name(read.name);
  if (name.empty()) return true;
  add_participant(people, name, me);
  if (has_status(read, {"speaking"}) &&
      std::find(people.speaking.begin(), people.speaking.end(), name) == people.speaking.end())
    people.speaking.push_back(name);
  return true;
}

} // namespace

bool label_is(const UiElement &element, std::span<const std::string_view> labels) {
  const auto matches = [&](std::string_view label_text) {
    const std::string lowered = text::to_lower(text::trim(label_text));
    return std::find(labels.begin(), labels.end(), lowered) != labels.end();
  };
  return matches(element.name) || matches(element.description);
}

bool label_is(const UiElement &element, std::initializer_list<std::string_view> labels) {
  return label_is(element, std::span<const std::string_view>(labels.begin(), labels.size()));
}

bool is_meet_page(const UiElement &element) {
  if (element.role != "AXWebArea" || !element.value.starts_with(kMeetOrigin)) return false;
  const std::string_view rest = std::string_view(element.value).substr(kMeetOrigin.size());
  return rest.empty() || rest.front() == '#' || rest.front() == '/' || rest.front() == '?';
}

CallPeople meet_people(std::span<const UiElement> elements) {
  CallPeople people;
  bool in_meet = false;
  for (const UiElement &element : elements) {
    // A browser's tree holds every open page; only the Meet pages' elements are the call's.
    if (element.role == "AXWebArea") in_meet = is_meet_page(element);
    if (!in_meet) continue;
    read_meet_text(people, element.description);
    read_meet_text(people, element.name);
    read_meet_text(people, element.help);
  }
  return people;
}

CallPeople zoom_people(std::span<const UiElement> elements) {
  CallPeople people;
  for (const UiElement &element : elements)
    read_zoom_element(people, element);
  // Zoom marks more than one tile while speakers change over: then nobody is known to speak.
  if (people.speaking.size() > 1) people.speaking.clear();
  return people;
}

CallPeople teams_people(std::span<const UiElement> elements) {
  CallPeople people;
  for (const UiElement &element : elements)
    if (!read_teams_text(people, element.description)) read_teams_text(people, element.name);
  return people;
}

CallReader reader_for(std::string_view app) {
  if (app == "Arc" || app == "Brave" || app == "Google Chrome" || app == "Microsoft Edge")
    return meet_people;
  if (app == "Zoom") return zoom_people;
  if (app == "Microsoft Teams") return teams_people;
  return {};
}

} // namespace tessaly::recording::call
