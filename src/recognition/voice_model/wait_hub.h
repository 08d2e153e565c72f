// Waiting on several things at once without polling: the voice setup driver waits for a change
// of the chosen back-end, a wake-up, a re-check request or a deadline, whichever comes first.
// Each source pokes the WaitHubs attached to it; a WaitHub re-checks its condition under its
// own lock, so no poke is lost. Time comes from a VoiceClock, which tests replace by a fake
// that moves only when told.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace tessaly::recognition::voice_model {

using SteadyTime = std::chrono::steady_clock::time_point;

struct HubState {
  std::mutex mutex;
  std::condition_variable wake;
};

inline void poke_hub(HubState &hub) {
  { std::lock_guard lock(hub.mutex); }
  hub.wake.notify_all();
}

class VoiceClock {
public:
  virtual ~VoiceClock() = default;
  virtual SteadyTime now() const = 0;
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  // Called once for every hub that waits on this clock.
  virtual void attach(std::weak_ptr<HubState> hub) = 0;
  // Blocks with `lock` (of hub.mutex) held until poked or, by this clock, the deadline.
  virtual void wait_on(HubState &hub, std::unique_lock<std::mutex> &lock,
                       std::optional<SteadyTime> deadline) = 0;
};

class SystemVoiceClock final : public VoiceClock {
public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
  void attach(std::weak_ptr<HubState>) override {}
  void wait_on(HubState &hub, std::unique_lock<std::mutex> &lock,
               std::optional<SteadyTime> deadline) override {
    if (deadline)
      hub.wake.wait_until(lock, *deadline);
    else
      hub.wake.wait(lock);
  }
};

inline VoiceClock &system_voice_clock() {
  static SystemVoiceClock clock;
  return clock;
}

class WaitHub {
public:
  explicit WaitHub(VoiceClock &clock) : clock_(clock), state_(std::make_shared<HubState>()) {
    clock_.attach(state_);
  }
  std::weak_ptr<HubState> handle() const { return state_; }
  void poke() { poke_hub(*state_); }

  // True when ready() held before the deadline (no deadline: waits for ready()).
  template <class Ready> bool wait(std::optional<SteadyTime> deadline, Ready ready) {
    std::unique_lock lock(state_->mutex);
    while (!ready()) {
      if (deadline && clock_.now() >= *deadline) return false;
      clock_.wait_on(*state_, lock, deadline);
    }
    return true;
  }

  VoiceClock &clock() const { return clock_; }

private:
  VoiceClock &clock_;
  std::shared_ptr<HubState> state_;
};

// The hubs to poke when a source changes; dead hubs drop out.
class HubList {
public:
  void attach(std::weak_ptr<HubState> hub) {
    std::lock_guard lock(mutex_);
    hubs_.push_back(std::move(hub));
  }
  void poke_all() {
    std::vector<std::shared_ptr<HubState>> live;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(hubs_, [](const auto &hub) { return hub.expired(); });
      for (const auto &hub : hubs_)
        if (auto locked = hub.lock()) live.push_back(std::move(locked));
    }
    for (const auto &hub : live)
      poke_hub(*hub);
  }

private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<HubState>> hubs_;
};

// A value that readers watch: every write raises the version and pokes the watchers; a closed
// cell means its writer is gone.
template <class T> class Watched {
public:
  explicit Watched(T initial) : value_(std::move(initial)) {}

  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  std::uint64_t version() const {
    std::shared_lock lock(mutex_);
    return version_;
  }
  void set(T value) {
    {
      std::unique_lock lock(mutex_);
      value_ = std::move(value);
      ++version_;
    }
    hubs_.poke_all();
  }
  // Writes (and wakes readers) only when the value differs.
  bool set_if_changed(const T &value) {
    {
      std::unique_lock lock(mutex_);
      if (value_ == value) return false;
      value_ = value;
      ++version_;
    }
    hubs_.poke_all();
    return true;
  }
  void close() {
    closed_ = true;
    hubs_.poke_all();
  }
  bool closed() const { return closed_; }
  void attach(std::weak_ptr<HubState> hub) { hubs_.attach(std::move(hub)); }

  int reader_count() const { return readers_; }
  void add_reader() { ++readers_; }
  void remove_reader() { --readers_; }

private:
  mutable std::shared_mutex mutex_;
  T value_;
  std::uint64_t version_ = 0;
  std::atomic<bool> closed_ = false;
  std::atomic<int> readers_ = 0;
  HubList hubs_;
};

// One reader of a Watched cell: remembers the version it has seen. `seen_from` 0 counts every
// write since the cell was made as unseen.
template <class T> class WatchReader {
public:
  explicit WatchReader(std::shared_ptr<Watched<T>> cell, std::optional<std::uint64_t> seen = {})
      : cell_(std::move(cell)), seen_(seen ? *seen : cell_->version()) {
    cell_->add_reader();
  }
  WatchReader(const WatchReader &) = delete;
  WatchReader &operator=(const WatchReader &) = delete;
  ~WatchReader() { cell_->remove_reader(); }

  T read_and_mark() {
    seen_ = cell_->version();
    return cell_->get();
  }
  bool changed() const { return cell_->version() != seen_; }
  bool closed() const { return cell_->closed(); }
  std::uint64_t seen() const { return seen_; }
  Watched<T> &cell() const { return *cell_; }

private:
  std::shared_ptr<Watched<T>> cell_;
  std::uint64_t seen_;
};

// A one-permit wake-up: signals given while nobody waits leave one permit, which the next
// wait takes at once.
class WakeSignal {
public:
  void notify() {
    permit_ = true;
    hubs_.poke_all();
  }
  bool pending() const { return permit_; }
  bool take() { return permit_.exchange(false); }
  void attach(std::weak_ptr<HubState> hub) { hubs_.attach(std::move(hub)); }

private:
  std::atomic<bool> permit_ = false;
  HubList hubs_;
};

} // namespace tessaly::recognition::voice_model
