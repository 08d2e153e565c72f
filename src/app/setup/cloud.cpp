/*
 * Builds the cloud client, registers the account on top of it and prepares the share sweep. One
 * `Api` object is shared by the account, the state registry and the revoker, so they all work with
 * the same client. The sweep built here does nothing until its `spawn` is called; the work then
 * runs on the runtime pool, reading the queue from the notes store and asking the client for a
 * token when the revoker needs one.
 */
#include "src/app/setup/cloud.h"

#include "src/app/account.h"
#include "src/app/data_files.h"
#include "src/cloud/shares/share_revoke.h"
#include "src/common/thread_pool.h"
#include "src/dictation/base/events.h"
#include "src/recognition/voice_model/setup_wake.h"
#include "src/store/notes/share_queue.h"
#include "src/store/notes/share_revoke_sweep.h"

#include <stdexcept>

namespace tessaly::app {
namespace {

// Revokes the shares of deleted notes at the cloud service as the signed-in user.
std::shared_ptr<cloud::shares::ShareRevoker>
share_revoker(const std::shared_ptr<cloud::api::Api> &api) {
  // The base address is read now, while the token is asked for at each use, so a sign-in or
  // sign-out after this point still counts. The lambda's copy of `api` keeps the client alive.
  return std::make_shared<cloud::shares::HttpShareRevoker>(api->base_address,
                                                           [api]() -> std::optional<std::string> {
                                                             if (!api->access_token)
                                                               return std::nullopt;
                                                             auto token = api->access_token();
                                                             if (!token) return std::nullopt;
                                                             return *token;
                                                           });
}

} // namespace

CloudAccount wire_sign_in_and_cloud(const SetupContext &context,
                                    std::shared_ptr<SettingsStore> store) {
  context.step("sign-in and cloud client");
  CloudAccount cloud{.voice_setup_wake =
                         std::make_shared<recognition::voice_model::VoiceSetupWake>(),
                     .api = {},
                     .auth = {}};
  context.manage(cloud.voice_setup_wake);
  auto client = cloud::api::new_api();
  // A client that cannot be made ends this step with an exception, before the account is
  // registered.
  if (!client) throw std::runtime_error(client.error().message);
  cloud.api = std::make_shared<cloud::api::Api>(std::move(*client));
  {
    // A copy, so the folder and the resume callback set below do not change the options
    // themselves.
    auto account = context.options.account;
    account.tokens_folder = data_file_folder(context.roaming, context.local, "auth_tokens.json");
    // The dictation controller's sender is registered later in this routine; look it up then.
    account.system_resumed = [&host = context.host] {
      // With no dictation sender registered at the time of the resume, the event is dropped.
      if (const auto tx = host.states().try_state<dictation::DictationTx>())
        (void)tx->sender.send(dictation::dictation_event::WarmUp{});
    };
    cloud.auth = register_account(context.shell, context.host, cloud.api, std::move(store),
                                  std::move(account));
  }
  context.manage(cloud.api);
  return cloud;
}

std::shared_ptr<store::ShareRevokeSweep> share_revoke_sweep(std::shared_ptr<NotesStore> notes,
                                                            std::shared_ptr<cloud::api::Api> api) {
  auto revoker = share_revoker(api);
  return std::make_shared<store::ShareRevokeSweep>(
      store::ShareRevokeSweep{.spawn = [notes = std::move(notes), revoker = std::move(revoker)] {
        // The task takes its own copies of both pointers, so `spawn` can be called again and the
        // store outlives a running task. The two callbacks below refer to those copies.
        runtime_pool().spawn([notes, revoker] {
          cloud::shares::sweep_share_revokes(
              {.read = [&] { return store::queued_share_revokes(*notes); },
               .remove = [&](const std::string &id) { store::unqueue_share_revoke(*notes, id); }},
              *revoker);
        });
      }});
}

} // namespace tessaly::app
