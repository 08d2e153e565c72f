// Which of a meeting application's windows is the call: a verdict on a window's title, a
// verdict on the controls among its elements (hang up, leave), the one Google Meet tab among a
// browser's windows, and the words of a title that may name the meeting or its people. Pure
// functions; application names are display names, compared exactly.
#pragma once

#include "src/platform/ui_tree.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::recording::call {

enum class TitleVerdict : std::uint8_t { Meeting = 0, CheckControls = 1, NotMeeting = 2 };
enum class ControlsVerdict : std::uint8_t { NoRule = 0, NoControls = 1, InCall = 2 };

bool has_title_rule(std::string_view app);
bool is_browser_app(std::string_view app);
TitleVerdict title_shows_meeting(std::string_view app, std::string_view title);
ControlsVerdict ui_shows_call_controls(std::string_view app,
                                       std::span<const platform::UiElement> elements);
// The index of the one Google Meet tab among the titles; none when there is none or two.
std::optional<std::size_t> find_meet_tab(std::span<const std::string> titles, std::string_view app);
std::vector<std::string> title_words(std::string_view app, std::string_view title);
// The `title_words` of the name of every "AXWindow" element, in element order (repeats kept).
std::vector<std::string> window_title_words(std::string_view app,
                                            std::span<const platform::UiElement> elements);

} // namespace tessaly::recording::call
