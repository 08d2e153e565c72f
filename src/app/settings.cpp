// Reading the start-up keys of the settings file. Each reader takes the store (or null) and
// falls back to the key's default for a missing key or a value of another type.
#include "src/app/settings.h"

#include "src/common/files.h"
#include "src/common/log.h"
#include "src/dictation/style/style.h"
#include "src/store/history/history.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

// Turns a null store into the same nullopt as a missing key, so the readers below need no null
// check of their own.
std::optional<Json> get(const SettingsStore *store, std::string_view key) {
  if (store == nullptr) return std::nullopt;
  return store->get(key);
}

bool get_bool(const SettingsStore *store, std::string_view key, bool fallback) {
  auto value = get(store, key);
  // Nothing is converted: a stored 1 or the text "true" is not a boolean and gives the fallback.
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

// The match is exact, so "Dark" with a capital gives System, as does any unknown text.
Appearance read_appearance(const SettingsStore *store) {
  auto value = get(store, "appearance");
  if (!value || !value->is_string()) return Appearance::System;
  const auto text = value->get<std::string>();
  if (text == "dark") return Appearance::Dark;
  if (text == "light") return Appearance::Light;
  return Appearance::System;
}

MicSettings read_mic_settings(const SettingsStore *store) {
  MicSettings mics{.headset_mic = get_bool(store, "headsetMic", false),
                   .builtin_mic = get_bool(store, "dictationBuiltInMic", false),
                   .microphone = std::nullopt};
  // An empty string is kept as a name; only a missing or non-text value leaves microphone unset.
  if (auto name = get(store, "microphone"); name && name->is_string())
    mics.microphone = name->get<std::string>();
  return mics;
}

} // namespace

const std::vector<std::string> &default_history_excluded_apps() {
  return store::history::default_excluded_apps();
}

bool settings_unreadable(const std::filesystem::path &roaming) {
  const auto file = roaming / kSettingsFile;
  std::error_code ec;
  const bool exists = std::filesystem::exists(file, ec);
  // Only a file known to be absent counts as readable here, as on a first launch. When the
  // existence test itself fails, the read below decides.
  if (!ec && !exists) return false;
  bool unreadable = true;
  if (auto text = read_file_bytes(file)) {
    auto parsed = parse_json_strict(*text);
    // Valid JSON is not enough: a file holding just [] parses but is no object, so it counts as
    // unreadable.
    unreadable = !parsed || !parsed->is_object();
  }
  if (unreadable) logger.warn("cloud: settings.json unreadable, Cloud starts disabled");
  return unreadable;
}

// Acts only on a store without a single key, so a user's existing settings never gain this
// appearance. True means that the value was set in the store, even if saving it failed.
bool apply_first_launch_default(bool unreadable, SettingsStore *store) {
  if (unreadable || store == nullptr || store->size() != 0) return false;
  store->set("appearance", "light");
  (void)store->save();
  return true;
}

// An unreadable file means off, whatever the store holds. Otherwise cloudEnabled decides, then the
// older key cloudCleanup, and with neither the switch is on.
bool decide_cloud_switch(bool unreadable, SettingsStore *store) {
  bool on = true;
  if (unreadable) {
    on = false;
  } else if (store != nullptr) {
    // A value of another type counts as missing: with cloudEnabled "no" and cloudCleanup false,
    // the second key decides and the cloud starts off.
    if (auto enabled = store->get("cloudEnabled"); enabled && enabled->is_boolean())
      on = enabled->get<bool>();
    else if (auto legacy = store->get("cloudCleanup"); legacy && legacy->is_boolean())
      on = legacy->get<bool>();
  }
  // Only off is written back, which also carries a false from cloudCleanup over to cloudEnabled. A
  // failed save changes nothing in the answer for this run.
  if (!on && store != nullptr) {
    store->set("cloudEnabled", false);
    if (auto saved = store->save(); !saved)
      logger.warn("cloud: setting not saved: {}", saved.error().message);
  }
  return on;
}

// All or nothing: one malformed entry discards the whole list, while an empty array gives an empty
// list and not nullopt.
std::optional<std::vector<Snippet>> parse_snippets(const Json &value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<Snippet> snippets;
  for (const Json &entry : value) {
    if (!entry.is_object()) return std::nullopt;
    auto trigger = entry.find("trigger");
    auto text = entry.find("text");
    if (trigger == entry.end() || text == entry.end() || !trigger->is_string() ||
        !text->is_string())
      return std::nullopt;
    snippets.push_back({trigger->get<std::string>(), text->get<std::string>()});
  }
  return snippets;
}

std::optional<DictationStyles> parse_dictation_styles(const Json &value) {
  auto read = dictation::style::styles_from_value(value);
  if (!read) return std::nullopt;
  DictationStyles styles{};
  // Slots are matched by index, and a NotSet one keeps its initial value. The cast carries the
  // bare number over, so a style must have the same number on both sides.
  for (std::size_t i = 0; i < styles.size(); ++i)
    if ((*read)[i] != dictation::style::DictationStyle::NotSet)
      styles[i] = static_cast<DictationStyle>((*read)[i]);
  return styles;
}

HistorySettings read_history_settings(const SettingsStore *store) {
  HistorySettings history{
      .days = kDefaultHistoryDays, .on = true, .excluded_apps = default_history_excluded_apps()};
  // Kept as it stands, a negative count too: that one keeps every dictation (the purge skips it).
  const std::optional<Json> days = get(store, "historyDays");
  history.days = store::history::history_days_from_setting(days ? &*days : nullptr);
  // Zero days turns the history off, while a negative count leaves it on. The dictationHistory key
  // below can only turn it off: with historyDays 0, a true there changes nothing.
  history.on = history.days != 0;
  if (auto switch_value = get(store, "dictationHistory");
      switch_value && switch_value->is_boolean() && !switch_value->get<bool>())
    history.on = false;
  // A valid list replaces the defaults and is not added to them, so an empty array excludes no
  // application. One entry that is not text, as in ["a", 3], keeps all the defaults.
  if (auto apps = get(store, "historyExcludedApps"); apps && apps->is_array()) {
    std::vector<std::string> names;
    bool all_text = true;
    for (const Json &name : *apps) {
      if (!name.is_string()) {
        all_text = false;
        break;
      }
      names.push_back(name.get<std::string>());
    }
    if (all_text) history.excluded_apps = std::move(names);
  }
  return history;
}

// A null store is allowed and yields the defaults throughout.
StartupSettings read_startup_settings(const SettingsStore *store) {
  StartupSettings s;
  s.appearance = read_appearance(store);
  s.show_in_dock = get_bool(store, "showInDock", true);
  if (auto value = get(store, "snippets")) s.snippets = parse_snippets(*value);
  s.polish = {.cloud_polish = get_bool(store, "cloudPolish", false),
              .auto_polish = get_bool(store, "autoPolish", false),
              .cloud_polish_selection = get_bool(store, "cloudPolishSelection", true)};
  if (auto value = get(store, "dictationStyle")) s.dictation_style = parse_dictation_styles(*value);
  s.mics = read_mic_settings(store);
  s.cues = {.dictation_sounds = get_bool(store, "dictationSounds", false),
            .mute_media = get_bool(store, "muteMediaWhileDictating", false)};
  s.history = read_history_settings(store);
  // Kept as raw Json of whatever type was stored; its reader has to check the shape.
  s.voice_shortcuts = get(store, "voiceShortcuts");
  s.windows_defaults = get_bool(store, "windowsDefaults", false);
  s.windows_polish_key = get_bool(store, "windowsPolishKey", false);
  s.keep_audio = get_bool(store, "keepAudio", false);
  s.show_bar_always = get_bool(store, "showBarAlways", true);
  s.hide_tray_icon = get_bool(store, "hideTrayIcon", false);
  return s;
}

} // namespace tessaly::app
