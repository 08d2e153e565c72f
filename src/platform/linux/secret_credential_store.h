// The credential store on the Secret Service (GNOME Keyring, KWallet) through libsecret. Each
// entry is an item of the default collection with the attributes "service" and "user"; the
// secret is stored as bytes ("application/octet-stream"), so what comes back is exactly what
// was written. Calls block on D-Bus: run them off the main loop.
#pragma once

#include "src/platform/credential_store.h"

namespace tessaly::platform::linux_backend {

class SecretCredentialStore final : public CredentialStore {
public:
  Result<std::optional<std::string>> get(std::string_view service, std::string_view user) override;
  Status set(std::string_view service, std::string_view user, std::string_view secret) override;
  Status remove(std::string_view service, std::string_view user) override;
};

} // namespace tessaly::platform::linux_backend
