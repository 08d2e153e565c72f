// The keys of "settings.json" that the setup routine reads, each with its type, default and
// legacy fallback, and the two values setup may write: "appearance" on a first launch and
// "cloudEnabled" when the Cloud switch starts off. A store that could not be opened is passed
// as null and gives every key its default. Wrong types fall back too; a setting never stops
// the start-up.
#pragma once

#include "src/app/settings_store.h"
#include "src/store/history/history.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::app {

inline constexpr std::string_view kSettingsFile = "settings.json";
using store::history::kDefaultHistoryDays;

enum class Appearance { System, Light, Dark };

struct Snippet {
  std::string trigger;
  std::string text;
};

enum class DictationStyle { Formal, Casual, VeryCasual };
// Indexed in the order "messages", "workChat", "email", "other".
using DictationStyles = std::array<std::optional<DictationStyle>, 4>;
inline constexpr std::array<std::string_view, 4> kStyleContexts = {"messages", "workChat", "email",
                                                                   "other"};

struct PolishSettings {
  bool cloud_polish = false;
  bool auto_polish = false;
  bool cloud_polish_selection = true;
};

struct CueSettings {
  bool dictation_sounds = false;
  bool mute_media = false;
};

struct HistorySettings {
  std::int64_t days = kDefaultHistoryDays; // 0: history off; negative: keep everything
  bool on = true;
  std::vector<std::string> excluded_apps;
};

struct MicSettings {
  bool headset_mic = false;
  bool builtin_mic = false;
  std::optional<std::string> microphone;
};

// Everything setup reads, in its reading order.
struct StartupSettings {
  Appearance appearance = Appearance::System;
  bool show_in_dock = true;
  std::optional<std::vector<Snippet>> snippets;
  PolishSettings polish;
  std::optional<DictationStyles> dictation_style;
  MicSettings mics;
  CueSettings cues;
  HistorySettings history;
  std::optional<Json> voice_shortcuts;
  bool windows_defaults = false;
  bool windows_polish_key = false;
  bool keep_audio = false;
  bool show_bar_always = true;
  bool hide_tray_icon = false;
};

const std::vector<std::string> &default_history_excluded_apps();

// True when "settings.json" exists in `roaming` but cannot be read or is not exactly one JSON
// object (members named twice included); logs the warning then. A missing file is readable.
bool settings_unreadable(const std::filesystem::path &roaming);

// Sets "appearance" to "light" and saves at once, when the file was readable and the store is
// open and empty. Answers whether it did.
bool apply_first_launch_default(bool unreadable, SettingsStore *store);

// The Cloud switch at start; writes "cloudEnabled": false (saved at once) when it is off and the
// store is open.
bool decide_cloud_switch(bool unreadable, SettingsStore *store);

StartupSettings read_startup_settings(const SettingsStore *store);

// The single readers, for the keys read on their own.
std::optional<std::vector<Snippet>> parse_snippets(const Json &value);
std::optional<DictationStyles> parse_dictation_styles(const Json &value);
HistorySettings read_history_settings(const SettingsStore *store);

} // namespace tessaly::app
