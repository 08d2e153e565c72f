// Polishing text after the fact, in the application where it stands: the last pasted dictation
// (when it is still right before the caret in its window), the user's selection (and the undo
// of that within 8 s by a second press), and the polish-changes card's Undo and Retry. Each
// flow blocks the controller thread for at most the 10 s polish wait and ends in a voice-bar
// state. A polish only replaces text that is still where it was pasted: the user may have typed
// on while the cloud worked, and their typing is never overwritten.
#include "src/dictation/controller/steps.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/engine/text/dictionary_rules.h"

#include <fmt/format.h>

namespace tessaly::dictation::controller_steps {
namespace {

constexpr auto kPolishWait = milliseconds(10'000);
constexpr auto kSelectionUndoWindow = seconds(8);
constexpr std::size_t kSelectionCap = 8000;
constexpr std::uint64_t kMsPerSelectedWord = 400;

bool idle_and_free(const DictationController &s) {
  return s.phase.kind == PhaseKind::Idle && !s.deps.block_flag->load();
}

// A window recorded as none matches only when no window is in front either.
bool same_window(const std::optional<WindowTarget> &recorded,
                 const std::optional<WindowTarget> &front) {
  if (!recorded || !front) return !recorded && !front;
  return recorded->window == front->window;
}

std::string polished_with_dictionary(DictationController &s, std::string_view heard,
                                     const std::string &polished) {
  std::string out = engine::apply_dictionary(polished, s.dictionary);
  if (s.deps.finish.last_words_kept) logger.info("{}", s.deps.finish.last_words_kept(heard, out));
  return out;
}

// The text split around its trimmed middle.
struct Padded {
  std::string leading, middle, trailing;
};
Padded split_padding(std::string_view text) {
  const std::string_view middle = text::trim(text);
  if (middle.empty()) return {std::string(text), "", ""};
  const auto start = static_cast<std::size_t>(middle.data() - text.data());
  return {std::string(text.substr(0, start)), std::string(middle),
          std::string(text.substr(start + middle.size()))};
}

// A polish that replaced text in place: the history row follows it, and so does the last
// dictation (so that paste-last and a later polish start from it).
void store_replaced_text(DictationController &s, const LastPolish &record,
                         const std::string &text) {
  if (record.history_id) s.deps.finish.update_history_text(*record.history_id, text);
  if (s.last_dictation && !record.selection) s.last_dictation->text = text;
}

// A second press within the undo window: the selection as it was goes back.
void undo_selection_polish(DictationController &s, const SelectionUndo &undo) {
  FinishHooks &h = s.deps.finish;
  if (h.select_text_before_caret(undo.pasted)) {
    if (h.paste_text(undo.selected)) {
      logger.info("polish selection: undone, via accessibility");
      show_bar(s, VoiceBarState::Pasted);
    } else {
      h.show_unpasted(undo.selected, !h.focus_may_be_password());
    }
    return;
  }
  // The application's own undo, only where it takes back the polish and nothing of the user's.
  // The log says Cmd+Z as on the other desktops; the chord sent here is Control+Z.
  switch (h.undo_by_chord(undo.selected, undo.pasted)) {
  case ChordUndo::Undone:
    logger.info("polish selection: undone, via Cmd+Z");
    show_bar(s, VoiceBarState::Undone);
    return;
  case ChordUndo::NotSent:
    logger.info("polish selection: undo left as is, Cmd+Z could not be sent");
    show_bar(s, VoiceBarState::NeedsAccessibility);
    return;
  case ChordUndo::NotTheLastChange:
    logger.info("polish selection: undo left as is, the text before the caret is not the polish");
    break;
  case ChordUndo::Unreadable:
    logger.info("polish selection: undo left as is, the field cannot be read, so the polish "
                "cannot be undone there");
    break;
  case ChordUndo::NoUndo:
    logger.info("polish selection: undo left as is, the field has no undo for Cmd+Z");
    break;
  case ChordUndo::ChangedOtherwise:
    logger.info("polish selection: Cmd+Z changed the field, but not back to the selection");
    break;
  }
  show_bar(s, VoiceBarState::NothingToPolish);
}

} // namespace

void polish_last(DictationController &s) {
  FinishHooks &h = s.deps.finish;
  if (!s.cloud_polish || !h.cloud_enabled() || !idle_and_free(s)) return;
  if (!s.last_dictation || !same_window(s.last_dictation->window, h.foreground_window())) {
    logger.info("dictation polish: left as is, no dictation in this app");
    show_bar(s, VoiceBarState::NothingToPolish);
    return;
  }
  const LastDictation last = *s.last_dictation;
  show_bar(s, VoiceBarState::Processing);
  const auto outcome = h.polish_and_wait(last.text, last.audio_ms, false, kPolishWait);
  if (!outcome) {
    logger.info("dictation polish: left as is, {}", outcome.error());
    show_bar(s, VoiceBarState::PolishFailed);
    return;
  }
  const std::string polished = polished_with_dictionary(s, last.text, *outcome);
  const LastPolish changed{.window = last.window,
                           .history_id = last.history_id,
                           .heard = last.text,
                           .polished = polished,
                           .audio_ms = last.audio_ms,
                           .selection = false};
  if (!same_window(last.window, h.foreground_window())) {
    logger.info("dictation polish: left as is, another app is in front");
    show_bar(s, VoiceBarState::NothingToPolish);
    return;
  }
  // The field is read again now, after the wait: when the user typed on, moved the caret or
  // the text cannot be read, nothing is replaced and the polish is offered on the card to copy.
  if (!h.select_text_before_caret(last.text)) {
    logger.info("dictation polish: left as is, the text before the caret is not the dictation "
                "(typed, moved or unreadable)");
    show_bar(s, VoiceBarState::NothingToPolish);
    if (polished != last.text) show_polish_changes(s, changed);
    return;
  }
  if (!h.paste_text(polished)) {
    show_bar(s, VoiceBarState::PolishFailed);
    return;
  }
  logger.info("dictation polish: replaced");
  if (polished != last.text) {
    if (last.history_id) h.update_history_text(*last.history_id, polished);
    show_polish_changes(s, changed);
  }
  if (s.last_dictation) s.last_dictation->text = polished;
  show_bar(s, VoiceBarState::Pasted);
}

void polish_selection(DictationController &s) {
  FinishHooks &h = s.deps.finish;
  if (!idle_and_free(s)) return;
  if (!h.ensure_keyboard()) {
    logger.info("polish selection: left as is, accessibility not granted");
    show_bar(s, VoiceBarState::NeedsAccessibility);
    return;
  }
  const auto front = h.foreground_window();
  const std::optional<SelectionUndo> undo = std::exchange(s.selection_undo, std::nullopt);
  if (undo && same_window(undo->window, front) &&
      s.deps.now() - undo->pasted_at <= kSelectionUndoWindow) {
    undo_selection_polish(s, *undo);
    return;
  }
  if (!h.cloud_enabled()) {
    logger.info("polish selection: left as is, Cloud is off");
    show_bar(s, VoiceBarState::CloudOff);
    return;
  }
  if (!s.polish_selection) {
    logger.info("polish selection: left as is, Polish selected text is off");
    show_bar(s, VoiceBarState::PolishOff);
    return;
  }
  if (h.focus_may_be_password()) {
    logger.info("polish selection: left as is, a password field");
    show_bar(s, VoiceBarState::NothingSelected);
    return;
  }
  const SelectedText read = h.read_selected_text();
  if (!read.text || text::trim(*read.text).empty()) {
    logger.info("polish selection: left as is, nothing selected (accessibility {}, app None, {})",
                read.how, read.detail);
    show_bar(s, VoiceBarState::NothingSelected);
    return;
  }
  const std::string &selected = *read.text;
  if (selected.size() > kSelectionCap) {
    logger.info("polish selection: left as is, {} bytes is over the cap", selected.size());
    show_bar(s, VoiceBarState::TooLong);
    return;
  }
  const Padded parts = split_padding(selected);
  show_bar(s, VoiceBarState::Processing);
  const std::uint64_t audio_ms = kMsPerSelectedWord * text::count_words(parts.middle);
  const auto outcome = h.polish_and_wait(parts.middle, audio_ms, true, kPolishWait);
  if (!outcome) {
    logger.info("polish selection: left as is, {}", outcome.error());
    show_bar(s, outcome.error() == polish::kCloudDisabled ? VoiceBarState::CloudOff
                                                          : VoiceBarState::PolishFailed);
    return;
  }
  const std::string polished = polished_with_dictionary(s, parts.middle, *outcome);
  if (!same_window(front, h.foreground_window())) {
    logger.info("polish selection: left as is, another app is in front");
    show_bar(s, VoiceBarState::SwitchedApps);
    return;
  }
  if (polished == parts.middle) {
    logger.info("polish selection: left as is, it already reads well");
    show_bar(s, VoiceBarState::AlreadyReadsWell);
    return;
  }
  std::string text = parts.leading + polished + parts.trailing;
  if (!h.paste_text(text)) {
    h.show_unpasted(text, !h.focus_may_be_password());
    return;
  }
  s.selection_undo = SelectionUndo{
      .window = front, .pasted_at = s.deps.now(), .selected = selected, .pasted = text};
  show_polish_changes(s, LastPolish{.window = front,
                                    .history_id = std::nullopt,
                                    .heard = selected,
                                    .polished = std::move(text),
                                    .audio_ms = audio_ms,
                                    .selection = true});
  show_bar(s, VoiceBarState::PolishedUndo);
}

void undo_polish_changes(DictationController &s) {
  if (!idle_and_free(s) || !s.last_polish) return;
  const LastPolish record = *s.last_polish;
  if (s.deps.finish.replace_polished_text(record.window, record.polished, record.heard) !=
      ReplaceResult::Replaced)
    return;
  logger.info("polish changes: undone");
  store_replaced_text(s, record, record.heard);
  s.selection_undo.reset();
  s.last_polish.reset();
  show_bar(s, VoiceBarState::Pasted);
}

void retry_polish_changes(DictationController &s) {
  FinishHooks &h = s.deps.finish;
  if (!s.cloud_polish || !h.cloud_enabled() || !idle_and_free(s) || !s.last_polish) return;
  const LastPolish kept = *s.last_polish;
  show_bar(s, VoiceBarState::Processing);
  const Padded parts = kept.selection ? split_padding(kept.heard) : Padded{"", kept.heard, ""};
  const auto outcome = h.polish_and_wait(parts.middle, kept.audio_ms, kept.selection, kPolishWait);
  if (!outcome) {
    logger.info("polish changes: retry left as is, {}", outcome.error());
    show_polish_changes(s, kept);
    show_bar(s, VoiceBarState::PolishFailed);
    return;
  }
  const std::string polished =
      parts.leading + engine::apply_dictionary(*outcome, s.dictionary) + parts.trailing;
  if (h.replace_polished_text(kept.window, kept.polished, polished) != ReplaceResult::Replaced) {
    show_polish_changes(s, kept);
    return;
  }
  logger.info("polish changes: retried");
  store_replaced_text(s, kept, polished);
  if (s.selection_undo) s.selection_undo->pasted = polished;
  LastPolish next = kept;
  next.polished = polished;
  show_polish_changes(s, std::move(next));
  show_bar(s, VoiceBarState::Pasted);
}

} // namespace tessaly::dictation::controller_steps
