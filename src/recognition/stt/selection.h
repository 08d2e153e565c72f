// The choice of recognition back-end: the user's voice language and engine flag (the files
// "voice-language" and "stt-flag" in the data folder, read at start-up), the hardware class,
// and the current Engine in a watched cell that the voice setup driver waits on. The two
// commands that change the choice run on the command dispatcher's thread.
#pragma once

#include "src/common/result.h"
#include "src/engine/text/tuning.h"
#include "src/recognition/speech_model.h"
#include "src/recognition/voice_model/wait_hub.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::recognition::stt {

// One of the 100 Whisper language codes, exactly.
bool is_whisper_language(std::string_view code);

// The back-end for a flag, the hardware and a language; no forced engine.
engine::Engine current_engine(const std::optional<std::string> &flag,
                              engine::HardwareClass hardware, std::string_view language);

struct Selection {
  std::filesystem::path stt_flag_path;
  std::filesystem::path voice_language_path;
  std::string system_language;
  // The current Engine as its byte; every change raises the version and wakes the waiters.
  std::shared_ptr<recognition::voice_model::Watched<std::uint8_t>> engine;
  mutable std::mutex language_mutex;
  std::string language; // a Whisper code; "auto" already resolved
  engine::HardwareClass hardware = engine::HardwareClass::CpuOnly;

  engine::Engine current() const { return static_cast<engine::Engine>(engine->get()); }
};

// The two-letter code of a display-language name ("en-US", "pt_BR.UTF-8"): the part before
// the first "_" or "-", lower-cased, when it is exactly two bytes long; else "en".
std::string system_language_from(std::optional<std::string_view> display_language);

// The user's first preferred display language on this desktop: the first entry of LANGUAGE,
// else LC_ALL, LC_MESSAGES or LANG; "C" and "POSIX" count as none.
std::optional<std::string> preferred_display_language();

// The start-up rules, with the hardware class and the system language given.
std::shared_ptr<Selection> load_selection(const std::filesystem::path &data_folder,
                                          engine::HardwareClass hardware,
                                          std::string system_language);
// The same with the engine's hardware class and this desktop's display language.
std::shared_ptr<Selection> load_selection(const std::filesystem::path &data_folder);

std::string selected_language(const Selection &selection);

// Puts the dictation event SetLanguage on its way; a gone controller drops it silently.
using SendSetLanguage = std::function<void(const std::string &language)>;

// Command "set_voice_language": fails with "unsupported language {}" and changes nothing for
// a code that is neither "auto" nor a Whisper code.
Status set_voice_language(Selection &selection, std::string_view lang,
                          const SendSetLanguage &send_set_language);

// Command "set_stt_flag": {"engine": name, "hardware_class": name}.
nlohmann::ordered_json set_stt_flag(Selection &selection, std::optional<std::string_view> flag);

} // namespace tessaly::recognition::stt
