// What a meeting application's window shows of its call: the participants (and which of them
// is the user), who is speaking now, read from the window's elements by one reader per family
// of applications (Google Meet in a browser, Zoom, Microsoft Teams). A reader never fails: it
// gives what it found, possibly nothing.
#pragma once

#include "src/platform/ui_tree.h"

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::recording::call {

struct CallParticipant {
  std::string name;
  bool me = false; // the application marks this participant as the user
};

struct CallPeople {
  std::vector<CallParticipant> participants; // order first seen, no two names alike
  std::vector<std::string> speaking;
  std::vector<std::string> title_words; // empty from a reader; the participants watcher fills it
  bool tiles_seen = false;              // the Zoom reader saw a participant's video tile
};

// The element's name, trimmed and lower-cased, or else its description, is one of `labels`
// (lower-case).
bool label_is(const platform::UiElement &element, std::span<const std::string_view> labels);
bool label_is(const platform::UiElement &element, std::initializer_list<std::string_view> labels);

// An "AXWebArea" whose value is a Google Meet address.
bool is_meet_page(const platform::UiElement &element);

CallPeople meet_people(std::span<const platform::UiElement> elements);
CallPeople zoom_people(std::span<const platform::UiElement> elements);
CallPeople teams_people(std::span<const platform::UiElement> elements);

using CallReader = std::function<CallPeople(std::span<const platform::UiElement>)>;
// The reader of a display name: browsers with a Meet rule, Zoom, Microsoft Teams; none else.
CallReader reader_for(std::string_view app);

} // namespace tessaly::recording::call
