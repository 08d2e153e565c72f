// Fitting dictated text to what stands before the caret: whether a space goes in front, and
// whether the first word continues an unfinished sentence in lower case. Also the display name
// of an application from its executable name. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::dictation {

struct FittedText {
  bool needs_space = false;
  std::string text;
};

// `before`: the text before the caret, none when it could not be read (or the target is
// private). A snippet's text is never lower-cased.
FittedText fit_to_caret(const std::optional<std::string> &before, std::string text,
                        bool is_snippet);

// «slack.exe» gives «Slack»: a final ".exe" (in lower case only) goes, the first character is
// upper-cased.
std::string app_display_name(std::string_view executable);

// The words that continue a sentence when they come first.
bool is_continuation_word(std::string_view lowered_word);

} // namespace tessaly::dictation
