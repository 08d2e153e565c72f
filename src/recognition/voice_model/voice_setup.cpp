// The voice setup driver. A setup cycle runs on the driver's thread and is abandoned as soon as
// the chosen back-end changes: every wait ends on that change and the HTTP client of the cycle
// stops its transfer (the part file stays for the next attempt). Delayed re-checks run on
// threads the driver owns and joins.
#include "src/recognition/voice_model/voice_setup.h"

#include "src/cloud/perf/perf.h"
#include "src/common/launch_instant.h"
#include "src/common/log.h"
#include "src/common/paths.h"
#include "src/recognition/voice_model/download.h"
#include "src/recognition/voice_model/ensure_models.h"
#include "src/recognition/voice_model/manifest.h"
#include "src/recognition/voice_model/verified.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly::recognition::voice_model {
namespace {

constexpr Logger logger{"brevant_desktop::voice_model"};

enum class CycleEnd { Ready, EngineChanged };

// Delayed re-checks of the manifest, each on its own thread. A newer re-check replaces one
// that is still waiting (it checks the same files later), so at most one waits at a time;
// finished ones are joined when the next one starts, and all are stopped and joined together.
class Rechecks {
public:
  explicit Rechecks(VoiceClock &clock) : clock_(clock) {}
  ~Rechecks() {
    stopping_ = true;
    for (auto &recheck : rechecks_)
      recheck->hub.poke();
    for (auto &recheck : rechecks_)
      recheck->thread.join();
  }

  void start(const VoiceSetupInputs &in, std::string model) {
    std::erase_if(rechecks_, [](const std::unique_ptr<Recheck> &recheck) {
      Phase waiting = Phase::Waiting;
      if (!recheck->phase.compare_exchange_strong(waiting, Phase::Replaced) &&
          waiting != Phase::Done)
        return false; // still preparing: left to finish
      recheck->hub.poke();
      recheck->thread.join();
      return true;
    });
    auto recheck = std::make_unique<Recheck>(clock_);
    Recheck &mine = *recheck;
    mine.thread = std::thread([this, &mine, download_base = in.download_base,
                               models_dir = in.models_dir, public_key = in.public_key,
                               http = in.http, delay = in.recheck_delay, model = std::move(model)] {
      run(mine, download_base, models_dir, public_key, http, delay, model);
      mine.phase = Phase::Done;
    });
    rechecks_.push_back(std::move(recheck));
  }

private:
  enum class Phase { Waiting, Replaced, Preparing, Done };
  struct Recheck {
    explicit Recheck(VoiceClock &clock) : hub(clock) {}
    WaitHub hub;
    std::atomic<Phase> phase = Phase::Waiting;
    std::thread thread;
  };

  void run(Recheck &recheck, const std::string &download_base,
           const std::filesystem::path &models_dir, const std::string &public_key,
           const HttpClientOptions &http, std::chrono::milliseconds delay,
           const std::string &model) {
    if (recheck.hub.wait(clock_.now() + delay,
                         [&] { return stopping_ || recheck.phase != Phase::Waiting; }))
      return;
    Phase waiting = Phase::Waiting;
    if (!recheck.phase.compare_exchange_strong(waiting, Phase::Preparing)) return;
    const HttpClient client(http, [this] { return stopping_.load(); });
    if (auto checked =
            ensure_voice_models(client, download_base, models_dir, public_key, model, clock_);
        !checked)
      logger.debug("voice: manifest recheck: {}", checked.error().message);
  }

  VoiceClock &clock_;
  std::atomic<bool> stopping_ = false;
  std::vector<std::unique_ptr<Recheck>> rechecks_;
};

class Driver {
public:
  explicit Driver(VoiceSetupInputs inputs)
      : in_(std::move(inputs)), clock_(*in_.clock),
        verified_(in_.verified ? in_.verified : std::make_shared<VerifiedModels>()),
        recheck_(in_.recheck ? *in_.recheck : verified_->recheck().signal()), hub_(clock_),
        engine_(in_.engine, std::uint64_t{0}), rechecks_(clock_) {
    in_.engine->attach(hub_.handle());
    in_.wake->attach(hub_.handle());
    recheck_.attach(hub_.handle());
  }

  void run() {
    if (!in_.start_now) {
      in_.status->set_if_changed(static_cast<std::uint8_t>(VoiceStatus::Waiting));
      hub_.wait(clock_.now() + in_.first_wait, [&] { return engine_event(); });
    }
    int last = -1; // the back-end of the last ready cycle, -1 none
    while (!engine_.closed()) {
      const std::uint8_t engine = engine_.read_and_mark();
      if (engine != last) {
        in_.status->set_if_changed(static_cast<std::uint8_t>(VoiceStatus::Preparing));
        if (last >= 0) {
          last = -1;
          announce(kNoEngine);
        }
        in_.wake->notify();
        if (run_cycle(engine) == CycleEnd::EngineChanged) continue;
        announce(engine);
        last = engine;
      }
      hub_.wait(std::nullopt, [&] { return engine_event() || recheck_.pending(); });
      if (engine_.closed()) break;
      if (engine_.changed()) continue;
      if (recheck_.take()) {
        announce(kNoEngine);
        last = -1;
      }
    }
  }

private:
  bool engine_event() const { return engine_.changed() || engine_.closed(); }

  // The cell first, so that dictation, told by the event, finds it already updated.
  void announce(std::uint8_t engine) {
    if (in_.prepared_engine->reader_count() > 0) in_.prepared_engine->set(engine);
    if (in_.send_voice_ready) in_.send_voice_ready(engine);
  }

  // Waits for the wake-up, the deadline or a change of back-end; true when the back-end changed.
  bool wait_for_wake(std::optional<SteadyTime> deadline) {
    hub_.wait(deadline, [&] { return engine_event() || in_.wake->pending(); });
    if (engine_event()) return true;
    in_.wake->take();
    return false;
  }

  // The stored manifest alone, without the download host's manifest.
  bool prepare_from_stored_manifest(const HttpClient &client, const std::string &model) {
    auto lock = lock_models_folder(in_.models_dir, [&] { return engine_event(); });
    if (!lock) return false;
    auto manifest = load_local_manifest(in_.models_dir, in_.public_key);
    if (!manifest) return false;
    Verified record = load_verified_record(in_.models_dir);
    std::atomic<std::uint64_t> hashed = 0;
    Status done;
    for (std::string_view name : {std::string_view(model), kVadModel}) {
      done = download_model_files(client, in_.download_base, in_.models_dir, name, *manifest,
                                  record, hashed);
      if (!done) break;
    }
    (void)save_verified_record(record, in_.models_dir);
    return done.has_value();
  }

  void succeed(const std::string &model, bool trusted, bool recheck, SteadyTime t0) {
    if (in_.failure) in_.failure->set_if_changed(static_cast<std::uint8_t>(ErrorKind::Plain));
    // Verified files that the model's loader could not load are not ready: every start would
    // fail. The next load that succeeds wakes this driver again.
    if (const auto failure = verified_->load_failure(model)) {
      logger.warn("voice: the {} model is downloaded but does not load: {}", model, *failure);
      in_.status->set(static_cast<std::uint8_t>(VoiceStatus::Unloadable));
    } else {
      in_.status->set(static_cast<std::uint8_t>(VoiceStatus::Ready));
    }
    cloud::perf::log_perf("voice_ready", {{"trusted", std::uint64_t{trusted ? 1u : 0u}},
                                          {"check_ms", clock_.now() - t0}});
    cloud::perf::log_perf("launch_voice_ready",
                          {{"t_ms", std::chrono::steady_clock::now() - launch_instant()}});
    if (recheck) rechecks_.start(in_, model);
  }

  CycleEnd run_cycle(std::uint8_t engine) {
    const std::string model(engine_model_name(engine));
    const HttpClient client(in_.http, [this] { return engine_event(); });
    if (wait_for_wake(std::nullopt)) return CycleEnd::EngineChanged;
    logger.info("voice: preparing the {} models", model);
    std::uint32_t attempt = 0;
    const SteadyTime t0 = clock_.now();
    while (true) {
      const QuickCheck quick = quick_model_check(in_.models_dir, in_.public_key, model, clock_);
      if (quick != QuickCheck::NotTrusted) {
        succeed(model, true, quick == QuickCheck::TrustedRecheck, t0);
        return CycleEnd::Ready;
      }
      if (prepare_from_stored_manifest(client, model) && !engine_event()) {
        succeed(model, false, true, t0);
        return CycleEnd::Ready;
      }
      if (engine_event()) return CycleEnd::EngineChanged;
      const Status prepared = ensure_voice_models(client, in_.download_base, in_.models_dir,
                                                  in_.public_key, model, clock_);
      if (engine_event()) return CycleEnd::EngineChanged;
      if (prepared) {
        succeed(model, false, false, t0);
        return CycleEnd::Ready;
      }
      ++attempt;
      if (in_.failure)
        in_.failure->set_if_changed(static_cast<std::uint8_t>(prepared.error().kind));
      // One warning per spell of failures: a host that stays away would otherwise fill the log.
      if (attempt == 1)
        logger.warn("voice setup attempt {} failed: {}", attempt, prepared.error().message);
      else
        logger.info("voice setup attempt {} failed: {}", attempt, prepared.error().message);
      if (attempt >= kAttemptsBeforeFailed) {
        in_.status->set_if_changed(static_cast<std::uint8_t>(VoiceStatus::Failed));
        if (attempt == kAttemptsBeforeFailed && in_.report_setup_failure)
          in_.report_setup_failure(attempt);
      }
      const SteadyTime retry_at = clock_.now() + voice_setup_retry_delay(in_.retry_base, attempt);
      if (wait_for_wake(retry_at)) return CycleEnd::EngineChanged;
      // The status stays "failed" through the quiet retries; one that a wake-up asked for (the
      // user's Retry, a sign-in) shows as preparing again while it runs.
      if (attempt >= kAttemptsBeforeFailed && clock_.now() < retry_at)
        in_.status->set_if_changed(static_cast<std::uint8_t>(VoiceStatus::Preparing));
    }
  }

  VoiceSetupInputs in_;
  VoiceClock &clock_;
  std::shared_ptr<VerifiedModels> verified_;
  WakeSignal &recheck_;
  WaitHub hub_;
  WatchReader<std::uint8_t> engine_;
  Rechecks rechecks_;
};

} // namespace

std::chrono::milliseconds voice_setup_retry_delay(std::chrono::milliseconds base,
                                                  std::uint32_t failures) {
  const std::uint32_t doublings =
      std::min<std::uint32_t>(std::max<std::uint32_t>(failures, 1) - 1, 16);
  return std::min<std::chrono::milliseconds>(base * (std::int64_t{1} << doublings),
                                             kMostRetryDelay);
}

std::string voice_model_status_to_json(std::uint8_t status, const VerifiedModels &verified) {
  switch (status) {
  case 0: return "\"preparing\"";
  case 1: return "\"ready\"";
  case 4: return "\"waiting\"";
  case 3:
    return nlohmann::json("unloadable: " +
                          verified.last_load_failure().value_or("the model did not load"))
        .dump();
  default: return "\"failed\"";
  }
}

std::string_view engine_model_name(std::uint8_t engine) {
  switch (engine) {
  case 0: return "parakeet";
  case 1: return "whisper-turbo";
  case 2: return "whisper-small";
  default: return "unknown-engine";
  }
}

Result<std::filesystem::path> voice_models_dir() {
  TRY(local, local_data_dir());
  return local / "models";
}

void run_voice_setup(VoiceSetupInputs inputs) {
  Driver driver(std::move(inputs));
  driver.run();
}

void emit_voice_status(WatchReader<std::uint8_t> &status,
                       const std::function<void(std::string_view, const std::string &)> &emit,
                       const VerifiedModels &verified, VoiceClock &clock) {
  WaitHub hub(clock);
  status.cell().attach(hub.handle());
  while (true) {
    hub.wait(std::nullopt, [&] { return status.changed() || status.closed(); });
    if (!status.changed()) return;
    emit("voice-status", voice_model_status_to_json(status.read_and_mark(), verified));
  }
}

} // namespace tessaly::recognition::voice_model
