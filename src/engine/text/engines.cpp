/*
 * Converts engines to their stored names and back; parsing compares against the names the first
 * function returns, so both directions agree.
 */
#include "src/engine/text/engines.h"

#include <fmt/format.h>

namespace tessaly::engine {

std::string_view engine_name(Engine engine) {
  switch (engine) {
  case Engine::Parakeet: return "parakeet";
  case Engine::WhisperTurbo: return "whisper-turbo";
  case Engine::WhisperSmall: return "whisper-small";
  }
  // Reached only when the value is none of the enumerators.
  return "whisper-small";
}

tl::expected<Engine, std::string> parse_engine(std::string_view text) {
  // A new engine must be added to this list as well, or its name will not parse.
  for (Engine engine : {Engine::Parakeet, Engine::WhisperTurbo, Engine::WhisperSmall})
    if (text == engine_name(engine)) return engine;
  return tl::unexpected(
      fmt::format("unknown engine {}; use parakeet, whisper-turbo or whisper-small", text));
}

} // namespace tessaly::engine
