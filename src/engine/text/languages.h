// The language codes each recognition back-end accepts, in their fixed order. Codes are
// compared byte for byte (case-sensitive).
#pragma once

#include <span>
#include <string_view>

namespace tessaly::engine {

std::span<const std::string_view> parakeet_languages();     // 25 codes
std::span<const std::string_view> whisper_languages();      // 100 codes
std::span<const std::string_view> english_only_languages(); // "en"

bool has_language(std::span<const std::string_view> list, std::string_view code);

} // namespace tessaly::engine
