// Dictation styles per application: the tables, the JSON reading and the transforms.
#include "src/dictation/style/style.h"

#include "src/common/unicode_text.h"

#include <algorithm>
#include <utility>

namespace tessaly::dictation::style {
namespace {

// Turns stored JSON into four styles, one per kind of application, and rewrites dictated text in
// the style that fits its target. The JSON readers come down to style_from_value and named_style.
// For text, apply_app_style asks app_context for the kind, uses it as the index into the styles
// and hands each paragraph to apply_dictation_style. Enum values double as array indexes, so this
// name list must keep the order of DictationStyle, and kContextKeys that of StyleContext. Nothing
// is kept between calls.
constexpr std::array<std::string_view, 3> kStyleNames = {"formal", "casual", "veryCasual"};

using Row = std::pair<std::string_view, StyleContext>;

// Executable names as the foreground read gives them (lower case). The Windows names of the
// applications, then the Linux process names of the same applications.
constexpr std::array<Row, 21> kContextsByExe = {{
    {"whatsapp.exe", StyleContext::Messages},
    {"whatsapp.root.exe", StyleContext::Messages},
    {"telegram.exe", StyleContext::Messages},
    {"signal.exe", StyleContext::Messages},
    {"discord.exe", StyleContext::Messages},
    {"slack.exe", StyleContext::WorkChat},
    {"ms-teams.exe", StyleContext::WorkChat},
    {"teams.exe", StyleContext::WorkChat},
    {"outlook.exe", StyleContext::Email},
    {"olk.exe", StyleContext::Email},
    {"hxoutlook.exe", StyleContext::Email},
    {"whatsapp-for-linux", StyleContext::Messages},
    {"telegram-desktop", StyleContext::Messages},
    {"telegram", StyleContext::Messages},
    {"signal-desktop", StyleContext::Messages},
    {"discord", StyleContext::Messages},
    {"slack", StyleContext::WorkChat},
    {"teams-for-linux", StyleContext::WorkChat},
    {"teams", StyleContext::WorkChat},
    {"ms-teams", StyleContext::WorkChat},
    {"prospect-mail", StyleContext::Email},
}};

// Application identifiers of another desktop platform; none is ever known here, so the table
// only matters to callers that pass one.
constexpr std::array<Row, 14> kContextsById = {{
    {"net.whatsapp.WhatsApp", StyleContext::Messages},
    {"desktop.WhatsApp", StyleContext::Messages},
    {"com.apple.MobileSMS", StyleContext::Messages},
    {"ru.keepcoder.Telegram", StyleContext::Messages},
    {"org.telegram.desktop", StyleContext::Messages},
    {"org.whispersystems.signal-desktop", StyleContext::Messages},
    {"com.hnc.Discord", StyleContext::Messages},
    {"com.tinyspeck.slackmacgap", StyleContext::WorkChat},
    {"com.microsoft.teams2", StyleContext::WorkChat},
    {"com.microsoft.teams", StyleContext::WorkChat},
    {"com.apple.mail", StyleContext::Email},
    {"com.microsoft.Outlook", StyleContext::Email},
    {"com.readdle.smartemail-Mac", StyleContext::Email},
    {"com.readdle.SparkDesktop", StyleContext::Email},
}};

// Compares exactly, case included, so the caller must bring the key into the table's spelling. An
// unlisted key gives none, which lets app_context go on to its next source.
template <std::size_t N>
std::optional<StyleContext> look_up(const std::array<Row, N> &rows, std::string_view key) {
  for (const auto &[name, context] : rows)
    if (name == key) return context;
  return std::nullopt;
}

// Supplies the words for the error texts. The three number types share one word; the default takes
// null and the library's remaining kinds, such as binary.
std::string_view json_kind(const nlohmann::json &value) {
  switch (value.type()) {
  case nlohmann::json::value_t::boolean: return "boolean";
  case nlohmann::json::value_t::number_integer:
  case nlohmann::json::value_t::number_unsigned:
  case nlohmann::json::value_t::number_float: return "number";
  case nlohmann::json::value_t::array: return "sequence";
  case nlohmann::json::value_t::object: return "map";
  case nlohmann::json::value_t::string: return "string";
  default: return "null";
  }
}

// The position of the match is the enum value: `veryCasual` is found at 2 and becomes VeryCasual.
// Case matters, and no name leads to NotSet (255).
Result<DictationStyle> named_style(std::string_view name) {
  for (std::size_t i = 0; i < kStyleNames.size(); ++i)
    if (kStyleNames[i] == name) return static_cast<DictationStyle>(i);
  return fail("unknown variant `{}`, expected one of `formal`, `casual`, `veryCasual`", name);
}

bool is_sentence_mark(char c) {
  return c == '.' || c == '!' || c == '?';
}

// Removes a single dot, so "Wait..." becomes "Wait..", and a dot followed by a space stays.
std::string drop_one_final_dot(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

// A sentence's first word keeps its capital when it is «I», begins with «I'», or holds a
// further capital (a name like «OpenAI»).
bool keeps_capital(std::string_view word) {
  if (word == "I" || word.starts_with("I'")) return true;
  const auto letters = text::chars(word);
  // Starts at the second character, as the first is the capital in question; an empty word starts
  // at its end, since stepping past that would be undefined.
  return std::any_of(letters.begin() + (letters.empty() ? 0 : 1), letters.end(),
                     [](const text::Char &c) { return text::is_uppercase(c.cp); });
}

// Copies the text word by word, lowering the first letter of a word that opens the text or follows
// a sentence mark: "Hello there. OpenAI works! Yes" becomes "hello there. OpenAI works! yes".
// Whitespace is copied as it is and leaves `sentence_start` alone, so a line break by itself
// starts no sentence.
std::string lower_sentence_starts(std::string_view text) {
  std::string out;
  bool sentence_start = true;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto first = text::code_point_at(text, i);
    if (text::is_whitespace(first.value)) {
      out.append(text, i, first.length);
      i += first.length;
      continue;
    }
    // The character at `i` is known not to be whitespace, so the word holds at least that one and
    // `word.back()` below has a byte to read.
    std::size_t end = i;
    while (end < text.size()) {
      const auto c = text::code_point_at(text, end);
      if (text::is_whitespace(c.value)) break;
      end += c.length;
    }
    const std::string_view word = text.substr(i, end - i);
    const bool lower =
        sentence_start && !keeps_capital(word) && text::is_uppercase(text::first_char(word).cp);
    out += lower ? text::lower_first(word) : std::string(word);
    // Looking at the last byte is enough, because an ASCII mark never occurs inside a longer UTF-8
    // sequence. A mark followed by a closing quote doesn't count.
    sentence_start = is_sentence_mark(word.back());
    i = end;
  }
  return out;
}

} // namespace

// An unknown key yields the distance to the end, 4, which is no valid index; callers must compare
// it with the size before using it.
std::size_t parse_style_context(std::string_view key) {
  const auto at = std::find(kContextKeys.begin(), kContextKeys.end(), key);
  return static_cast<std::size_t>(at - kContextKeys.begin());
}

Result<DictationStyle> style_from_value(const nlohmann::json &value) {
  if (value.is_null()) return DictationStyle::NotSet;
  if (value.is_string()) return named_style(value.get<std::string>());
  if (value.is_object()) {
    // The object form carries the name as its key, as in {"casual": null}; the count is checked
    // first so that `begin()` has a member to point at.
    if (value.size() != 1)
      return fail("invalid length {}, expected map with a single key", value.size());
    if (!value.begin()->is_null())
      return fail("invalid type: {}, expected unit", json_kind(*value.begin()));
    return named_style(value.begin().key());
  }
  return fail("invalid type: {}, expected string or map", json_kind(value));
}

Result<DictationStyle> style_from_arg(const nlohmann::json &value) {
  return style_from_value(value);
}

Result<Styles> styles_from_value(const nlohmann::json &value) {
  Styles styles = kNoStyles;
  if (value.is_object()) {
    for (const auto &[key, member] : value.items()) {
      const std::size_t context = parse_style_context(key);
      // Skipped before its value is read, so a malformed style under an unknown key causes no
      // error.
      if (context >= styles.size()) continue;
      TRY(style, style_from_value(member));
      styles[context] = style;
    }
    return styles;
  }
  if (value.is_array()) {
    // This limit keeps `styles[i]` in range below. A shorter array is accepted, and the contexts
    // it doesn't reach stay NotSet from kNoStyles.
    if (value.size() > styles.size())
      return fail("invalid length {}, expected at most 4 styles", value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      TRY(style, style_from_value(value[i]));
      styles[i] = style;
    }
    return styles;
  }
  return fail("invalid type: {}, expected a map or a sequence of styles", json_kind(value));
}

nlohmann::json styles_to_json(const Styles &styles) {
  nlohmann::json out = nlohmann::json::object();
  for (std::size_t i = 0; i < styles.size(); ++i) {
    // NotSet is 255, beyond the three names, so it is written as null, which style_from_value
    // reads back as NotSet.
    const auto n = static_cast<std::size_t>(styles[i]);
    out[std::string(kContextKeys[i])] =
        n < kStyleNames.size() ? nlohmann::json(kStyleNames[n]) : nlohmann::json(nullptr);
  }
  return out;
}

StyleContext app_context(const std::optional<std::string> &app_id,
                         const std::optional<std::string> &exe) {
  // An identifier missing from the table doesn't settle the matter: the executable is still tried
  // before Other is returned.
  if (app_id)
    if (auto context = look_up(kContextsById, *app_id)) return *context;
  // The table's names are in lower case, so "Slack.EXE" is found only after this conversion.
  if (exe)
    if (auto context = look_up(kContextsByExe, text::to_lower(*exe))) return *context;
  return StyleContext::Other;
}

std::string apply_dictation_style(std::string_view paragraph, DictationStyle style) {
  switch (style) {
  case DictationStyle::Formal: {
    // Needed before `out.back()`, and it keeps empty paragraphs empty: apply_app_style passes one
    // for four line breaks in a row or for text ending in a blank line, and none of them gains a
    // stray dot.
    if (paragraph.empty()) return {};
    std::string out = text::upper_first(paragraph);
    if (!is_sentence_mark(out.back())) out += '.';
    return out;
  }
  case DictationStyle::Casual: return drop_one_final_dot(paragraph);
  // The temporary string lives until the outer call returns, so the view onto it stays valid. "Hi
  // Bob. See you." becomes "hi Bob. see you".
  case DictationStyle::VeryCasual: return lower_sentence_starts(drop_one_final_dot(paragraph));
  case DictationStyle::NotSet: break;
  }
  return std::string(paragraph);
}

std::string apply_app_style(const Styles &styles, const std::optional<std::string> &app_id,
                            const std::optional<std::string> &exe, std::string_view text) {
  // app_context returns one of its four enumerators, 0 to 3, so the index always fits.
  const DictationStyle style = styles[static_cast<std::size_t>(app_context(app_id, exe))];
  if (style == DictationStyle::NotSet) return std::string(text);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t blank = text.find("\n\n", start);
    // For the last paragraph `blank` is npos; the difference is then still a huge count, which
    // `substr` cuts to the rest of the text.
    out += apply_dictation_style(text.substr(start, blank - start), style);
    if (blank == std::string_view::npos) break;
    out += "\n\n";
    // Steps over both line breaks. In "a\n\nb" the break is found at 1 and the next paragraph
    // starts at 3; a third line break would belong to that paragraph.
    start = blank + 2;
  }
  return out;
}

} // namespace tessaly::dictation::style
