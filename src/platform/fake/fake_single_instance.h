// A scriptable single-instance facility for tests. Every start claimed through one fake sees
// the others, as starts of one user see each other: the first holds the claim, later ones are
// recorded and reach its handler, those made before it serves as soon as it does. A scripted
// failure answers the next claims until it is cleared.
#pragma once

#include "src/platform/single_instance.h"

#include <mutex>
#include <optional>

namespace tessaly::platform::fake {

class FakeSingleInstance final : public SingleInstance {
public:
  Result<ClaimOutcome> claim(const LaterStart &start) override {
    std::function<void(LaterStart)> handler;
    {
      std::lock_guard lock(desk_->mutex);
      if (desk_->failure) return fail(*desk_->failure);
      if (!desk_->claimed) {
        desk_->claimed = true;
        return ClaimOutcome(std::make_unique<Claim>(desk_));
      }
      desk_->handed.push_back(start);
      handler = desk_->handler;
      if (!handler) desk_->waiting.push_back(start);
    }
    if (handler) handler(start);
    return ClaimOutcome(HandedOver{});
  }

  Result<bool> hand_over(const LaterStart &start) override {
    {
      std::lock_guard lock(desk_->mutex);
      if (desk_->failure) return fail(*desk_->failure);
      if (!desk_->claimed) return false;
    }
    auto outcome = claim(start);
    if (!outcome) return fail(outcome.error().message);
    return true;
  }

  void fail_with(std::optional<std::string> message) {
    std::lock_guard lock(desk_->mutex);
    desk_->failure = std::move(message);
  }
  // Every start handed over so far, served or not.
  std::vector<LaterStart> handed() const {
    std::lock_guard lock(desk_->mutex);
    return desk_->handed;
  }

private:
  struct Desk {
    std::mutex mutex;
    bool claimed = false;
    std::optional<std::string> failure;
    std::function<void(LaterStart)> handler;
    std::vector<LaterStart> handed;
    std::vector<LaterStart> waiting; // handed over before the claim served
  };

  class Claim final : public InstanceClaim {
  public:
    explicit Claim(std::shared_ptr<Desk> desk) : desk_(std::move(desk)) {}
    ~Claim() override {
      std::lock_guard lock(desk_->mutex);
      desk_->claimed = false;
      desk_->handler = {};
    }
    void serve(std::function<void(LaterStart)> handler) override {
      std::vector<LaterStart> waiting;
      {
        std::lock_guard lock(desk_->mutex);
        desk_->handler = handler;
        waiting.swap(desk_->waiting);
      }
      for (LaterStart &start : waiting)
        handler(std::move(start));
    }

  private:
    std::shared_ptr<Desk> desk_;
  };

  std::shared_ptr<Desk> desk_ = std::make_shared<Desk>();
};

} // namespace tessaly::platform::fake
