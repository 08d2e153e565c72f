// One desktop instance per user. The first start claims the instance and keeps the claim for
// as long as it runs; a later start hands its argument list and working folder to the running
// instance and ends, so two instances never open the same settings and databases. Used by the
// desktop start-up before it opens anything.
#pragma once

#include "src/common/result.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tessaly::platform {

struct LaterStart {
  std::vector<std::string> arguments; // the program's name first
  std::string working_folder;
};

// Held by the running instance. Dropping it stops taking later starts and frees the claim.
class InstanceClaim {
public:
  virtual ~InstanceClaim() = default;
  // Starts taking later starts; call once. The handler runs on a thread of the claim's own, one
  // start at a time, and should hand the start on rather than act on it there.
  virtual void serve(std::function<void(LaterStart)> handler) = 0;
};

// This start went to the running instance, which has taken it.
struct HandedOver {};

using ClaimOutcome = std::variant<std::unique_ptr<InstanceClaim>, HandedOver>;

class SingleInstance {
public:
  virtual ~SingleInstance() = default;
  // The claim when no instance runs; otherwise hands `start` over. Fails when neither can be
  // done safely (the error says why); the caller must then not start a second instance.
  virtual Result<ClaimOutcome> claim(const LaterStart &start) = 0;
  // Hands `start` to the running instance and never becomes one: true once it took the start,
  // false when no instance runs. For starts that only tell the running program something.
  virtual Result<bool> hand_over(const LaterStart &start) = 0;
};

} // namespace tessaly::platform
