// The sound system is an application state; without it (a start-up that has not registered
// it) the device list is empty, as it is when the sound server cannot be reached.
#include "src/commands/mic_commands.h"

#include "src/commands/handler.h"
#include "src/common/thread_pool.h"
#include "src/devices/mic_choice.h"
#include "src/dictation/controller/dictation_states.h"
#include "src/recording/controller/live_notes.h"
#include "src/recording/controller/messages.h"
#include "src/recording/mic/notes_mic.h"
#include "src/recording/system_audio/system_audio.h"

#include <exception>

namespace tessaly::commands {
namespace {

using AppRef = std::shared_ptr<CommandHost>;
using SlotRef = std::shared_ptr<recording::mic::NotesMicSlot>;

// The host is tested before `try_state` because the lookup goes through it. A null host, an
// unregistered sound system and a system with no microphones all give the same empty list, so
// callers need no separate case for them.
std::vector<devices::mic_choice::Device> listed_mics(const AppRef &app) {
  auto audio = app ? app->states().try_state<platform::AudioSystem>() : nullptr;
  return audio ? devices::mic_choice::enumerate_mics(*audio)
               : std::vector<devices::mic_choice::Device>{};
}

// An absent name is answered as JSON null, not as an empty string, so the receiver can tell "no
// device" from a device name.
Json name_or_null(const std::optional<std::string> &name) {
  return name ? Json(*name) : Json(nullptr);
}

// The recording controller's inbox, as the capture sends into it.
recording::mic::MicBlockSender blocks_to(const std::shared_ptr<recording::NotesTx> &tx) {
  // The callback holds its own copy of the sender, not the `NotesTx`, so it stays usable however
  // long the capture keeps it. `tx` itself is read only here and must not be null.
  return [sender = tx->sender](recording::mic::MicBlock block) {
    // The instant is taken when the block is handed over, on the steady clock, so a change of the
    // computer's date cannot reorder blocks. The samples are moved, which leaves the block
    // empty-handed after the send.
    return sender.send(recording::notes_msg::MicAudio{
        std::move(block.samples), std::chrono::steady_clock::now(), block.starts_stream});
  };
}

// Device work on the blocking pool; a failure of the work itself answers with its text.
template <class Work> Outcome on_blocking_pool(Work work) {
  // Two layers of result come back: the outer one says whether the work ran to its end, the inner
  // one is the work's own Outcome. Only an outer failure is turned into a refusal here; a refusal
  // made inside the work passes through unchanged by the last line.
  auto done = run_blocking(std::move(work), "the device work failed");
  if (!done) return refuse(done.error());
  return std::move(*done);
}

// The device the choice rules give for `chosen`, with or without a headset allowed.
void answer_mic_in_use(CommandCall call,
                       bool (devices::mic_choice::MicPreferences::*headset_allowed)() const) {
  run_at_once(
      std::move(call),
      [headset_allowed](
          const AppRef &app, const std::string &chosen,
          const std::shared_ptr<devices::mic_choice::MicPreferences> &preferences) -> Outcome {
        // The headset rule is read through the member pointer at each call, so a changed
        // preference counts from the next question on. An empty device list is passed on like any
        // other, and a choice without a name becomes null.
        return name_or_null(preferences->choose_and_log(chosen, listed_mics(app),
                                                        ((*preferences).*headset_allowed)()));
      },
      AppHandle{}, Arg<std::string>{"chosen"},
      StateOf<devices::mic_choice::MicPreferences>{"mic preferences"});
}

} // namespace

// Differs from `dictation_mic_in_use` only in the preference that decides whether a headset may be
// chosen; listing and choice are shared.
void mic_in_use(CommandCall call) {
  answer_mic_in_use(std::move(call), &devices::mic_choice::MicPreferences::headset_allowed);
}

void dictation_mic_in_use(CommandCall call) {
  answer_mic_in_use(std::move(call),
                    &devices::mic_choice::MicPreferences::dictation_allows_headset);
}

void set_mic_pick(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::string chosen,
         const std::shared_ptr<devices::mic_choice::MicPreferences> &preferences) {
        // `chosen` is taken by value so that it can be moved into the preferences. This handler
        // does not compare it with the devices present; that list only comes in when
        // `answer_mic_in_use` makes a choice.
        preferences->remember_pick(std::move(chosen));
        return done();
      },
      Arg<std::string>{"chosen"}, StateOf<devices::mic_choice::MicPreferences>{"mic preferences"});
}

// Asks three sources in turn and stops at the first that is capturing: dictation, the notes being
// recorded, then system audio. A source that is not registered counts as not capturing, so false
// means that none of the registered ones is live.
void capture_live(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const AppRef &app) -> Outcome {
        if (!app) return Json(false);
        const StateRegistry &states = app->states();
        if (auto dictation = states.try_state<dictation::DictationLive>();
            dictation && dictation->live.load())
          return Json(true);
        if (auto notes = states.try_state<recording::LiveNotes>()) {
          // The lock covers only the look at `ids` and is released at the end of this block, so it
          // is not held while the system audio is asked below.
          std::lock_guard lock(notes->lock);
          if (!notes->ids.empty()) return Json(true);
        }
        auto loopback = states.try_state<recording::system_audio::SystemAudio>();
        return Json(loopback && loopback->capture_live());
      },
      AppHandle{});
}

void mic_permission(CommandCall call) {
  run_at_once(std::move(call), []() -> Outcome {
    return Json(recording::mic::to_string(recording::mic::mic_access_state()));
  });
}

// Pasting into other applications needs no permission on this desktop.
void accessibility_status(CommandCall call) {
  run_at_once(std::move(call), []() -> Outcome { return Json(true); });
}

void open_notes_mic(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const SlotRef &slot, const std::string &chosen,
         const std::shared_ptr<recording::NotesTx> &tx) {
        // `slot` and `chosen` are copied into the work because it runs on another thread; the
        // copied pointer keeps the slot alive until the device has been opened. The lambda is
        // `mutable` because `send` is moved out of it.
        return on_blocking_pool([slot, chosen, send = blocks_to(tx)]() mutable -> Outcome {
          return null_or_refusal(recording::mic::open_notes_mic(*slot, chosen, std::move(send)));
        });
      },
      StateOf<recording::mic::NotesMicSlot>{"slot"}, Arg<std::string>{"chosen"},
      StateOf<recording::NotesTx>{"tx"});
}

void reopen_notes_mic(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const SlotRef &slot, const std::string &chosen, std::optional<bool> force,
         const std::shared_ptr<recording::NotesTx> &tx) {
        // A missing `force` counts as false, so a caller has to ask for a forced reopen
        // explicitly.
        return on_blocking_pool([slot, chosen, force = force.value_or(false),
                                 send = blocks_to(tx)]() mutable -> Outcome {
          auto replaced = recording::mic::reopen_notes_mic(*slot, chosen, force, std::move(send));
          if (!replaced) return refuse(replaced.error());
          // Unlike `open_notes_mic`, success answers with the value the reopen reports, not with
          // null, so the caller can see its result.
          return Json(*replaced);
        });
      },
      StateOf<recording::mic::NotesMicSlot>{"slot"}, Arg<std::string>{"chosen"},
      OptArg<bool>{"force"}, StateOf<recording::NotesTx>{"tx"});
}

void check_mic(CommandCall call) {
  run_as_task(
      std::move(call),
      [](const SlotRef &slot, std::optional<std::string> chosen) {
        return on_blocking_pool([slot, chosen = std::move(chosen)]() mutable -> Outcome {
          // Only the slot's audio system is used, and no block sender is passed, so this check has
          // no route into the recording controller. A missing `chosen` is handed on as absent, not
          // as an empty name.
          return null_or_refusal(recording::mic::check_mic(*slot->audio, std::move(chosen)));
        });
      },
      StateOf<recording::mic::NotesMicSlot>{"slot"}, OptArg<std::string>{"chosen"});
}

void close_notes_mic(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const SlotRef &slot) {
        // Closing does not go through the blocking pool as open and reopen do: the answer is given
        // only after `close_notes_mic` has returned on this thread.
        recording::mic::close_notes_mic(*slot);
        return done();
      },
      StateOf<recording::mic::NotesMicSlot>{"slot"});
}

} // namespace tessaly::commands
