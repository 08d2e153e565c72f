// Thin bodies over the dictation subsystem: the rules live in src/dictation,
// src/dictation/dictionary and src/dictation/shortcuts. Sends into a controller that has ended are
// dropped.
#include "src/commands/dictation_commands.h"

#include "src/commands/handler.h"
#include "src/devices/mic_choice.h"
#include "src/dictation/base/events.h"
#include "src/dictation/dictionary/dictionary.h"
#include "src/dictation/paste/paste.h"
#include "src/dictation/shortcuts/voice_shortcuts.h"
#include "src/dictation/style/style.h"
#include "src/dictation/voice_bar/bar_choice.h"
#include "src/dictation/voice_bar/voice_bar.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/finishing/finalize/note_edits.h"
#include "src/platform/clipboard.h"
#include "src/store/history/history.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/notes_store.h"
#include "src/store/notes/save_outputs.h"

#include <array>
#include <span>
#include <thread>

namespace tessaly::commands {

// The record arguments, read by the dictation subsystem's own rules.
template <> struct ArgDecoder<dictation::shortcuts::VoiceShortcuts> {
  // Lets a handler name the record as its argument type. A record the subsystem cannot read comes
  // back as the failed Result, so no handler body has to check the bindings' form itself.
  static Result<dictation::shortcuts::VoiceShortcuts> decode(const Json &value) {
    return dictation::shortcuts::voice_shortcuts_from_json(value);
  }
};
// Same arrangement for the answer keys; set_answer_shortcuts wraps it in an optional argument.
template <> struct ArgDecoder<dictation::shortcuts::AnswerShortcuts> {
  static Result<dictation::shortcuts::AnswerShortcuts> decode(const Json &value) {
    return dictation::shortcuts::answer_shortcuts_from_json(value);
  }
};

namespace {

// A snippet: {"trigger", "text"} or [trigger, text].
struct SnippetArg {
  std::string trigger;
  std::string text;
};

// The four styles as the controller takes them: every kind, null for none.
struct StylesArg {
  Json styles;
};

} // namespace

template <> struct ArgDecoder<SnippetArg> {
  static Result<SnippetArg> decode(const Json &value) {
    if (value.is_array()) {
      // The size is tested first because indexing a const array past its end is undefined. ["brb",
      // "be right back"] passes; ["brb"] and ["brb", 3] are refused.
      if (value.size() != 2 || !value[0].is_string() || !value[1].is_string())
        return fail(mismatch("a trigger and a text", value));
      return SnippetArg{value[0].get<std::string>(), value[1].get<std::string>()};
    }
    // Anything that is not an array is read by field name. Both fields are needed, and the first
    // one that fails to decode ends the reading.
    TRY(trigger, decode_field<std::string>(value, "trigger"));
    TRY(text, decode_field<std::string>(value, "text"));
    return SnippetArg{std::move(trigger), std::move(text)};
  }
};

template <> struct ArgDecoder<StylesArg> {
  static Result<StylesArg> decode(const Json &value) {
    // Goes through the typed styles and back to JSON, so the controller receives the subsystem's
    // own form and not whatever shape the page sent.
    TRY(styles, dictation::style::styles_from_value(value));
    return StylesArg{dictation::style::styles_to_json(styles)};
  }
};

namespace {

using DictationRef = std::shared_ptr<dictation::DictationTx>;

// The outcome of the send is discarded, so a command that answers done() has only handed its event
// over; it does not say that the controller acted on it.
void send(const DictationRef &dictation, dictation::DictationEvent event) {
  (void)dictation->sender.send(std::move(event));
}

// An empty vector becomes an empty JSON array, not null, so the page can treat the answer as a
// list in either case.
Json string_list(const std::vector<std::string> &items) {
  return Json(items);
}

} // namespace

void set_dictation_history(CommandCall call) {
  run_at_once(
      std::move(call),
      [](bool keep, std::int64_t days, std::vector<std::string> excluded,
         const DictationRef &dictation, const std::shared_ptr<store::history::History> &history) {
        // Set before the purge below, which is given no day count of its own.
        store::history::set_history_days(days);
        // Zero days switches the history off even when `keep` is true: keep with 30 days sends
        // true, keep with 0 days sends false, and no keep sends false whatever the days.
        send(dictation,
             dictation::dictation_event::SetHistory{std::move(excluded), keep && days != 0});
        store::history::purge_dictations(*history);
        return done();
      },
      Arg<bool>{"keep"}, Arg<std::int64_t>{"days"}, Arg<std::vector<std::string>>{"excluded"},
      StateOf<dictation::DictationTx>{"dictation"}, StateOf<store::history::History>{"history"});
}

void paste_dictation(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::string text, const DictationRef &dictation) {
        // The text is moved into the event and the command answers without waiting for the paste,
        // so a paste that fails later cannot show in this answer.
        send(dictation, dictation::dictation_event::Paste{std::move(text)});
        return done();
      },
      Arg<std::string>{"text"}, StateOf<dictation::DictationTx>{"dictation"});
}

void copy_unpasted(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<dictation::VoiceBar> &bar,
         const std::shared_ptr<platform::Clipboard> &clipboard) {
        // The text is taken out of the bar before the clipboard is tried, so each path that fails
        // after this point has to give it back.
        auto text = bar->take_unpasted_text();
        // False means either that there was nothing to copy or that the clipboard did not take it;
        // the page cannot tell the two apart from the answer.
        if (!text) return Json(false);
        // The text is passed without being moved, because the failure path below still needs it
        // whole.
        if (dictation::set_clipboard_text_with_retry(*clipboard, *text, {})) return Json(true);
        // Nothing reached the clipboard: the text stays to be copied again.
        bar->give_back_unpasted_text(std::move(*text));
        return Json(false);
      },
      StateOf<dictation::VoiceBar>{"voice bar"}, StateOf<platform::Clipboard>{"clipboard"});
}

void set_polish_settings(CommandCall call) {
  run_at_once(
      std::move(call),
      [](bool cloud, bool automatic, bool selection, const DictationRef &dictation) {
        // Three bools in a row are matched by position alone, here and in the argument list below,
        // so swapping two of them would still compile. The page's name for the second is "auto",
        // which C++ reserves as a keyword.
        send(dictation, dictation::dictation_event::SetPolish{cloud, automatic, selection});
        return done();
      },
      Arg<bool>{"cloud"}, Arg<bool>{"auto"}, Arg<bool>{"selection"},
      StateOf<dictation::DictationTx>{"dictation"});
}

void set_snippets(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::vector<SnippetArg> snippets, const DictationRef &dictation) {
        // Started as an array so that an empty list is sent as [] and not as null, which is how a
        // default Json would go out.
        Json list = Json::array();
        // Both accepted argument shapes leave here as one: ["brb", "be right back"] is sent as an
        // object with "trigger" and "text". The strings are moved out, so `snippets` must not be
        // read afterwards.
        for (auto &s : snippets)
          list.push_back({{"trigger", std::move(s.trigger)}, {"text", std::move(s.text)}});
        send(dictation, dictation::dictation_event::SetSnippets{std::move(list)});
        return done();
      },
      Arg<std::vector<SnippetArg>>{"snippets"}, StateOf<dictation::DictationTx>{"dictation"});
}

void set_dictation_style(CommandCall call) {
  run_at_once(
      std::move(call),
      [](StylesArg styles, const DictationRef &dictation) {
        // Nothing is left to check here: a styles value that could not be read has already failed
        // in the StylesArg decoder, before this body runs.
        send(dictation, dictation::dictation_event::SetStyles{std::move(styles.styles)});
        return done();
      },
      Arg<StylesArg>{"styles"}, StateOf<dictation::DictationTx>{"dictation"});
}

void set_dictation_cues(CommandCall call) {
  run_at_once(
      std::move(call),
      [](bool sounds, bool mute, const DictationRef &dictation) {
        // Two bools by position again: sounds first, then mute, in the same order as the arguments
        // below.
        send(dictation, dictation::dictation_event::SetCues{sounds, mute});
        return done();
      },
      Arg<bool>{"sounds"}, Arg<bool>{"mute"}, StateOf<dictation::DictationTx>{"dictation"});
}

void set_headset_mic(CommandCall call) {
  run_at_once(
      std::move(call),
      [](bool on, const std::shared_ptr<devices::mic_choice::MicPreferences> &preferences) {
        // Goes straight to the shared microphone preferences, with no event to the dictation
        // controller; set_dictation_builtin_mic works on the same object.
        preferences->set_headset(on);
        return done();
      },
      Arg<bool>{"on"}, StateOf<devices::mic_choice::MicPreferences>{"mic preferences"});
}

void set_dictation_builtin_mic(CommandCall call) {
  run_at_once(
      std::move(call),
      [](bool on, const std::shared_ptr<devices::mic_choice::MicPreferences> &preferences) {
        preferences->set_dictation_builtin(on);
        return done();
      },
      Arg<bool>{"on"}, StateOf<devices::mic_choice::MicPreferences>{"mic preferences"});
}

void set_show_bar_always(CommandCall call) {
  run_at_once(
      std::move(call),
      [](bool on, const std::shared_ptr<dictation::ShowBarAlways> &choice) {
        // Handed to the subsystem's function together with the state, instead of being written
        // into the state here.
        dictation::apply_show_bar_always(*choice, on);
        return done();
      },
      Arg<bool>{"on"}, StateOf<dictation::ShowBarAlways>{"showBar"});
}

namespace {

// The entries are in use either way; the page hears that they will not outlast the run.
std::string not_saved_message(const Status &saved) {
  // Call it only with a failed status: reading the error of a successful one is undefined.
  return fmt::format("The dictionary couldn't be saved ({}). Your changes last until Tessaly "
                     "quits.",
                     saved.error().message);
}

} // namespace

void get_dictionary(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<dictation::dictionary::Dictionary> &dictionary) {
        // Reads the shared dictionary state and not the controller, so it also answers when the
        // controller has ended.
        return string_list(dictation::dictionary::dictionary_words(*dictionary));
      },
      StateOf<dictation::dictionary::Dictionary>{"dictionary"});
}

void set_dictionary(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::vector<std::string> words,
         const std::shared_ptr<dictation::dictionary::Dictionary> &dictionary,
         const DictationRef &dictation) -> Outcome {
        // The controller and the page both receive `stored.entries` and not the words as sent, so
        // they agree on what the dictionary kept.
        auto stored = dictation::dictionary::store_dictionary(*dictionary, words);
        // Sent before the save is checked, because the new entries are in use even when the file
        // could not be written.
        send(dictation, dictation::dictation_event::SetDictionary{stored.entries});
        if (!stored.saved) return refuse(not_saved_message(stored.saved));
        return string_list(stored.entries);
      },
      Arg<std::vector<std::string>>{"words"},
      StateOf<dictation::dictionary::Dictionary>{"dictionary"},
      StateOf<dictation::DictationTx>{"dictation"});
}

namespace {

// Stores the word with the dictionary's own rules, then rewrites the note's lines and written
// outputs with that one entry. A word the dictionary refuses (no letter or digit heard, nothing
// written) is not applied to the note either: the note keeps its text. The dictation controller
// hears the new list only when the whole rewrite went through; a word kept in memory but not in
// the file is reported after the rewrite.
Status add_word_and_rewrite(const std::string &word, std::int64_t note_id,
                            dictation::dictionary::Dictionary &dictionary,
                            const DictationRef &dictation, store::NotesStore &store) {
  // A list of one word, normalised separately so that the note is rewritten with this entry alone
  // and not with the whole dictionary.
  const std::vector<std::string> entry =
      dictation::dictionary::normalise_entries(std::span(&word, 1));
  // Tested before the word is added, so a refused word changes neither the dictionary nor the
  // note.
  if (entry.empty()) return fail("That isn't a word the dictionary can keep.");
  const dictation::dictionary::Stored stored =
      dictation::dictionary::add_to_dictionary(dictionary, std::span(&word, 1));
  {
    // The store stays locked from loading the note to the last write, so other holders of this
    // lock cannot change the lines in between. The block ends before the controller is told.
    auto locked = store.lock();
    auto &db = locked.db();
    TRY(note, store::load_note(db, note_id));
    if (!note) return fail("no such note");
    for (const auto &line : note->segments) {
      const std::string rewritten = engine::apply_dictionary(line.text, entry);
      // Lines the entry does not change are not written back.
      if (rewritten == line.text) continue;
      if (auto saved = store::update_segment_clean_text(db, line.id, rewritten); !saved)
        return saved;
    }
    if (const auto &output = note->notes) {
      // The loaded note is const, so the rewrite is done on a copy; comparing the two afterwards
      // saves a write when nothing changed. A note without written output skips this step.
      store::NoteOutput rewritten = *output;
      finishing::apply_dictionary_to_output(rewritten, entry);
      if (!(rewritten == *output))
        if (auto saved = store::update_note_output(db, note_id, rewritten); !saved) return saved;
    }
  }
  // Carries the full stored list, while the note above was rewritten with the new entry only.
  send(dictation, dictation::dictation_event::SetDictionary{stored.entries});
  if (!stored.saved) return fail(not_saved_message(stored.saved));
  return {};
}

} // namespace

void add_dictionary_word(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::string word, std::int64_t note_id,
         const std::shared_ptr<dictation::dictionary::Dictionary> &dictionary,
         const DictationRef &dictation,
         const std::shared_ptr<store::NotesStore> &store) -> Outcome {
        // The shared pointers are held by the body's arguments for the whole call, so passing
        // plain references down is sound here. The status becomes null on success and a refusal
        // with its text otherwise.
        return null_or_refusal(add_word_and_rewrite(word, note_id, *dictionary, dictation, *store));
      },
      Arg<std::string>{"word"}, Arg<std::int64_t>{"noteId"},
      StateOf<dictation::dictionary::Dictionary>{"dictionary"},
      StateOf<dictation::DictationTx>{"dictation"}, StateOf<store::NotesStore>{"store"});
}

// The answer keys are looked up, not required: without them only the voice keys are kept apart.
void set_voice_shortcuts(CommandCall call) {
  run_at_once(
      std::move(call),
      [](dictation::shortcuts::VoiceShortcuts bindings,
         const std::shared_ptr<dictation::shortcuts::VoiceShortcutKeys> &keys,
         const std::shared_ptr<CommandHost> &app) -> Outcome {
        // Stays null when there is no app or when the answer keys were not registered; the setter
        // receives that null and still sets the voice keys.
        auto answers =
            app ? app->states().try_state<dictation::shortcuts::AnswerShortcutKeys>() : nullptr;
        return null_or_refusal(
            dictation::shortcuts::set_voice_shortcuts(*keys, bindings, answers.get()));
      },
      Arg<dictation::shortcuts::VoiceShortcuts>{"bindings"},
      StateOf<dictation::shortcuts::VoiceShortcutKeys>{"keys"}, AppHandle{});
}

void voice_shortcuts_refused(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<dictation::shortcuts::VoiceShortcutKeys> &keys) {
        // A query only: it reports the list the shortcut state holds and changes no binding.
        return string_list(dictation::shortcuts::voice_shortcuts_refused(*keys));
      },
      StateOf<dictation::shortcuts::VoiceShortcutKeys>{"keys"});
}

// The bindings registered at start: the stored record brought to the current form, or the
// current set. The page writes them back once so the stored record needs no migration again.
void voice_shortcuts_in_force(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<dictation::shortcuts::VoiceShortcutKeys> &keys) {
        // Held until the JSON has been built, because `keys->bindings` is read in place and not
        // copied first.
        std::lock_guard lock(keys->bindings_lock);
        return dictation::shortcuts::voice_shortcuts_to_json(keys->bindings);
      },
      StateOf<dictation::shortcuts::VoiceShortcutKeys>{"keys"});
}

void pause_voice_shortcuts(CommandCall call) {
  run_at_once(
      std::move(call),
      [](bool paused, const std::shared_ptr<dictation::shortcuts::VoiceShortcutKeys> &keys) {
        // Acts on the key state directly. The bindings are not passed in, so the page does not
        // have to send them again to resume.
        dictation::shortcuts::pause_voice_shortcuts(*keys, paused);
        return done();
      },
      Arg<bool>{"paused"}, StateOf<dictation::shortcuts::VoiceShortcutKeys>{"keys"});
}

void set_answer_shortcuts(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::optional<dictation::shortcuts::AnswerShortcuts> bindings,
         const std::shared_ptr<dictation::shortcuts::AnswerShortcutKeys> &keys) -> Outcome {
        // A missing argument arrives as an empty optional and is passed on as it is, so the setter
        // decides what no bindings means. The page's argument is called "keys"; "answerKeys"
        // labels the state.
        return null_or_refusal(
            dictation::shortcuts::set_answer_shortcuts(*keys, std::move(bindings)));
      },
      OptArg<dictation::shortcuts::AnswerShortcuts>{"keys"},
      StateOf<dictation::shortcuts::AnswerShortcutKeys>{"answerKeys"});
}

} // namespace tessaly::commands
