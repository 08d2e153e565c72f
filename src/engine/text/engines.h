// The recognition engines by the names that settings, notes and metrics store.
#pragma once

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly::engine {

// Written everywhere by name: "parakeet", "whisper-turbo", "whisper-small".
enum class Engine : std::uint8_t { Parakeet = 0, WhisperTurbo = 1, WhisperSmall = 2 };

std::string_view engine_name(Engine engine);
// Exact names only; otherwise "unknown engine {}; use parakeet, whisper-turbo or whisper-small".
tl::expected<Engine, std::string> parse_engine(std::string_view text);

} // namespace tessaly::engine
