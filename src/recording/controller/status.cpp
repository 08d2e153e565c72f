// The recording's status report and its automatic stop.
#include "src/recording/controller/status.h"

#include "src/common/log.h"
#include "src/recording/mic/notes_mic.h"

#include <algorithm>

namespace tessaly::recording {
namespace {

constexpr Logger logger{"brevant_desktop::notes"};
constexpr std::uint64_t kCatchingUp = 96'000;

// While the recording is paused the level is 0, and feed.level is left untouched. The clock's lock
// covers the pause check alone.
float read_level(Recording &recording, StreamFeed &feed) {
  {
    std::lock_guard lock(recording.clock().lock);
    if (recording.clock().paused_at) return 0.0f;
  }
  return take_stream_level(feed.level);
}

Json optional_int(std::optional<std::uint64_t> value) {
  return value ? Json(*value) : Json(nullptr);
}

// A meeting, or a quick note that continues an earlier one (a new quick note shows "memo"): the
// bar shows "recording" while the main window is out of sight, for as long as something needs
// the user and for a few seconds after the window went or the need ended.
void drive_voice_bar(Recording &recording, const RecorderServices &services, bool attention) {
  if ((recording.quick && !recording.continues_note) || !services.set_voice_bar_state) return;
  const bool hidden = services.main_window_hidden && services.main_window_hidden();
  const auto now = services.now();
  // Two changes start the linger: the window going out of sight and attention ending. Both are
  // found by comparing with the previous tick, so this must come before the old values are
  // overwritten below.
  if ((hidden && !recording.was_hidden) || (recording.had_attention && !attention))
    recording.bar_deadline = now + kBarLinger;
  recording.was_hidden = hidden;
  recording.had_attention = attention;
  // While dictation holds the bar, a pending linger is dropped and bar_shown stays as it was, so
  // the next free tick still compares with what this recording last set.
  if (services.bar_held_by_dictation && services.bar_held_by_dictation()) {
    recording.bar_deadline.reset();
    return;
  }
  const bool want =
      hidden && (attention || (recording.bar_deadline && now < *recording.bar_deadline));
  if (want != recording.bar_shown) {
    recording.bar_shown = want;
    services.set_voice_bar_state(want ? "recording" : "hidden");
    return;
  }
  if (!want || !services.voice_bar_shown) return;
  // Something else put the bar away meanwhile.
  const auto shown = services.voice_bar_shown();
  if (shown == "hidden" || shown == "idle") services.set_voice_bar_state("recording");
}

} // namespace

// Counts `ms` as fresh activity, which ends a running countdown. With the limit reached or at most
// five minutes away it also moves the limit by 30 minutes: a 60 minute limit becomes 90 when this
// is called at minute 56. `extended` blocks a second extension, and once the extended limit is
// reached the call changes nothing.
void keep_recording(Recording &recording, std::uint64_t ms) {
  const bool near =
      recording.limit_ms && ms < *recording.limit_ms && *recording.limit_ms - ms <= kNearLimitMs;
  if (recording.limit_reached) {
    if (recording.extended) return;
  }
  if ((recording.limit_reached || near) && !recording.extended) {
    *recording.limit_ms += kExtendMs;
    recording.limit_reached = false;
    recording.extended = true;
  }
  recording.last_activity_ms = ms;
  recording.countdown_started_ms.reset();
}

// Walks the keys of `next`, so a key found in `previous` alone would go unnoticed; status_tick
// writes the same keys each time. For "ms", 4200 to 4900 is no change, while 4900 to 5000 is one.
bool status_changed(const Json &previous, const Json &next) {
  for (const auto &[key, value] : next.items()) {
    if (key == "mic" || key == "system") continue;
    if (key == "ms") {
      if (previous.value("ms", std::int64_t{0}) / 1000 != value.get<std::int64_t>() / 1000)
        return true;
      continue;
    }
    if (!previous.contains(key) || previous.at(key) != value) return true;
  }
  return false;
}

// Reads and clears the feeds' speech and sound flags, updates the timers kept in the recording and
// builds the status from them. Activity is applied before the limit and quiet checks, so speech in
// this tick can still cancel a quiet countdown. `stop` is a request to the caller; nothing is
// stopped here.
TickResult status_tick(Recording &recording, const RecorderServices &services) {
  TickResult result;
  auto &mic = recording.mic();
  auto &system = recording.system();
  const bool system_speech = system.speech_heard->exchange(false);
  const std::uint64_t ms = active_ms(recording.clock());
  const bool mic_speech = mic.speech_heard->exchange(false);
  // Once the limit is reached, speech no longer cancels the countdown; that takes keep_recording.
  if ((system_speech || mic_speech) && !recording.limit_reached) {
    recording.last_activity_ms = ms;
    recording.countdown_started_ms.reset();
  }

  if (recording.limit_ms && !recording.limit_reached && ms >= *recording.limit_ms) {
    recording.limit_reached = true;
    // A quiet countdown already running keeps its start, so reaching the limit does not grant
    // another 15 seconds.
    if (!recording.countdown_started_ms) recording.countdown_started_ms = ms;
  } else if (!recording.countdown_started_ms && ms >= recording.last_activity_ms + kQuietMs) {
    recording.countdown_started_ms = ms;
  }

  std::optional<std::uint64_t> countdown;
  // Seconds left are rounded up: 0 ms elapsed gives 15, 1000 gives 14 and 14'999 gives 1. At
  // 15'000 the stop is requested and the countdown stays empty, so the unsigned subtraction cannot
  // wrap.
  if (recording.countdown_started_ms) {
    const std::uint64_t elapsed =
        ms > *recording.countdown_started_ms ? ms - *recording.countdown_started_ms : 0;
    if (elapsed >= kCountdownMs)
      result.stop = true;
    else
      countdown = (15'999 - elapsed) / 1000;
  }

  std::optional<std::uint64_t> limit_warning;
  if (recording.limit_reached) {
    limit_warning = 0;
  } else if (recording.limit_ms && *recording.limit_ms > ms &&
             *recording.limit_ms - ms <= kNearLimitMs) {
    // Minutes left, rounded up: 300'000 ms gives 5, 60'001 gives 2 and 1 gives 1, which leaves 0
    // to mean that the limit is reached.
    limit_warning = (*recording.limit_ms - ms + 59'999) / 60'000;
  }

  const float mic_level = read_level(recording, mic);
  const float system_level = read_level(recording, system);
  bool paused = false;
  {
    std::lock_guard lock(recording.clock().lock);
    paused = recording.clock().paused_at.has_value();
  }

  bool them_silent = false;
  if (system_speech || system_level > 0.0f || !services.call_in_progress() || recording.quick)
    recording.last_system_heard_ms = ms;
  else
    them_silent = ms >= recording.last_system_heard_ms + 30'000 && !paused;

  std::optional<mic::MicDead> mic_dead;
  const bool sound = mic.non_silence.exchange(false);
  const bool muted = mic.muted.load();
  if (muted || sound || paused) {
    recording.mic_ok_since_ms = ms;
    recording.mic_reopened = false;
  } else {
    const std::uint64_t silent_for =
        ms > recording.mic_ok_since_ms ? ms - recording.mic_ok_since_ms : 0;
    // Ten seconds of silence give Silent, or Still when the microphone was reopened before. A
    // reopened one reports Silent during those ten seconds too, until sound, mute or pause clears
    // the flag.
    if (silent_for >= 10'000)
      mic_dead = recording.mic_reopened ? mic::MicDead::Still : mic::MicDead::Silent;
    else if (recording.mic_reopened)
      mic_dead = mic::MicDead::Silent;
  }
  if (mic_dead && !recording.silence_logged) {
    recording.silence_logged = true;
    logger.warn("notes: mic sending only silence");
  }

  if (!recording.quick && services.update_tray)
    services.update_tray(
        "recording",
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, recording.offset_ms)) + ms);

  const std::uint64_t now_ms = active_ms(recording.clock());
  Json status = Json::object();
  status["ms"] = recording.offset_ms + static_cast<std::int64_t>(now_ms);
  status["paused"] = paused;
  status["mic_muted"] = muted;
  status["mic"] = mic_level;
  status["system"] = system_level;
  const bool catching_up = mic.queued->load() > kCatchingUp || system.queued->load() > kCatchingUp;
  status["catching_up"] = catching_up;
  status["countdown"] = optional_int(countdown);
  status["limit_warning"] = optional_int(limit_warning);
  // Mirrors the early return of keep_recording: with the limit reached and the extension used up,
  // a call there has no effect.
  status["undo"] = !(recording.limit_reached && recording.extended);
  status["extend"] = !recording.extended;
  status["them_silent"] = them_silent;
  status["mic_dead"] = mic::mic_dead_value(mic_dead);
  status["save_failures"] = recording.session->save_failures->load();
  status["transcribe_panics"] = recording.session->transcribe_panics->load();
  status["zoom_access"] = recording.session->no_one_seen->load();
  Json people = Json::array();
  {
    std::lock_guard lock(recording.session->people->lock);
    for (const auto &name : recording.session->people->names)
      people.push_back(name);
  }
  status["people"] = std::move(people);

  // `previous` is the last published status, not the last tick's, so small steps of "ms" add up
  // until the whole second changes.
  if (!recording.previous || status_changed(*recording.previous, status)) {
    if (services.emit_to) {
      services.emit_to("main", "notes_status", status);
      services.emit_to("voicebar", "notes_status", status);
    }
    recording.previous = std::move(status);
  }
  drive_voice_bar(recording, services, mic_dead || muted || countdown || catching_up);
  return result;
}

} // namespace tessaly::recording
