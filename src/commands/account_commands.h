// The front end's account commands: sign-in by e-mail code and through the hosted pages,
// sign-out, the account state, account deletion, the Cloud switch and the work e-mail. Each is
// a short body over the sign-in state; the sign-in rules themselves live in src/cloud/auth.
#pragma once

#include "src/commands/call.h"
#include "src/common/result.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tessaly::commands {

inline constexpr std::chrono::milliseconds kClipboardWait{300};
inline constexpr std::int64_t kDeleteAccountWindow = 541; // a sign-in younger than this

// The clipboard's plain text, read on the blocking pool; none when there is no text.
struct ClipboardText {
  std::function<Result<std::optional<std::string>>()> read;
};

// What a change of the Cloud switch must reach beyond `Api`, set up by the setup routine. Every
// hook may be empty (its part is not there yet) and none may fail the change.
struct CloudSwitchHooks {
  std::function<Status(bool enabled)> save_setting; // "cloudEnabled", saved at once
  std::function<void()> switched_on;                // e.g. finish the notes queued offline
  std::function<void()> switched_off;               // e.g. tell the recording controller
  std::function<void(bool enabled)> set_tray_mark;
};

// Exchanges the switch and, only when that changed it, carries the change everywhere.
void apply_cloud_enabled(CommandHost &app, bool enabled);

void send_sign_in_code(CommandCall call);
void resend_sign_in_code(CommandCall call);
void sign_in_code_length(CommandCall call);
void clipboard_sign_in_code(CommandCall call);
void verify_sign_in_code(CommandCall call);
void start_login(CommandCall call);
void sign_out(CommandCall call);
void get_auth_state(CommandCall call);
void delete_account(CommandCall call);
void get_cloud_enabled(CommandCall call);
void set_cloud_enabled(CommandCall call);
void send_work_email_code(CommandCall call);
void verify_work_email(CommandCall call);

} // namespace tessaly::commands
