// Dictation styles per application: the user picks formal, casual or very casual (or none) for
// each kind of application (messages, work chat, e-mail, other); the application a dictation
// goes to is sorted into its kind by a built-in table, and that kind's style reshapes the text
// paragraph by paragraph.
#pragma once

#include "src/common/result.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::dictation::style {

enum class DictationStyle : std::uint8_t { Formal = 0, Casual = 1, VeryCasual = 2, NotSet = 255 };

enum class StyleContext : std::uint8_t { Messages = 0, WorkChat = 1, Email = 2, Other = 3 };

// One style per context, in the order of StyleContext.
using Styles = std::array<DictationStyle, 4>;
inline constexpr Styles kNoStyles = {DictationStyle::NotSet, DictationStyle::NotSet,
                                     DictationStyle::NotSet, DictationStyle::NotSet};
inline constexpr std::array<std::string_view, 4> kContextKeys = {"messages", "workChat", "email",
                                                                 "other"};

// "messages" 0, "workChat" 1, "email" 2, "other" 3, any other key 4.
std::size_t parse_style_context(std::string_view key);

// One style from JSON: its name, an object whose one key is the name and whose value is null,
// or null for not set. The errors say what was wrong.
Result<DictationStyle> style_from_value(const nlohmann::json &value);
// The same for the argument of the command that sets the styles.
Result<DictationStyle> style_from_arg(const nlohmann::json &value);

// The four styles from an object keyed by context (unknown keys skipped, missing or null ones
// not set) or an array of at most four styles in context order.
Result<Styles> styles_from_value(const nlohmann::json &value);
// The object form with every context: its style's name, or null.
nlohmann::json styles_to_json(const Styles &styles);

// The context of an application: by its identifier when one is known, else by its executable
// (lower case, exact), else other.
StyleContext app_context(const std::optional<std::string> &app_id,
                         const std::optional<std::string> &exe);

// One paragraph in one style.
std::string apply_dictation_style(std::string_view paragraph, DictationStyle style);

// The text in the style of the application's context, paragraph by paragraph (paragraphs are
// separated by a blank line, which stays); unchanged when that context has no style.
std::string apply_app_style(const Styles &styles, const std::optional<std::string> &app_id,
                            const std::optional<std::string> &exe, std::string_view text);

} // namespace tessaly::dictation::style
