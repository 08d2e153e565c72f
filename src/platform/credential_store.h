// The operating system's store of secrets, one entry per (service, user). Secrets are bytes,
// written and read as they are. A missing entry is not an error: `get` answers none and
// `remove` succeeds.
#pragma once

#include "src/common/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::platform {

class CredentialStore {
public:
  virtual ~CredentialStore() = default;
  virtual Result<std::optional<std::string>> get(std::string_view service,
                                                 std::string_view user) = 0;
  virtual Status set(std::string_view service, std::string_view user, std::string_view secret) = 0;
  virtual Status remove(std::string_view service, std::string_view user) = 0;
};

} // namespace tessaly::platform
