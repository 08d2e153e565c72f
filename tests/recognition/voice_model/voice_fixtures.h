// Fixtures of the voice-model tests: minisign keys made with libsodium in the test, a download
// host on 127.0.0.1 serving a signed manifest and generated model files (with Range support), a
// fake clock and a capture of log lines.
#pragma once

#include "src/common/log.h"
#include "src/recognition/voice_model/manifest.h"
#include "src/recognition/voice_model/wait_hub.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly::recognition::voice_model::testing {

std::string base64(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

class TestKey {
public:
  TestKey();
  // The same key every time for the same seed (a program built for tests holds its public key).
  explicit TestKey(std::string_view seed);
  // The key as the configuration holds it: base64 of the public-key file.
  std::string public_key_text() const;
  // The signature file as the download host serves it: base64 of the minisign file.
  std::string sign(std::string_view message, const std::string &trusted_comment,
                   bool prehashed = true) const;
  std::array<std::uint8_t, 8> key_id{};

private:
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

struct SignedPair {
  std::string manifest;
  std::string signature;
};

// The trusted comment minisign writes, with an optional timestamp.
std::string trusted_comment(std::optional<std::int64_t> timestamp);

class ModelHost {
public:
  ModelHost();
  // On a fixed port of 127.0.0.1, signing with `key`.
  ModelHost(int port, TestKey key);
  std::string base_url() const { return server.base_url(); }
  std::string public_key() const { return key.public_key_text(); }

  // Adds a file to the manifest and serves it.
  void add_file(const std::string &model, const std::string &path, const std::string &content);
  // "silero-vad-v4" and the three optional models, one file each ("{model} weights").
  void add_vad_and_optional_models();
  // The voice as a scripted recogniser needs it prepared: every engine's model file (any bytes
  // do), the real speech detector, and the optional models but `except` ("{model} weights").
  void add_scripted_voice(std::string_view except = {});
  // Serves different bytes than the manifest states.
  void serve_instead(const std::string &model, const std::string &path, std::string content);
  std::string manifest_json() const;
  SignedPair sign(std::optional<std::int64_t> timestamp = 100) const;
  // Signs the manifest and scripts its two addresses.
  SignedPair publish(std::optional<std::int64_t> timestamp = 100);
  void serve_pair(const SignedPair &pair);
  // Publishes like publish(), but answers the manifest only once `release` is ready (or after
  // 90 s): for a test that must be listening before the voice can become ready.
  void publish_held(std::shared_future<void> release, std::optional<std::int64_t> timestamp = 100);
  // The files of every model, complete, as a finished preparation leaves them.
  void place_files(const std::filesystem::path &models_dir) const;
  static void store_pair(const std::filesystem::path &models_dir, const SignedPair &pair);

  std::size_t file_requests() const;

  tessaly::testing::TestHttpServer server;
  TestKey key;

private:
  struct Hosted {
    std::string model;
    std::string path;
    std::string content; // as listed in the manifest
  };
  void serve_file(const std::string &model, const std::string &path, std::string content);
  std::vector<Hosted> files_;
};

class FakeVoiceClock final : public VoiceClock {
public:
  SteadyTime now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  void attach(std::weak_ptr<HubState> hub) override;
  void wait_on(HubState &hub, std::unique_lock<std::mutex> &lock,
               std::optional<SteadyTime> deadline) override;

  void advance(std::chrono::milliseconds by);
  void set_wall(std::chrono::system_clock::time_point wall);
  // Blocks (at most 20 s of real time) until a wait with exactly this deadline is pending.
  bool wait_for_deadline(SteadyTime deadline);
  // Whether a wait with this deadline is pending now.
  bool has_deadline(SteadyTime deadline) const;

private:
  mutable std::mutex mutex_;
  std::condition_variable sleepers_changed_;
  std::chrono::milliseconds offset_{0};
  std::chrono::system_clock::time_point wall_ =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  std::vector<std::weak_ptr<HubState>> hubs_;
  std::multiset<SteadyTime> deadlines_; // of the waits now pending
};

using tessaly::testing::LogCapture;

// Values reported from another thread, awaited in order.
template <class T> class Recorder {
public:
  void push(T value) {
    {
      std::lock_guard lock(mutex_);
      values_.push_back(std::move(value));
    }
    changed_.notify_all();
  }
  // At most 20 s of real time; false when fewer arrived.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return values_.size() >= count; });
  }
  std::vector<T> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

} // namespace tessaly::recognition::voice_model::testing
