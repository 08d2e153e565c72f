// The paste, the clipboard borrowing around it and the copy fallback: see paste.h. The
// clipboard's change count is the witness that the user copied something after our write.
#include "src/dictation/paste/paste.h"

#include "src/cloud/perf/perf.h"
#include "src/common/log.h"
#include "src/common/unicode_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <string>
#include <thread>

namespace tessaly::dictation {
namespace {

// Pastes text by borrowing the clipboard: it saves the user's content, writes the text, sends the
// paste chord and leaves a PendingRestore in the Paster. settle_pending_restore later puts the
// content back or hands it to the next paste, so it must be called again once the deadline has
// passed. Reading a selection, replacing polished text and undoing build on the same keyboard and
// clipboard steps. No lock is taken here, so calls on one Paster must not overlap.
constexpr Logger logger{"brevant_desktop"};

using namespace std::chrono_literals;
// Affects only the log level: one phase above this turns the timing line into a warning.
constexpr Duration kSlowPhase = 500ms;
constexpr Duration kWriteRetryWait = 50ms;
// The longest wait for the user to let go. Afterwards send_keys goes ahead over held modifiers but
// refuses when another key is down.
constexpr Duration kModifierWait = 1s;
// Also the pace at which the copy and undo waits look again.
constexpr Duration kModifierPoll = 10ms;
constexpr Duration kCopyWait = 300ms;
constexpr Duration kBarClickSettle = 100ms; // the click's own focus change ends first
constexpr Duration kUndoReadWait = 500ms;   // for the application to act on Control+Z

// The programs of the X11 desktop that paste as terminals; the editors with a built-in
// terminal only get the one-line form.
constexpr auto kConsoleExes = std::to_array<std::string_view>({
    "xterm",
    "uxterm",
    "gnome-terminal-server",
    "konsole",
    "xfce4-terminal",
    "mate-terminal",
    "lxterminal",
    "qterminal",
    "tilix",
    "terminator",
    "kitty",
    "alacritty",
    "wezterm-gui",
    "foot",
    "st",
    "urxvt",
    "rxvt",
    "terminology",
    "ghostty",
    "warp",
    "tilda",
    "guake",
    "sakura",
    "terminal",
    "kgx",
    "ptyxis",
    "blackbox",
    "cool-retro-term",
    "contour",
    "rio",
});
constexpr auto kEditorTerminals = std::to_array<std::string_view>({"code", "cursor"});

std::int64_t whole_ms(Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

void do_sleep(const Paster &paster, Duration d) {
  // A Paster with its own sleep, one driven by a false clock for example, does not block the
  // thread.
  if (paster.sleep)
    paster.sleep(d);
  else
    std::this_thread::sleep_for(d);
}

void log_paste_timings(Duration read, Duration write, Duration send, std::string_view restore,
                       bool slow) {
  // The restore comes as ready text, so its slowness has to be passed in separately.
  const bool warn = slow || read > kSlowPhase || write > kSlowPhase || send > kSlowPhase;
  constexpr std::string_view kLine = "dictation: paste read {} ms, write {} ms, send {} ms, "
                                     "restore {}";
  if (warn)
    logger.warn(kLine, whole_ms(read), whole_ms(write), whole_ms(send), restore);
  else
    logger.info(kLine, whole_ms(read), whole_ms(write), whole_ms(send), restore);
}

void write_saved_clipboard(platform::Clipboard &clipboard, const platform::SavedClipboard &saved) {
  // A failure is only logged; callers cannot tell that the content did not go back.
  if (auto written = clipboard.write_saved(saved); !written)
    logger.warn("dictation: clipboard write failed: {}", written.error().message);
}

// The user's content, else nothing; a clipboard that holds neither text nor a picture keeps
// nothing to restore.
std::optional<platform::SavedClipboard>
read_clipboard_with_timeout(platform::Clipboard &clipboard) {
  auto saved = clipboard.read_saved(kClipboardReadLimit);
  // None therefore stands for both an empty clipboard and a failed read.
  if (saved && std::holds_alternative<platform::ClipboardEmpty>(*saved)) return std::nullopt;
  return saved;
}

} // namespace

std::chrono::milliseconds paste_restore_delay(const char *value) {
  constexpr std::uint64_t kMax = 10'000; // a longer wait would keep the user's clipboard away
  if (value == nullptr) return kDefaultRestoreDelay;
  std::string_view digits(value);
  // "+250" gives 250, while "", "-5" and "2s" give the default. "20000" is cut to 10000, and "0"
  // asks for a restore straight after the paste.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kDefaultRestoreDelay;
  std::uint64_t parsed = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  // A number too large for 64 bits is still a long delay, so it gets the maximum rather than the
  // default.
  if (error == std::errc::result_out_of_range) return std::chrono::milliseconds(kMax);
  if (error != std::errc() || end != digits.data() + digits.size()) return kDefaultRestoreDelay;
  return std::chrono::milliseconds(std::min(parsed, kMax));
}

std::string_view paste_result_name(PasteResult result) {
  switch (result) {
  case PasteResult::Pasted: return "pasted";
  case PasteResult::NoKeyboard: return "no keyboard access";
  case PasteResult::ClipboardWriteFailed: return "clipboard write failed";
  case PasteResult::KeysFailed: return "key events failed";
  }
  return "pasted";
}

bool is_console_exe(std::string_view exe) {
  // The match is exact, case included.
  return std::find(kConsoleExes.begin(), kConsoleExes.end(), exe) != kConsoleExes.end();
}

bool is_terminal_exe(std::string_view exe) {
  // The wider test decides whether lines are joined. The narrower is_console_exe decides the Shift
  // in the chord and whether a copy may be sent, so "code" gets joined lines but a plain
  // Control+V.
  return is_console_exe(exe) ||
         std::find(kEditorTerminals.begin(), kEditorTerminals.end(), exe) != kEditorTerminals.end();
}

// A line break pasted into a shell can run the line at once, so each break becomes one space: "ls
// -l  \n  | sort\n" gives "ls -l | sort". White space without a break in it stays as it is.
std::string join_lines_for_console(std::string_view text) {
  const auto chars = text::chars(text);
  std::string out;
  out.reserve(text.size());
  auto is_break = [](char32_t c) { return c == U'\r' || c == U'\n'; };
  for (std::size_t i = 0; i < chars.size();) {
    if (!is_break(chars[i].cp)) {
      out.append(chars[i].bytes);
      ++i;
      continue;
    }
    // Trailing white space of the line so far goes, then the break and any white space after.
    while (!out.empty()) {
      std::size_t start = out.size() - 1;
      // Steps back over UTF-8 continuation bytes to the start of the last character, so that a
      // multi-byte space is judged and removed whole.
      while (start > 0 && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80)
        --start;
      if (!text::is_whitespace(text::code_point_at(out, start).value)) break;
      out.resize(start);
    }
    // Takes the break itself, the second half of a CR LF, blank lines and the next line's indent
    // in one go.
    while (i < chars.size() && text::is_whitespace(chars[i].cp))
      ++i;
    // No space at either end: leading breaks find nothing in front of them and trailing ones
    // nothing behind.
    if (!out.empty() && i < chars.size()) out.push_back(' ');
  }
  return out;
}

bool set_clipboard_text(platform::Clipboard &clipboard, std::string_view text) {
  if (auto written = clipboard.write_marked_text(text); !written) {
    logger.warn("dictation: clipboard write failed: {}", written.error().message);
    return false;
  }
  return true;
}

bool set_clipboard_text_with_retry(platform::Clipboard &clipboard, std::string_view text,
                                   const std::function<void(Duration)> &sleep) {
  // One retry only, as another program may hold the clipboard for a moment.
  if (set_clipboard_text(clipboard, text)) return true;
  if (sleep)
    sleep(kWriteRetryWait);
  else
    std::this_thread::sleep_for(kWriteRetryWait);
  return set_clipboard_text(clipboard, text);
}

bool ensure_keyboard(Paster &paster) {
  // An opened keyboard is kept for later pastes. After a failure the field stays empty and the
  // next call tries again.
  if (paster.keyboard) return true;
  if (!paster.open_keyboard) return false;
  auto opened = paster.open_keyboard();
  if (!opened) {
    logger.warn("dictation: no key injection: {}", opened.error().message);
    return false;
  }
  paster.keyboard = std::move(*opened);
  return true;
}

void wait_for_modifier_release(Paster &paster) {
  if (!paster.keyboard) return;
  // Returns silently when the time is up, so the caller has to check the keys again, as send_keys
  // does.
  const auto deadline = paster.now() + kModifierWait;
  while ((paster.keyboard->modifiers_down() || paster.keyboard->other_keys_down()) &&
         paster.now() < deadline)
    do_sleep(paster, kModifierPoll);
}

namespace {

// Key events once the user's keys are up. Modifiers still down are sent over; a key still held
// may have the keyboard grabbed, and the keys would go to the grabbing program while the paste
// counted as made.
Status send_keys(Paster &paster, const std::function<Status(platform::Keyboard &)> &send) {
  if (!paster.keyboard) return fail("no keyboard access");
  wait_for_modifier_release(paster);
  // Asked again because the wait may have ended by its deadline with the key still down.
  if (paster.keyboard->other_keys_down())
    return fail("a key is held down, which may hold the keyboard for a shortcut");
  return send(*paster.keyboard);
}

} // namespace

// Does not open the keyboard: ensure_keyboard must have succeeded before, or this fails.
Status send_chord(Paster &paster, platform::Chord chord) {
  return send_keys(paster,
                   [chord](platform::Keyboard &keyboard) { return keyboard.send_chord(chord); });
}

Status type_text(Paster &paster, std::string_view text) {
  return send_keys(paster,
                   [text](platform::Keyboard &keyboard) { return keyboard.type_text(text); });
}

std::optional<Clock::time_point> restore_deadline(const Paster &paster) {
  // None when no restore is waiting. Before this time a settle that is not for the next paste does
  // nothing.
  if (!paster.pending_restore) return std::nullopt;
  return paster.pending_restore->deadline;
}

// Gives content back only when for_next_paste is set and the clipboard still holds the previous
// dictation. In every other case the answer is none.
std::optional<platform::SavedClipboard>
settle_pending_restore(Paster &paster, Clock::time_point now, bool for_next_paste) {
  if (!paster.pending_restore) return std::nullopt;
  if (!for_next_paste && now < paster.pending_restore->deadline) return std::nullopt;
  // Taken out of the Paster before anything else happens, so one restore cannot be carried out
  // twice.
  PendingRestore restore = std::move(*paster.pending_restore);
  paster.pending_restore.reset();
  const std::uint32_t cur = paster.clipboard->change_count();
  std::optional<platform::SavedClipboard> result;
  std::string restore_text;
  bool slow = false;
  // If the count was 7 after our write and is 8 now, something newer is on the clipboard and
  // writing the old content would destroy it.
  if (cur != restore.seq) {
    restore_text = fmt::format("skipped (changed, count {} then {})", restore.seq, cur);
  } else if (for_next_paste) {
    // Skips a write that the next paste would replace at once.
    restore_text = fmt::format("passed to the next paste (count {})", cur);
    result = std::move(restore.saved);
  } else {
    const auto started = paster.now();
    write_saved_clipboard(*paster.clipboard, restore.saved);
    const auto took = paster.now() - started;
    restore_text = fmt::format("{} ms (count {})", whole_ms(took), cur);
    slow = took > kSlowPhase;
  }
  // The paste's own timings are logged only now, because the outcome of its restore was not known
  // earlier.
  log_paste_timings(restore.read, restore.write, restore.send, restore_text, slow);
  return result;
}

PasteOutcome paste_text(Paster &paster, std::string text) {
  // Comes before any clipboard access, so a missing keyboard leaves the user's content untouched.
  if (!ensure_keyboard(paster)) {
    logger.warn("dictation: no keyboard access, nothing pasted");
    return {PasteResult::NoKeyboard};
  }
  platform::Clipboard &clipboard = *paster.clipboard;

  const auto t0 = paster.now();
  // Must come before the clipboard is read: otherwise the previous dictation would be saved as the
  // user's content and restored later.
  auto saved = settle_pending_restore(paster, t0, true);
  // Handed on by the paste before, whose text the clipboard still holds.
  const bool handed_on = saved.has_value();
  if (!saved) saved = read_clipboard_with_timeout(clipboard);
  const Duration read = paster.now() - t0;
  if (!saved) {
    logger.warn("dictation: clipboard read gave no answer in {} ms, pasted without restoring "
                "the old clipboard",
                whole_ms(read));
  }

  const auto exe = paster.foreground ? paster.foreground->exe_name() : std::nullopt;
  logger.info("dictation: pasting into {}", exe ? *exe : std::string("unknown"));
  // An unknown program is not treated as a terminal, so its line breaks are kept.
  const bool terminal = exe && is_terminal_exe(*exe);
  // The text may be moved from here, so the steps below use body.
  const std::string body = terminal ? join_lines_for_console(text) : std::move(text);

  const auto t1 = paster.now();
  if (!set_clipboard_text_with_retry(clipboard, body, paster.sleep)) {
    // The paste before left its text on the clipboard for this one to put the user's back.
    if (handed_on) write_saved_clipboard(clipboard, *saved);
    // Where the clipboard cannot be set while another program has the focus (a Wayland
    // desktop), a keyboard that can type sends the text itself, and nothing is left to restore.
    if (type_text(paster, body)) {
      logger.info("dictation: clipboard write failed, typed the text instead");
      return {PasteResult::Pasted};
    }
    logger.warn("dictation: clipboard write failed, nothing pasted");
    return {PasteResult::ClipboardWriteFailed};
  }
  const Duration write = paster.now() - t1;
  // Read after our own write, so any later difference means that someone else has written.
  const std::uint32_t seq = clipboard.change_count();
  const auto t2 = paster.now();
  // Terminals paste on Control+Shift+V, since plain Control+V has another meaning there.
  auto sent = send_chord(
      paster, {.letter = platform::ChordLetter::V, .shift = exe && is_console_exe(*exe)});
  const Duration send = paster.now() - t2;
  cloud::perf::log_perf("dictation_paste",
                        {{"read_ms", read}, {"write_ms", write}, {"send_ms", send}});

  if (!sent) {
    // Nothing reached the application: the user's clipboard goes back at once rather than
    // holding the dictation, and the caller offers the text instead.
    logger.warn("dictation: key events failed, nothing pasted: {}", sent.error().message);
    // Only while the count is unchanged; a copy made during the send is newer than what was saved.
    if (saved && clipboard.change_count() == seq) write_saved_clipboard(clipboard, *saved);
    return {PasteResult::KeysFailed};
  }

  // A dictation typed into a password field must not stay on the clipboard: with nothing of
  // the user's to put back, the restore empties it.
  if (!saved && paster.focus && paster.focus->password_state() == platform::PasswordState::Yes)
    saved = platform::ClipboardEmpty{};

  if (!saved) {
    log_paste_timings(read, write, send, "skipped", false);
  } else {
    // The delay runs from after the chord, giving the application time to fetch the text. With a
    // delay of 0 the settle call that follows restores immediately; otherwise it returns and
    // leaves the work to a later call.
    paster.pending_restore = PendingRestore{.saved = std::move(*saved),
                                            .deadline = paster.now() + paster.restore_delay,
                                            .read = read,
                                            .write = write,
                                            .send = send,
                                            .seq = seq};
    (void)settle_pending_restore(paster, paster.now(), false);
  }
  return {PasteResult::Pasted};
}

SelectedText read_selected_text(Paster &paster) {
  if (paster.focus) {
    auto selection = paster.focus->selection();
    // Text and an empty selection are both final answers. Only when the field cannot be read does
    // the copy chord follow.
    if (selection.kind == platform::SelectionKind::Text)
      return {std::move(selection.text), "text", "copy fallback did not run"};
    if (selection.kind == platform::SelectionKind::Empty)
      return {std::nullopt, "empty", "copy fallback did not run"};
  }
  const auto exe = paster.foreground ? paster.foreground->exe_name() : std::nullopt;
  // Control+C in a terminal interrupts the running program, so no copy is attempted there.
  if (exe && is_console_exe(*exe))
    return {std::nullopt, "unreadable", "copy fallback: not sent (console)"};

  (void)settle_pending_restore(paster, paster.now() + std::chrono::hours(1), false);
  platform::Clipboard &clipboard = *paster.clipboard;
  // The settle just before used a time an hour ahead to pass the deadline, so this saves the
  // user's content and not a dictation still waiting to be replaced.
  auto saved = read_clipboard_with_timeout(clipboard);
  const std::uint32_t seq0 = clipboard.change_count();
  if (!ensure_keyboard(paster) ||
      !send_chord(paster, {.letter = platform::ChordLetter::C, .shift = false}))
    return {std::nullopt, "unreadable", "copy fallback: not sent (no keyboard access)"};

  const auto deadline = paster.now() + kCopyWait;
  // A changed count is the only sign that the application has answered the copy.
  while (clipboard.change_count() == seq0 && paster.now() < deadline)
    do_sleep(paster, kModifierPoll);
  const std::uint32_t seq1 = clipboard.change_count();
  // The clipboard was not written, so there is nothing to put back.
  if (seq1 == seq0) return {std::nullopt, "unreadable", "copy fallback ran, nothing copied"};

  std::optional<std::string> copied;
  // A copied picture has no text and ends as nothing copied, after the user's content has been
  // restored.
  if (auto read = clipboard.read_saved(kClipboardReadLimit)) copied = platform::saved_text(*read);
  // A further change since seq1 is not our copy and is left alone.
  if (saved && clipboard.change_count() == seq1) write_saved_clipboard(clipboard, *saved);
  if (!copied) return {std::nullopt, "unreadable", "copy fallback ran, nothing copied"};
  auto detail = fmt::format("copy fallback ran, copied {} chars", text::char_count(*copied));
  // The second field tells what the focus read gave, so it stays "unreadable" even though the copy
  // worked. The detail was built first because copied is moved here.
  return {std::move(copied), "unreadable", std::move(detail)};
}

ReplaceResult replace_polished_text(Paster &paster, std::optional<platform::WindowId> window,
                                    std::string_view polished, std::string text) {
  const auto front = paster.foreground ? paster.foreground->window() : std::nullopt;
  // When the front window is unknown, the two match only if the remembered one was unknown too.
  const bool same_window = front ? (window && *window == *front) : !window;
  // The window is compared first, so no selection is made in another program. Once the old text is
  // selected, the paste replaces it.
  if (same_window && paster.focus && paster.focus->select_before_caret(polished)) {
    if (paste_text(paster, std::move(text)).pasted()) return ReplaceResult::Replaced;
    return ReplaceResult::PasteFailed;
  }
  logger.info("polish changes: left as is, another app is in front or the text moved");
  return ReplaceResult::LeftAsIs;
}

ChordUndo undo_by_chord(Paster &paster, std::string_view selected, std::string_view pasted) {
  const auto before = paster.focus ? paster.focus->read_text() : std::nullopt;
  // The caret is a byte offset supplied by the application; one past the end would make substr
  // throw.
  if (!before || !before->caret_known || before->caret > before->text.size())
    return ChordUndo::Unreadable;
  const std::string_view up_to_caret = std::string_view(before->text).substr(0, before->caret);
  // If the text before the caret does not end with the paste, something was changed since and
  // Control+Z would undo that instead.
  if (!up_to_caret.ends_with(pasted)) return ChordUndo::NotTheLastChange;
  if (!ensure_keyboard(paster) ||
      !send_chord(paster, {.letter = platform::ChordLetter::Z, .shift = false}))
    return ChordUndo::NotSent;

  // The text expected after the undo: with "a NEW b", the caret behind "NEW" and "old" selected
  // before the paste, it is "a old b".
  const std::string as_it_was =
      std::string(up_to_caret.substr(0, up_to_caret.size() - pasted.size()))
          .append(selected)
          .append(std::string_view(before->text).substr(before->caret));
  const auto deadline = paster.now() + kUndoReadWait;
  std::optional<std::string> after;
  for (;;) {
    // The first differing text ends the wait, whatever it is; the comparison at the end tells an
    // undo from another change.
    if (auto read = paster.focus->read_text(); read && read->text != before->text) {
      after = std::move(read->text);
      break;
    }
    // Checked after the read, so even a late start looks at the field at least once.
    if (paster.now() >= deadline) break;
    do_sleep(paster, kModifierPoll);
  }
  if (!after) return ChordUndo::NoUndo;
  return *after == as_it_was ? ChordUndo::Undone : ChordUndo::ChangedOtherwise;
}

bool focus_may_be_password(platform::Focus &focus) {
  // An unknown state counts as a password, which keeps the text from being shown or saved.
  return focus.password_state() != platform::PasswordState::No;
}

bool restore_focus_after_bar_click(Paster &paster, const std::optional<WindowTarget> &remembered) {
  if (!remembered) {
    logger.info("dictation: bar click, frontmost unknown, before it unknown, Brevant stayed "
                "behind at the click, nothing to restore");
    return false;
  }
  // Without the pause the click's own focus change could come after ours and override it.
  do_sleep(paster, kBarClickSettle);
  const bool back = paster.foreground && paster.foreground->activate(remembered->window);
  const std::string summary =
      fmt::format("dictation: bar click, frontmost unknown, before it {}, Brevant stayed behind",
                  remembered->app_name.value_or("unknown"));
  if (back)
    logger.info("{}, restore not needed", summary);
  else
    logger.warn("{}, restore failed, focus would not go back", summary);
  return back;
}

void show_unpasted(const UnpastedOutlet &outlet, std::string text, bool show_text) {
  // With show_text false this receives null, while show_in_bar receives the text either way. The
  // copy is made here, before the move below.
  if (outlet.emit_to_bar) outlet.emit_to_bar(show_text ? nlohmann::json(text) : nullptr);
  if (outlet.show_in_bar) outlet.show_in_bar(std::move(text));
}

PasteOutcome paste_or_show_unpasted(Paster &paster, const UnpastedOutlet &outlet,
                                    std::string text) {
  // Passes a copy, because the text is needed again for the bar if the paste fails.
  auto outcome = paste_text(paster, text);
  if (outcome.pasted()) return outcome;
  // Stricter than the password test alone: a focused element must exist as well, so a missing
  // focus backend or an empty focus hides the text.
  const bool show = paster.focus && paster.focus->has_element() &&
                    paster.focus->password_state() == platform::PasswordState::No;
  show_unpasted(outlet, std::move(text), show);
  return outcome;
}

} // namespace tessaly::dictation
