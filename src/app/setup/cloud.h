// What setup wires of the account and the cloud: the sign-in state with the cloud client, the
// revoker of shares, and the sweep that withdraws the shares of deleted notes.
#pragma once

#include "src/app/settings_store.h"
#include "src/app/setup/context.h"
#include "src/app/states.h"
#include "src/cloud/api/api.h"
#include "src/cloud/auth/auth_state.h"
#include "src/recognition/voice_model/setup_wake.h"
#include "src/store/notes/share_revoke_sweep.h"

#include <memory>

namespace tessaly::app {

struct CloudAccount {
  // The sign-in's voice-setup wake-up, handed to the voice-model preparation.
  std::shared_ptr<recognition::voice_model::VoiceSetupWake> voice_setup_wake;
  std::shared_ptr<cloud::api::Api> api;
  std::shared_ptr<cloud::auth::AuthState> auth;
};

// Step "sign-in and cloud client".
CloudAccount wire_sign_in_and_cloud(const SetupContext &context,
                                    std::shared_ptr<SettingsStore> store);

// The sweep withdraws the shares of deleted notes with the signed-in user's token; signed out,
// nothing can be withdrawn and the queue waits.
std::shared_ptr<store::ShareRevokeSweep> share_revoke_sweep(std::shared_ptr<NotesStore> notes,
                                                            std::shared_ptr<cloud::api::Api> api);

} // namespace tessaly::app
