// The commands that the dispatcher answers itself: the microphone list, the screen-recording
// status, the try-it flag, the tray icon, the application's end, a bookmark in the
// running recording, the feedback link, and the shared no-op. Each takes the whole call.
#pragma once

#include "src/commands/call.h"
#include "src/devices/mic_directory.h"

#include <span>
#include <string>

namespace tessaly::commands {

void list_mics(CommandCall call);
void screen_recording_status(CommandCall call);
void set_try_it(CommandCall call);
void set_tray_visible(CommandCall call);
// "quit_app": the tray's Quit, for a window on a desktop without a panel to show the tray.
void quit_app(CommandCall call);
void bookmark_notes_recording(CommandCall call);
void feedback_mail(CommandCall call);
// "allow_todo_digest" and "open_login_items": no arguments, no effect, answers null.
void noop_command(CommandCall call);

// The try-it flag that `set_try_it` writes and the voice-shortcut predicate reads from any
// thread. False at start.
bool try_it_open();

// [{"name":..,"transport":"built_in"|"bluetooth"|"other","default":..},...] in the given order.
std::string mic_list_json(std::span<const devices::mic_choice::MicDevice> devices);

} // namespace tessaly::commands
