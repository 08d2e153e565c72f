// The system-wide shortcuts of dictation. Four voice shortcuts (dictate, pasteLast, polish,
// polishSelection) come from the setting "voiceShortcuts" over the current default set, are
// registered at start and changed by the front end; a press becomes an event on the dictation
// queue. Five answer shortcuts are registered only while the front end asks for them; a press
// emits "answer-shortcut" with the action's name.
//
// Both reach the desktop through `ShortcutRegistrar`. One key does one thing: a change that
// gives a voice binding the keys of another, or of a meeting's answer keys, is refused before
// the registrar is asked. Lock order: `VoiceShortcutKeys::bindings_lock`, then its
// `refused_lock` or `AnswerShortcutKeys::lock`; registrar calls run under `bindings_lock`.
#pragma once

#include "src/common/result.h"
#include "src/common/strict_json.h"
#include "src/dictation/base/events.h"
#include "src/platform/global_shortcuts.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::dictation::shortcuts {

using dictation::DictationEvent;

using platform::KeyHandler;
using platform::ShortcutRegistrar;

enum class Binding { Dictate = 0, PasteLast = 1, Polish = 2, PolishSelection = 3 };
inline constexpr std::array kBindings{Binding::Dictate, Binding::PasteLast, Binding::Polish,
                                      Binding::PolishSelection};
inline constexpr std::array<std::string_view, 4> kBindingKeys = {"dictate", "pasteLast", "polish",
                                                                 "polishSelection"};

// Indexed by `Binding`.
struct VoiceShortcuts {
  std::array<std::string, 4> keys;
  const std::string &operator[](Binding b) const { return keys[static_cast<std::size_t>(b)]; }
  std::string &operator[](Binding b) { return keys[static_cast<std::size_t>(b)]; }
  bool operator==(const VoiceShortcuts &) const = default;
};

VoiceShortcuts default_voice_shortcuts(bool current);
// What a binding does, as the shortcut editor names it ("Dictate (hold or tap)").
std::string_view binding_label(Binding binding);
// Whether two accelerators are the same keys: names without case, a modifier by any of its
// names, in any order ("Ctrl+alt+Space" is "CommandOrControl+Alt+Space").
bool same_keys(std::string_view a, std::string_view b);
// An accelerator as the keys read on this desktop: "CommandOrControl+Alt+Space" is
// "Ctrl+Alt+Space".
std::string keys_text(std::string_view accelerator);
// An object with "dictate" and "pasteLast" required ("polish" defaults to "Alt+1",
// "polishSelection" to "CommandOrControl+Alt+H"), or an array of two to four strings.
Result<VoiceShortcuts> voice_shortcuts_from_json(const Json &value);
Json voice_shortcuts_to_json(const VoiceShortcuts &shortcuts);
VoiceShortcuts migrate_voice_shortcuts(VoiceShortcuts stored, bool windows_defaults,
                                       bool windows_polish_key);

// What a press of each binding sends (none on key up, except dictate's `ShortcutUp`).
std::optional<DictationEvent> on_dictate_key(bool pressed);
// The dictate command with one event only (no key up to follow): a hands-free toggle, with
// the dictate key-down's perf line and press hooks.
DictationEvent on_dictate_toggle();
std::optional<DictationEvent> on_paste_last_key(bool pressed);
std::optional<DictationEvent> on_polish_key(bool pressed);
std::optional<DictationEvent> on_polish_selection_key(bool pressed);
using Mapping = std::optional<DictationEvent> (*)(bool);
Mapping mapping_for(Binding binding);

// What the dictate key down does besides sending: marks a dictation start as pending and puts
// the controller thread's priority back. The controller installs them; empty until then.
struct PressHooks {
  std::function<void()> mark_pending;
  std::function<void()> restore_priority;
};
void set_press_hooks(PressHooks hooks);

// Whether a key down goes to dictation now; empty: always. A key down held back takes its key
// up with it, so dictation never sees the one without the other.
using PressAllowed = std::function<bool()>;

// A handler that maps `pressed` and sends the event, if any; a closed queue drops it.
KeyHandler boxed_sender_callback(Sender<DictationEvent> sender, Mapping mapping,
                                 PressAllowed allowed = {});

struct VoiceShortcutKeys {
  Sender<DictationEvent> sender;
  PressAllowed allowed;
  std::shared_ptr<ShortcutRegistrar> registrar;
  std::mutex bindings_lock;
  VoiceShortcuts bindings;
  // Whether each binding's accelerator is registered now (under `bindings_lock`): a pause
  // releases only these, a resume registers only the others.
  std::array<bool, 4> registered{};
  std::mutex refused_lock;
  std::vector<std::string> refused; // filled at start only, then only shrinks
};

// The bindings in force from the stored record and the two migration flags (each true only
// when it is the JSON value true), registered in binding order; refusals are listed.
std::shared_ptr<VoiceShortcutKeys>
install_voice_shortcuts(const std::optional<Json> &stored, bool windows_defaults,
                        bool windows_polish_key, Sender<DictationEvent> sender,
                        std::shared_ptr<ShortcutRegistrar> registrar, PressAllowed allowed = {});
struct AnswerShortcutKeys;
// All changes registered (in one go), or none. Keys that another binding has, or that `answers`
// uses in a meeting, are refused first with a text naming that action; a refusal of the
// registrar undoes this call's registrations and answers "{} couldn't be used. Another app may
// have it. ({})" for the first refused key. A refused change leaves every old key as it was.
Status set_voice_shortcuts(VoiceShortcutKeys &keys, const VoiceShortcuts &bindings,
                           AnswerShortcutKeys *answers = nullptr);
std::vector<std::string> voice_shortcuts_refused(VoiceShortcutKeys &keys);
void pause_voice_shortcuts(VoiceShortcutKeys &keys, bool paused);

// ---- Answer shortcuts ----

inline constexpr std::array<std::string_view, 5> kAnswerActions = {
    "prevPage", "nextPage", "pinAnswer", "regenerateAnswer", "captureScreen"};
// What each answer key does, in the order of kAnswerActions.
inline constexpr std::array<std::string_view, 5> kAnswerLabels = {
    "Show the previous answer", "Show the next answer", "Pin the answer", "Answer again",
    "Ask about the screen"};

struct AnswerShortcuts {
  std::array<std::string, 5> keys; // in the order of kAnswerActions
  bool operator==(const AnswerShortcuts &) const = default;
};
Result<AnswerShortcuts> answer_shortcuts_from_json(const Json &value);

struct AnswerShortcutKeys {
  std::shared_ptr<ShortcutRegistrar> registrar;
  // Emits "answer-shortcut" with the action's name to every window.
  std::shared_ptr<std::function<void(std::string_view action)>> emitter;
  std::mutex lock;
  std::optional<AnswerShortcuts> current;
  // The keys the last meeting asked for, kept after they are released: the voice shortcuts
  // stay off them.
  std::optional<AnswerShortcuts> meeting;
};
std::shared_ptr<AnswerShortcutKeys>
install_answer_shortcuts(std::shared_ptr<ShortcutRegistrar> registrar,
                         std::function<void(std::string_view action)> emitter);
// The earlier bindings released, the new ones registered; refusals are listed in the error
// "{} couldn't be used. Another app may have it." while the others stay registered.
Status set_answer_shortcuts(AnswerShortcutKeys &keys, std::optional<AnswerShortcuts> bindings);

} // namespace tessaly::dictation::shortcuts
