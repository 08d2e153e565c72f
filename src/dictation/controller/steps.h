// The dictation controller's steps, shared by the files that hold them: the record's helpers,
// the voice bar, the engine and the microphone (steps.cpp), the audio blocks and their pieces
// (pieces.cpp), the end of a press and the finishing (finish.cpp), the press, its release and the
// settings (press.cpp), the loop's own steps (loop.cpp); controller.cpp holds the event step. Only
// the controller thread runs any of this.
#pragma once

#include "src/dictation/controller/controller.h"

#include "src/common/log.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::dictation::controller_steps {

const Logger logger{"dictation"};

namespace ev = dictation::dictation_event;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kTapLimit = milliseconds(250);
constexpr auto kDoubleTap = milliseconds(400);
constexpr auto kReleaseTail = milliseconds(80);
constexpr auto kLiveWait = milliseconds(50);
constexpr auto kIdleWait = seconds(1800);
constexpr auto kMaxLength = seconds(1800);
constexpr auto kSilenceLimit = seconds(60);
constexpr auto kEndingNear = seconds(15);
constexpr auto kWarmUpEvery = seconds(60);
// A stop key that stays down longer (its key-up lost to a changed grab) finishes the dictation
// all the same; the paste then waits for the key and leaves the text on the bar if it is held.
constexpr auto kStopKeyWait = seconds(2);

enum class PressOutcome { Nothing, Started, NeedsAccessibility, NeedsSignIn };

std::uint64_t ms_of(Duration d);
std::uint32_t word_count(std::string_view text);
std::string_view mode_name(PhaseKind kind);
std::string_view engine_debug_name(engine::Engine engine);
std::string default_tidy(std::span<const std::string> pieces, const std::optional<std::string> &);
std::string default_snippet_key(std::string_view text);
bool listed(const std::vector<std::string> &list, const std::optional<std::string> &name);
bool same_words(std::string_view a, std::string_view b);
void fill_default_hooks(ControllerDeps &deps);
void set_bar(DictationController &s, VoiceBarState state);
void show_bar(DictationController &s, VoiceBarState state);
void set_bar_active(DictationController &s, bool on);
void emit(DictationController &s, std::string_view event, const nlohmann::json &payload);
void play(DictationController &s, bool rising);
void report(DictationController &s, const cloud::Metric &metric);
void ensure_dictation_engine(DictationController &s, std::uint8_t engine_code);
void preload_engine_low_priority(DictationController &s, std::uint8_t engine);
void start_dictation_mic(DictationController &s);
void close_mic(DictationController &s);
std::string_view transport_name(devices::mic_choice::MicTransport t);
void reset_press_watch(DictationController &s, Clock::time_point now);
tl::expected<std::string, engine::TranscribeError>
transcribe_samples(DictationController &s, std::span<const float> samples);
std::optional<std::string> recognise_piece(DictationController &s,
                                           std::span<const std::int16_t> piece);
void emit_voice_level(DictationController &s, float level);
void process_mic_block(DictationController &s, std::span<const std::int16_t> block);
void send_polish_batch(DictationController &s);
void end_press(DictationController &s, std::string_view reason);
void start_cue_now(DictationController &s, Clock::time_point now);
std::vector<std::string> take_remaining(DictationController &s);
void cancel_dictation(DictationController &s);
PressOutcome decide_press(DictationController &s, Clock::time_point now);
void keep_unpasted(DictationController &s, UnpastedDictation kept);
// Shows the polish-changes card and keeps the polish for its Undo and Retry.
void show_polish_changes(DictationController &s, LastPolish record);
// Polishing in place (polish_in_place.cpp): the last dictation, the selection (or its undo),
// and the polish-changes card's Undo and Retry.
void polish_last(DictationController &s);
void polish_selection(DictationController &s);
void undo_polish_changes(DictationController &s);
void retry_polish_changes(DictationController &s);
struct CloudPolished {
  std::string text;
  std::string label; // for the log lines: "polished", "as heard, {}", "polished, {} of {} as heard"
  std::optional<std::string> failure; // the first failure message
};
CloudPolished polish_at_finish(DictationController &s, const std::string &text,
                               std::uint64_t audio_ms, std::vector<polish::PolishBatch> batches);
void finish_dictation(DictationController &s, Clock::time_point stopped_at,
                      std::string_view reason);

void start_of_dictation(DictationController &s, Clock::time_point now);
void restore_focus_after_bar_click(DictationController &s);
// Where a press came from: the dictate shortcut, the voice bar's button, or the dictate command
// a desktop shortcut runs ("tessaly --dictate"), which toggles hands-free as the bar does but
// leaves the focus alone and dictates into the window in front.
enum class PressFrom { Shortcut, Bar, Toggle };
void on_press(DictationController &s, PressFrom from);
void on_mic_audio(DictationController &s, const std::vector<std::int16_t> &block);
std::vector<Snippet> read_snippets(const nlohmann::json &list);
bool apply_setting(DictationController &s, const dictation::DictationEvent &event);
void on_release(DictationController &s);
void on_voice_ready(DictationController &s, std::optional<std::uint8_t> engine);
void on_warm_up(DictationController &s);
void reopen_at_start(DictationController &s, Clock::time_point now);
void warn_gap(DictationController &s, Clock::time_point now);
void reopen_mid_press(DictationController &s, Clock::time_point now);
void phase_timers(DictationController &s, Clock::time_point now);
void end_of_press_report(DictationController &s);
void idle_unload(DictationController &s);

} // namespace tessaly::dictation::controller_steps
