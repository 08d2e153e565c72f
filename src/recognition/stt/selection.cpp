// The back-end choice and its two files. Neither file is trimmed when read: "de\n" is not "de".
// A file that cannot be written costs a warning; the in-memory choice still changes.
#include "src/recognition/stt/selection.h"
#include "src/common/files.h"
#include "src/recognition/hardware.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/engine/text/languages.h"
#include "src/recognition/voice_model/verified.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tessaly::recognition::stt {
namespace {

// Keeps the user's voice language and engine flag on disk and derives the current engine from them
// and the hardware class. Loading reads both files once and fills a Selection; each of the two
// setters then rewrites its own file, works out the engine again and publishes it through the
// watched cell. After loading, the language string is read and written under language_mutex, while
// the engine is stored in its cell once that lock is released.
constexpr Logger logger{"brevant_desktop::stt"};

// The file's content when it can be read as UTF-8 text.
std::optional<std::string> read_text_file(const std::filesystem::path &path) {
  auto content = read_file_bytes(path);
  // Unreadable and non-UTF-8 files look the same to callers: no value.
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  return std::move(*content);
}

// The engine travels as its byte, which Selection::current casts back. With always_wake the store
// goes through set even if the byte is the same as before; otherwise set_if_changed is used.
void store_engine(Selection &selection, engine::Engine chosen, bool always_wake) {
  const auto byte = static_cast<std::uint8_t>(chosen);
  if (always_wake)
    selection.engine->set(byte);
  else
    selection.engine->set_if_changed(byte);
}

} // namespace

bool is_whisper_language(std::string_view code) {
  return engine::has_language(engine::whisper_languages(), code);
}

// The override stays disabled, so the result depends on language, hardware and flag alone.
engine::Engine current_engine(const std::optional<std::string> &flag,
                              engine::HardwareClass hardware, std::string_view language) {
  return recognition::choose_stt_backend({.stt_flag = flag,
                                          .override_name = std::nullopt,
                                          .language = std::string(language),
                                          .hardware = hardware,
                                          .override_allowed = false});
}

std::string system_language_from(std::optional<std::string_view> display_language) {
  if (!display_language) return "en";
  // Without a separator the search gives npos and substr keeps the whole name. "pt_BR.UTF-8"
  // yields "pt", while "fil_PH" yields three bytes and falls back to "en".
  auto code = display_language->substr(0, display_language->find_first_of("_-"));
  if (code.size() != 2) return "en";
  return text::ascii_lower(code);
}

std::optional<std::string> preferred_display_language() {
  for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string_view text(value);
    text = text.substr(0, text.find(':')); // LANGUAGE is a list of preferences
    // Just the first list entry of a variable is looked at: "de:en" gives "de", but "C:de" moves
    // on to the next variable.
    if (text.empty() || text == "C" || text == "POSIX" || text.starts_with("C.")) continue;
    return std::string(text);
  }
  return std::nullopt;
}

std::shared_ptr<Selection> load_selection(const std::filesystem::path &data_folder,
                                          engine::HardwareClass hardware,
                                          std::string system_language) {
  auto selection = std::make_shared<Selection>();
  selection->stt_flag_path = data_folder / "stt-flag";
  selection->voice_language_path = data_folder / "voice-language";
  selection->hardware = hardware;
  const auto flag = read_text_file(selection->stt_flag_path);
  const auto stored = read_text_file(selection->voice_language_path);
  // Stays "en" when the file is missing, unreadable or holds an unknown code.
  std::string language = "en";
  if (stored && *stored == "auto")
    language = system_language;
  else if (stored && is_whisper_language(*stored))
    language = *stored;
  // Moved only now because the "auto" branch above copies from it; language is likewise moved
  // after the engine has been computed from it.
  selection->system_language = std::move(system_language);
  selection->engine = std::make_shared<recognition::voice_model::Watched<std::uint8_t>>(
      static_cast<std::uint8_t>(current_engine(flag, hardware, language)));
  selection->language = std::move(language);
  return selection;
}

std::shared_ptr<Selection> load_selection(const std::filesystem::path &data_folder) {
  return load_selection(data_folder, recognition::hardware_class(),
                        system_language_from(preferred_display_language()));
}

// Returns a copy made under the lock, so the caller's string is unaffected by a later change.
std::string selected_language(const Selection &selection) {
  std::lock_guard lock(selection.language_mutex);
  return selection.language;
}

Status set_voice_language(Selection &selection, std::string_view lang,
                          const SendSetLanguage &send_set_language) {
  // Checked before anything is written, so a rejected code leaves file, language and engine as
  // they were.
  if (lang != "auto" && !is_whisper_language(lang)) return fail("unsupported language {}", lang);
  if (auto written =
          recognition::voice_model::write_file_replacing(selection.voice_language_path, lang);
      !written)
    logger.warn("stt: could not save language: {}", written.error().message);
  // The file keeps the word "auto" while memory holds the resolved code, so the next start
  // resolves it again from that session's display language.
  const std::string resolved = lang == "auto" ? selection.system_language : std::string(lang);
  {
    std::lock_guard lock(selection.language_mutex);
    selection.language = resolved;
  }
  // Selection does not hold the flag itself, so it is read from its file again.
  const auto flag = read_text_file(selection.stt_flag_path);
  // Two languages that lead to the same engine leave the cell's value unchanged.
  store_engine(selection, current_engine(flag, selection.hardware, resolved), false);
  // An empty std::function would throw when called. The lock is already released here, so the
  // callback may call selected_language without deadlock.
  if (send_set_language) send_set_language(resolved);
  return {};
}

nlohmann::ordered_json set_stt_flag(Selection &selection, std::optional<std::string_view> flag) {
  std::error_code error;
  // Must be asked before the write below, which creates the file. With the error_code overload a
  // failed query does not throw and counts as absent.
  const bool existed = std::filesystem::exists(selection.stt_flag_path, error);
  // An absent flag is written as empty text, so the file exists afterwards and the next call sees
  // existed as true.
  const std::string text(flag.value_or(""));
  if (auto written = recognition::voice_model::write_file_replacing(selection.stt_flag_path, text);
      !written)
    logger.warn("stt: could not save flag: {}", written.error().message);
  engine::Engine chosen;
  {
    std::lock_guard lock(selection.language_mutex);
    // Uses the new text rather than reading the file back, so the choice takes effect even if the
    // write failed.
    chosen = current_engine(text, selection.hardware, selection.language);
  }
  // The first flag ever stored goes through set, even when it leads to the engine already current.
  store_engine(selection, chosen, !existed);
  nlohmann::ordered_json result;
  result["engine"] = engine::engine_name(chosen);
  result["hardware_class"] = engine::hardware_class_name(selection.hardware);
  return result;
}

} // namespace tessaly::recognition::stt
