// Fixed language tables of the two back-ends; the choice of back-end and the Whisper model's
// language pick both read them.
#include "src/engine/text/languages.h"

#include <algorithm>
#include <array>

namespace tessaly::engine {
namespace {

// The count is part of the type: an extra code does not compile, but one too few leaves an empty
// string at the end that `has_language` would find, so change count and list together.
constexpr std::array<std::string_view, 25> kParakeet = {
    "bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr", "de", "el", "hu", "it",
    "lv", "lt", "mt", "pl", "pt", "ro", "sk", "sl", "es", "sv", "ru", "uk"};

// Codes are not all two letters long; "haw" and "yue" have three.
constexpr std::array<std::string_view, 100> kWhisper = {
    "en", "zh", "de", "es",  "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv",
    "it", "id", "hi", "fi",  "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no",
    "th", "ur", "hr", "bg",  "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr",
    "az", "sl", "kn", "et",  "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si",  "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu",
    "am", "yi", "lo", "uz",  "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl",
    "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// An array of one, so that it can be handed out as a span like the other tables.
constexpr std::array<std::string_view, 1> kEnglishOnly = {"en"};

} // namespace

// The spans point at constants that live as long as the program, so callers may keep them.
std::span<const std::string_view> parakeet_languages() {
  return kParakeet;
}
std::span<const std::string_view> whisper_languages() {
  return kWhisper;
}
std::span<const std::string_view> english_only_languages() {
  return kEnglishOnly;
}

// "en" is found, but "EN" and "en-US" are not; an empty list contains nothing.
bool has_language(std::span<const std::string_view> list, std::string_view code) {
  return std::find(list.begin(), list.end(), code) != list.end();
}

} // namespace tessaly::engine
