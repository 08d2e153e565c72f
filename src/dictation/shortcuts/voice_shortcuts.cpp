// The voice and answer shortcuts: see voice_shortcuts.h. A voice handler never blocks: it
// sends on the unbounded dictation queue, and the dictate handler only notes the press time.
#include "src/dictation/shortcuts/voice_shortcuts.h"

#include "src/cloud/perf/perf.h"
#include "src/common/log.h"
#include "src/common/strict_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <span>

namespace tessaly::dictation::shortcuts {
namespace {

constexpr Logger logger{"brevant_desktop"};

namespace event = dictation::dictation_event;

std::mutex g_hooks_lock;
PressHooks g_hooks;

// One record of accelerator texts: an object with the given keys (the later ones optional
// when `fallbacks` gives them), or an array of `min_len` to keys.size() strings.
template <std::size_t N>
Result<std::array<std::string, N>>
read_record(const Json &value, const std::array<std::string_view, N> &keys, std::size_t min_len,
            const std::array<std::optional<std::string_view>, N> &fallbacks,
            std::string_view expected) {
  std::array<std::string, N> out;
  auto string_of = [](const Json &v) -> Result<std::string> {
    if (!v.is_string()) return invalid_json_type(v, "a string");
    return v.get<std::string>();
  };
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = value.find(keys[i]);
      if (it == value.end()) {
        if (!fallbacks[i]) return fail("missing field `{}`", keys[i]);
        out[i] = std::string(*fallbacks[i]);
        continue;
      }
      TRY(text, string_of(*it));
      out[i] = std::move(text);
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() < min_len || value.size() > N)
      return fail("invalid length {}, expected {}", value.size(), expected);
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= value.size()) {
        out[i] = std::string(*fallbacks[i]);
        continue;
      }
      TRY(text, string_of(value[i]));
      out[i] = std::move(text);
    }
    return out;
  }
  return invalid_json_type(value, expected);
}

void send_mapped(const Sender<DictationEvent> &sender, Mapping mapping, bool pressed) {
  if (auto ev = mapping(pressed)) (void)sender.send(std::move(*ev));
}

constexpr std::array<std::string_view, 4> kBindingLabels = {
    "Dictate (hold or tap)", "Paste the last dictation", "Polish the last dictation",
    "Polish the selected text"};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The modifier an upper-cased name stands for: 'A'lt, 'C'ontrol, 'S'hift or 'W' (the logo
// key); 0 for a main key.
char modifier_of(const std::string &name) {
  if (name == "ALT" || name == "OPTION") return 'A';
  if (name == "CONTROL" || name == "CTRL" || name == "COMMANDORCONTROL" ||
      name == "COMMANDORCTRL" || name == "CMDORCTRL" || name == "CMDORCONTROL")
    return 'C';
  if (name == "SHIFT") return 'S';
  if (name == "SUPER" || name == "COMMAND" || name == "CMD") return 'W';
  return 0;
}

// A main key by one name: a key code's letter or digit ("KeyA", "Digit1") and the named
// punctuation as their character, and the short names of the others.
std::string main_key(std::string name) {
  if (name.size() == 4 && name.starts_with("KEY")) return name.substr(3);
  if (name.size() == 6 && name.starts_with("DIGIT")) return name.substr(5);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kSame = {{
      {"PERIOD", "."},
      {"COMMA", ","},
      {"MINUS", "-"},
      {"EQUAL", "="},
      {"SEMICOLON", ";"},
      {"QUOTE", "'"},
      {"BACKQUOTE", "`"},
      {"BRACKETLEFT", "["},
      {"BRACKETRIGHT", "]"},
      {"BACKSLASH", "\\"},
      {"SLASH", "/"},
      {"RETURN", "ENTER"},
      {"ESC", "ESCAPE"},
      {"ARROWUP", "UP"},
      {"ARROWDOWN", "DOWN"},
      {"ARROWLEFT", "LEFT"},
      {"ARROWRIGHT", "RIGHT"},
  }};
  for (const auto &[alias, key] : kSame)
    if (name == alias) return std::string(key);
  return name;
}

// The names an accelerator joins with "+", in order.
std::vector<std::string_view> key_names(std::string_view accelerator) {
  std::vector<std::string_view> names;
  for (std::size_t start = 0;;) {
    const std::size_t end = accelerator.find('+', start);
    names.push_back(accelerator.substr(start, end - start));
    if (end == std::string_view::npos) return names;
    start = end + 1;
  }
}

// The modifiers in a fixed order, then the main key; a text that is not an accelerator stays
// itself, upper-cased.
std::string canonical_keys(std::string_view accelerator) {
  std::string modifiers;
  std::optional<std::string> main;
  for (std::string_view part : key_names(accelerator)) {
    std::string name = upper(part);
    if (const char m = modifier_of(name)) {
      if (modifiers.find(m) == std::string::npos) modifiers += m;
      continue;
    }
    if (main) return upper(accelerator);
    main = main_key(std::move(name));
  }
  if (!main || main->empty()) return upper(accelerator);
  std::sort(modifiers.begin(), modifiers.end());
  return modifiers + "+" + *main;
}

// The refusal of bindings that give one key two actions. Of two bindings with the same keys the
// one changed now is refused (naming the other); of two stored so, the later one. A changed
// binding is also kept off the keys a meeting uses for its answers.
Status one_key_each(const VoiceShortcuts &old, const VoiceShortcuts &wanted,
                    const std::optional<AnswerShortcuts> &meeting) {
  for (Binding b : kBindings) {
    const bool changed = old[b] != wanted[b];
    for (Binding other : kBindings) {
      if (other == b || !same_keys(wanted[b], wanted[other])) continue;
      if (changed || (old[other] == wanted[other] && other < b))
        return fail("{} is already the shortcut to “{}”.", keys_text(wanted[b]),
                    binding_label(other));
    }
    if (!changed || !meeting) continue;
    for (std::size_t i = 0; i < kAnswerActions.size(); ++i)
      if (same_keys(wanted[b], meeting->keys[i]))
        return fail("{} is already the shortcut to “{}” in a meeting.", keys_text(wanted[b]),
                    kAnswerLabels[i]);
  }
  return {};
}

} // namespace

std::string_view binding_label(Binding binding) {
  return kBindingLabels[static_cast<std::size_t>(binding)];
}

bool same_keys(std::string_view a, std::string_view b) {
  return canonical_keys(a) == canonical_keys(b);
}

std::string keys_text(std::string_view accelerator) {
  static constexpr std::array<std::pair<char, std::string_view>, 4> kShown = {
      {{'A', "Alt"}, {'C', "Ctrl"}, {'S', "Shift"}, {'W', "Super"}}};
  std::string out;
  for (std::string_view part : key_names(accelerator)) {
    if (!out.empty()) out += '+';
    const char m = modifier_of(upper(part));
    const auto shown = std::find_if(kShown.begin(), kShown.end(),
                                    [m](const auto &entry) { return entry.first == m; });
    out += shown == kShown.end() ? part : shown->second;
  }
  return out;
}

VoiceShortcuts default_voice_shortcuts(bool current) {
  if (current)
    return {{"CommandOrControl+Alt+Space", "CommandOrControl+Alt+.", "CommandOrControl+Alt+F",
             "CommandOrControl+Alt+H"}};
  return {{"Control+Shift+Space", "CommandOrControl+Shift+L", "Alt+1", "CommandOrControl+Alt+H"}};
}

Result<VoiceShortcuts> voice_shortcuts_from_json(const Json &value) {
  TRY(keys, read_record<4>(value, kBindingKeys, 2,
                           {std::nullopt, std::nullopt, "Alt+1", "CommandOrControl+Alt+H"},
                           "struct VoiceShortcuts with 4 elements"));
  return VoiceShortcuts{std::move(keys)};
}

Json voice_shortcuts_to_json(const VoiceShortcuts &shortcuts) {
  Json out = Json::object();
  for (Binding b : kBindings)
    out[std::string(kBindingKeys[static_cast<std::size_t>(b)])] = shortcuts[b];
  return out;
}

VoiceShortcuts migrate_voice_shortcuts(VoiceShortcuts stored, bool windows_defaults,
                                       bool windows_polish_key) {
  const VoiceShortcuts current = default_voice_shortcuts(true);
  const VoiceShortcuts earlier = default_voice_shortcuts(false);
  const bool n = !windows_defaults;
  auto replace_if = [&](Binding b, bool replace) {
    if (replace) stored[b] = current[b];
  };
  const std::string &dictate = stored[Binding::Dictate];
  replace_if(Binding::Dictate,
             dictate == "Control+Shift+Space" || (n && dictate == "CommandOrControl+Shift+Space"));
  const std::string &paste = stored[Binding::PasteLast];
  replace_if(Binding::PasteLast,
             paste == "Control+Shift+L" || (n && paste == earlier[Binding::PasteLast]));
  const std::string &selection = stored[Binding::PolishSelection];
  replace_if(Binding::PolishSelection,
             selection == "Control+Alt+H" || selection == "CommandOrControl+Alt+P");
  replace_if(Binding::Polish, !windows_polish_key && stored[Binding::Polish] == "Alt+1");
  return stored;
}

void set_press_hooks(PressHooks hooks) {
  std::lock_guard lock(g_hooks_lock);
  g_hooks = std::move(hooks);
}

namespace {

// Every start of a press does this before its event goes: the press time for the perf lines,
// and the controller told early that a press comes (its thread back at normal priority).
void note_dictate_down() {
  cloud::perf::record_hotkey_down();
  cloud::perf::log_perf("hotkey_down");
  PressHooks hooks;
  {
    std::lock_guard lock(g_hooks_lock);
    hooks = g_hooks;
  }
  if (hooks.mark_pending) hooks.mark_pending();
  if (hooks.restore_priority) hooks.restore_priority();
}

} // namespace

std::optional<DictationEvent> on_dictate_key(bool pressed) {
  if (!pressed) {
    const auto held = cloud::perf::since_hotkey_down();
    if (held)
      cloud::perf::log_perf("hotkey_up", {{"held_ms", *held}});
    else
      cloud::perf::log_perf("hotkey_up", {{"held_ms", std::uint64_t{0}}});
    return event::ShortcutUp{};
  }
  note_dictate_down();
  return event::ShortcutDown{};
}

DictationEvent on_dictate_toggle() {
  note_dictate_down();
  return event::ToggleHandsFree{};
}

std::optional<DictationEvent> on_paste_last_key(bool pressed) {
  if (!pressed) return std::nullopt;
  return event::PasteLast{};
}

std::optional<DictationEvent> on_polish_key(bool pressed) {
  if (!pressed) return std::nullopt;
  return event::PolishLast{};
}

std::optional<DictationEvent> on_polish_selection_key(bool pressed) {
  if (!pressed) return std::nullopt;
  return event::PolishSelection{};
}

Mapping mapping_for(Binding binding) {
  switch (binding) {
  case Binding::Dictate: return &on_dictate_key;
  case Binding::PasteLast: return &on_paste_last_key;
  case Binding::Polish: return &on_polish_key;
  case Binding::PolishSelection: return &on_polish_selection_key;
  }
  return &on_dictate_key;
}

KeyHandler boxed_sender_callback(Sender<DictationEvent> sender, Mapping mapping,
                                 PressAllowed allowed) {
  if (!allowed)
    return [sender = std::move(sender), mapping](bool pressed) {
      send_mapped(sender, mapping, pressed);
    };
  // The registrar calls one key's handler on one thread, down and up in turn.
  return [sender = std::move(sender), mapping, allowed = std::move(allowed),
          let_through = std::make_shared<std::atomic<bool>>(false)](bool pressed) {
    if (pressed) {
      const bool go = allowed();
      let_through->store(go);
      if (!go) return;
    } else if (!let_through->exchange(false)) {
      return;
    }
    send_mapped(sender, mapping, pressed);
  };
}

namespace {

// The given bindings' accelerators with their handlers, registered in one go (a registrar
// whose every binding may ask the user then asks once); one result per binding, in order.
std::vector<Status> register_voice_keys(const VoiceShortcutKeys &keys,
                                        const VoiceShortcuts &bindings,
                                        std::span<const Binding> which) {
  std::vector<std::pair<std::string, KeyHandler>> wanted;
  wanted.reserve(which.size());
  for (Binding b : which)
    wanted.emplace_back(bindings[b],
                        boxed_sender_callback(keys.sender, mapping_for(b), keys.allowed));
  return keys.registrar->register_shortcuts(std::move(wanted));
}

// The earlier binding with the same keys, if any. A record stored before changes were kept
// apart may hold one key twice: only the first of the two is registered.
std::optional<Binding> earlier_with_same_keys(const VoiceShortcuts &bindings, Binding b) {
  for (Binding a : kBindings) {
    if (a == b) return std::nullopt;
    if (same_keys(bindings[a], bindings[b])) return a;
  }
  return std::nullopt;
}

} // namespace

std::shared_ptr<VoiceShortcutKeys>
install_voice_shortcuts(const std::optional<Json> &stored, bool windows_defaults,
                        bool windows_polish_key, Sender<DictationEvent> sender,
                        std::shared_ptr<ShortcutRegistrar> registrar, PressAllowed allowed) {
  auto keys = std::make_shared<VoiceShortcutKeys>();
  keys->allowed = std::move(allowed);
  keys->bindings = default_voice_shortcuts(true);
  if (stored) {
    if (auto read = voice_shortcuts_from_json(*stored))
      keys->bindings =
          migrate_voice_shortcuts(std::move(*read), windows_defaults, windows_polish_key);
  }
  keys->sender = std::move(sender);
  keys->registrar = std::move(registrar);
  std::vector<Binding> own; // the bindings whose keys no earlier one has
  for (Binding b : kBindings) {
    if (auto first = earlier_with_same_keys(keys->bindings, b)) {
      logger.warn("voice: {} is already the shortcut to \"{}\", so \"{}\" has none",
                  keys->bindings[b], binding_label(*first), binding_label(b));
      continue;
    }
    own.push_back(b);
  }
  const auto registered = register_voice_keys(*keys, keys->bindings, own);
  for (std::size_t i = 0; i < own.size(); ++i) {
    const std::string &accelerator = keys->bindings[own[i]];
    keys->registered[static_cast<std::size_t>(own[i])] = registered[i].has_value();
    if (!registered[i]) {
      logger.warn("voice: could not register {}: {}", accelerator, registered[i].error().message);
      keys->refused.push_back(accelerator);
    }
  }
  return keys;
}

Status set_voice_shortcuts(VoiceShortcutKeys &keys, const VoiceShortcuts &bindings,
                           AnswerShortcutKeys *answers) {
  std::lock_guard lock(keys.bindings_lock);
  std::optional<AnswerShortcuts> meeting;
  if (answers) {
    std::lock_guard answer_lock(answers->lock);
    meeting = answers->meeting;
  }
  TRY_VOID(one_key_each(keys.bindings, bindings, meeting));
  std::vector<Binding> changes;
  for (Binding b : kBindings)
    if (keys.bindings[b] != bindings[b]) changes.push_back(b);
  const auto registered = register_voice_keys(keys, bindings, changes);
  const auto refused = std::find_if(registered.begin(), registered.end(),
                                    [](const Status &s) { return !s.has_value(); });
  if (refused != registered.end()) {
    for (std::size_t j = 0; j < changes.size(); ++j)
      if (registered[j]) keys.registrar->unregister_shortcut(bindings[changes[j]]);
    return fail("{} couldn't be used. Another app may have it. ({})",
                bindings[changes[static_cast<std::size_t>(refused - registered.begin())]],
                refused->error().message);
  }
  // Old keys released during a pause are not registered: nothing to release again.
  for (Binding b : changes) {
    bool &registered_now = keys.registered[static_cast<std::size_t>(b)];
    if (registered_now) keys.registrar->unregister_shortcut(keys.bindings[b]);
    registered_now = true;
  }
  {
    std::lock_guard refused_lock(keys.refused_lock);
    std::erase_if(keys.refused, [&](const std::string &accelerator) {
      return std::find(bindings.keys.begin(), bindings.keys.end(), accelerator) ==
             bindings.keys.end();
    });
  }
  keys.bindings = bindings;
  return {};
}

std::vector<std::string> voice_shortcuts_refused(VoiceShortcutKeys &keys) {
  std::lock_guard lock(keys.refused_lock);
  return keys.refused;
}

void pause_voice_shortcuts(VoiceShortcutKeys &keys, bool paused) {
  std::lock_guard lock(keys.bindings_lock);
  if (!keys.registrar) return;
  if (paused) {
    for (Binding b : kBindings) {
      bool &registered_now = keys.registered[static_cast<std::size_t>(b)];
      if (registered_now) keys.registrar->unregister_shortcut(keys.bindings[b]);
      registered_now = false;
    }
    return;
  }
  // A key changed during the pause was registered by the change itself.
  std::vector<Binding> released;
  for (Binding b : kBindings)
    if (!keys.registered[static_cast<std::size_t>(b)] && !earlier_with_same_keys(keys.bindings, b))
      released.push_back(b);
  const auto registered = register_voice_keys(keys, keys.bindings, released);
  for (std::size_t i = 0; i < released.size(); ++i) {
    keys.registered[static_cast<std::size_t>(released[i])] = registered[i].has_value();
    if (!registered[i])
      logger.warn("voice: could not re-register {}: {}", keys.bindings[released[i]],
                  registered[i].error().message);
  }
}

Result<AnswerShortcuts> answer_shortcuts_from_json(const Json &value) {
  TRY(keys, read_record<5>(value, kAnswerActions, 5, {}, "struct AnswerShortcuts with 5 elements"));
  return AnswerShortcuts{std::move(keys)};
}

std::shared_ptr<AnswerShortcutKeys>
install_answer_shortcuts(std::shared_ptr<ShortcutRegistrar> registrar,
                         std::function<void(std::string_view action)> emitter) {
  auto keys = std::make_shared<AnswerShortcutKeys>();
  keys->registrar = std::move(registrar);
  keys->emitter = std::make_shared<std::function<void(std::string_view)>>(std::move(emitter));
  return keys;
}

Status set_answer_shortcuts(AnswerShortcutKeys &keys, std::optional<AnswerShortcuts> bindings) {
  std::lock_guard lock(keys.lock);
  if (keys.current)
    for (const auto &accelerator : keys.current->keys)
      keys.registrar->unregister_shortcut(accelerator);
  keys.current = std::move(bindings);
  if (!keys.current) return {};
  keys.meeting = keys.current;
  std::vector<std::pair<std::string, KeyHandler>> wanted;
  for (std::size_t i = 0; i < kAnswerActions.size(); ++i)
    wanted.emplace_back(keys.current->keys[i],
                        [emitter = keys.emitter, action = kAnswerActions[i]](bool pressed) {
                          if (pressed && *emitter) (*emitter)(action);
                        });
  // In one go: a registrar that may ask the user about each binding asks once per meeting.
  const auto registered = keys.registrar->register_shortcuts(std::move(wanted));
  std::vector<std::string> refused;
  for (std::size_t i = 0; i < kAnswerActions.size(); ++i) {
    const std::string &accelerator = keys.current->keys[i];
    if (!registered[i]) {
      logger.warn("answers: could not register {}: {}", accelerator, registered[i].error().message);
      refused.push_back(accelerator);
    }
  }
  if (refused.empty()) return {};
  return fail("{} couldn't be used. Another app may have it.", fmt::join(refused, ", "));
}

} // namespace tessaly::dictation::shortcuts
