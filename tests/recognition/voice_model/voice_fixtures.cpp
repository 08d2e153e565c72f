// Test keys, the scripted download host, the fake clock and the log capture.
#include "tests/recognition/voice_model/voice_fixtures.h"

#include "src/engine/text/engines.h"
#include "src/recognition/voice_model/verified.h"

#include "tests/support/temp_dir.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace tessaly::recognition::voice_model::testing {

using tessaly::testing::RecordedRequest;
using tessaly::testing::ScriptedReply;

// Stands in for the download host and the clock in the voice-model tests. A host keeps the list of
// files it was given, derives the manifest from that list, signs it with a test key and serves or
// stores the results, so files must be added before signing. The clock moves only when a test
// advances it; waiting threads register their deadlines, which lets a test know that a thread has
// begun to wait before it moves the time. The clock's state is shared between threads under its
// own mutex.
std::string base64(std::string_view bytes) {
  // The length from libsodium includes a terminating zero: three bytes need 5 here and are cut to
  // 4 characters below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1); // the terminating zero
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // Two digits for each byte keep leading zeros, so 0x0a becomes "0a" and the 32 bytes always give
  // 64 characters.
  for (unsigned i = 0; i < length; ++i)
    hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

TestKey::TestKey() {
  // Must run before keys or random bytes are made. A repeated call returns 1, which is no failure,
  // so each key can call it.
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id.data(), key_id.size());
}

TestKey::TestKey(std::string_view seed) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  unsigned char digest[crypto_sign_SEEDBYTES];
  // The seed text may have any length; hashing brings it to the size the key generator needs. The
  // key id is cut from the same digest, so one seed fixes both the key pair and the id.
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(seed.data()),
                     seed.size(), nullptr, 0);
  crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), digest);
  std::copy_n(digest, key_id.size(), key_id.begin());
}

std::string TestKey::public_key_text() const {
  // Two letters, 8 bytes of id and 32 of key make 42 bytes. They are encoded once as a line of the
  // key file, then the whole file is encoded again.
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char *>(key_id.data()), key_id.size());
  raw.append(reinterpret_cast<const char *>(public_key_.data()), public_key_.size());
  return base64("untrusted comment: minisign public key test\n" + base64(raw) + "\n");
}

std::string TestKey::sign(std::string_view message, const std::string &trusted,
                          bool prehashed) const {
  std::string signed_bytes(message);
  // Prehashed signatures cover the 64-byte BLAKE2b digest of the message instead of the message.
  // The mark "ED" or "Ed" set further down must agree with this choice, as it tells the verifier
  // which of the two to check.
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char *>(message.data()), message.size(),
                       nullptr, 0);
    signed_bytes.assign(reinterpret_cast<const char *>(digest), sizeof digest);
  }
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr,
                       reinterpret_cast<const unsigned char *>(signed_bytes.data()),
                       signed_bytes.size(), secret_key_.data());
  // The second signature covers the first one followed by the trusted comment, without its
  // "trusted comment: " prefix. It ties the comment, and so the timestamp, to this signature:
  // altering either makes verification fail.
  std::string global_message(reinterpret_cast<const char *>(signature), sizeof signature);
  global_message += trusted;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr,
                       reinterpret_cast<const unsigned char *>(global_message.data()),
                       global_message.size(), secret_key_.data());
  std::string raw = prehashed ? "ED" : "Ed";
  raw.append(reinterpret_cast<const char *>(key_id.data()), key_id.size());
  raw.append(reinterpret_cast<const char *>(signature), sizeof signature);
  return base64("untrusted comment: signature from test key\n" + base64(raw) +
                "\ntrusted comment: " + trusted + "\n" +
                base64(std::string_view(reinterpret_cast<const char *>(global), sizeof global)) +
                "\n");
}

std::string trusted_comment(std::optional<std::int64_t> timestamp) {
  // Without a timestamp the comment is still validly signed, so a test can present a pair that
  // carries no time. With 100 the text starts with "timestamp:100".
  if (!timestamp) return "file:models-manifest.json";
  return fmt::format("timestamp:{}\tfile:models-manifest.json\thashed", *timestamp);
}

ModelHost::ModelHost() = default;

ModelHost::ModelHost(int port, TestKey key) : server(port), key(std::move(key)) {}

void ModelHost::serve_file(const std::string &model, const std::string &path, std::string content) {
  server.handle("GET", "/models/" + model + "/" + path,
                [content = std::move(content)](const RecordedRequest &request) {
                  ScriptedReply reply;
                  reply.body = content;
                  reply.content_type = "application/octet-stream";
                  // The test server cuts the body to the requested range itself.
                  if (request.has_header("Range")) reply.status = 206;
                  return reply;
                });
}

void ModelHost::add_file(const std::string &model, const std::string &path,
                         const std::string &content) {
  // The list feeds the manifest and place_files, the handler feeds downloads. Adding the same path
  // twice lists it twice in the manifest.
  files_.push_back({model, path, content});
  serve_file(model, path, content);
}

void ModelHost::add_vad_and_optional_models() {
  add_file("silero-vad-v4", "silero_vad_v4.onnx", "silero-vad-v4 weights");
  for (std::string_view optional : kOptionalModels)
    add_file(std::string(optional), "model.onnx", std::string(optional) + " weights");
}

void ModelHost::add_scripted_voice(std::string_view except) {
  for (auto engine :
       {engine::Engine::Parakeet, engine::Engine::WhisperTurbo, engine::Engine::WhisperSmall})
    add_file(std::string(engine::engine_name(engine)), "model.onnx", "weights");
  // The detector's real bytes go into the list, so the manifest states their true size and digest.
  add_file("silero-vad-v4", "silero_vad_v4.onnx",
           tessaly::testing::read_file(tessaly::testing::silero_model_path()));
  for (std::string_view optional : kOptionalModels)
    if (optional != except)
      add_file(std::string(optional), "model.onnx", std::string(optional) + " weights");
}

void ModelHost::serve_instead(const std::string &model, const std::string &path,
                              std::string content) {
  // The file list stays untouched, so the manifest keeps the size and digest of the first content
  // while downloads get the new one.
  serve_file(model, path, std::move(content));
}

std::string ModelHost::manifest_json() const {
  nlohmann::ordered_json models = nlohmann::ordered_json::object();
  for (const Hosted &file : files_) {
    // The first file of a model creates its entry and its array; later ones are appended, in the
    // order they were added.
    models[file.model]["files"].push_back(
        {{"path", file.path}, {"size", file.content.size()}, {"sha256", sha256_hex(file.content)}});
  }
  return nlohmann::ordered_json{{"models", models}}.dump(2);
}

SignedPair ModelHost::sign(std::optional<std::int64_t> timestamp) const {
  // The text is built once and returned as signed, because the signature holds for these exact
  // bytes. Files added later need a new pair.
  const std::string manifest = manifest_json();
  return {manifest, key.sign(manifest, trusted_comment(timestamp))};
}

SignedPair ModelHost::publish(std::optional<std::int64_t> timestamp) {
  SignedPair pair = sign(timestamp);
  serve_pair(pair);
  return pair;
}

void ModelHost::publish_held(std::shared_future<void> release,
                             std::optional<std::int64_t> timestamp) {
  // Publishing comes first so that the waiting handler below takes the place of the plain manifest
  // reply. The signature stays available at once.
  const SignedPair pair = publish(timestamp);
  server.handle("GET", "/models/" + std::string(kManifestName),
                [release = std::move(release), manifest = pair.manifest](const RecordedRequest &) {
                  // The limit keeps a test that never releases from blocking the server's thread
                  // for good. Once released, later requests pass without waiting.
                  release.wait_for(std::chrono::seconds(90));
                  ScriptedReply reply;
                  reply.body = manifest;
                  return reply;
                });
}

void ModelHost::serve_pair(const SignedPair &pair) {
  ScriptedReply manifest;
  manifest.body = pair.manifest;
  server.reply("GET", "/models/models-manifest.json", manifest);
  ScriptedReply signature;
  signature.body = pair.signature;
  signature.content_type = "text/plain";
  server.reply("GET", "/models/models-manifest.json.sig", signature);
}

void ModelHost::place_files(const std::filesystem::path &models_dir) const {
  // Writes the listed contents, even for a path that serve_instead changed on the server.
  for (const Hosted &file : files_)
    tessaly::testing::write_file(models_dir / file.model / file.path, file.content);
}

void ModelHost::store_pair(const std::filesystem::path &models_dir, const SignedPair &pair) {
  tessaly::testing::write_file(models_dir / kManifestName, pair.manifest);
  tessaly::testing::write_file(models_dir / kSignatureName, pair.signature);
}

std::size_t ModelHost::file_requests() const {
  std::size_t count = 0;
  for (const RecordedRequest &request : server.requests())
    if (request.path.starts_with("/models/") && !request.path.starts_with("/models/models-"))
      ++count;
  return count;
}

SteadyTime FakeVoiceClock::now() const {
  std::lock_guard lock(mutex_);
  // Shares its offset with the wall clock, so an advance moves both by the same amount.
  return SteadyTime(std::chrono::hours(1000)) + offset_;
}

std::chrono::system_clock::time_point FakeVoiceClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_ + offset_;
}

void FakeVoiceClock::attach(std::weak_ptr<HubState> hub) {
  std::lock_guard lock(mutex_);
  hubs_.push_back(std::move(hub));
}

void FakeVoiceClock::wait_on(HubState &hub, std::unique_lock<std::mutex> &lock,
                             std::optional<SteadyTime> deadline) {
  if (deadline) {
    {
      // The deadline is registered while the caller still holds the hub's lock, which is released
      // only inside the wait below. A thread that needs that lock to wake the hub therefore cannot
      // get in between.
      std::lock_guard own(mutex_);
      deadlines_.insert(*deadline);
    }
    sleepers_changed_.notify_all();
  }
  // There is no timeout here: reaching the deadline does not end the wait by itself, a
  // notification does. It may also return early, so the caller has to compare the time and its own
  // condition again.
  hub.wake.wait(lock);
  if (deadline) {
    std::lock_guard own(mutex_);
    // Erases a single entry through its iterator; erasing by value would also drop equal deadlines
    // of other waiting threads.
    deadlines_.erase(deadlines_.find(*deadline));
  }
}

void FakeVoiceClock::advance(std::chrono::milliseconds by) {
  // The hubs are collected under the mutex but poked after it is released, because wait_on takes
  // this mutex while holding a hub's lock and the opposite order could deadlock. The shared
  // pointers keep each hub alive meanwhile, and hubs already gone are skipped.
  std::vector<std::shared_ptr<HubState>> live;
  {
    std::lock_guard lock(mutex_);
    offset_ += by;
    for (const auto &hub : hubs_)
      if (auto locked = hub.lock()) live.push_back(std::move(locked));
  }
  for (const auto &hub : live)
    poke_hub(*hub);
}

void FakeVoiceClock::set_wall(std::chrono::system_clock::time_point wall) {
  std::lock_guard lock(mutex_);
  // The offset is taken off because wall_now adds it again: after an advance of 60 s, setting T
  // stores T minus 60 s and reads back as T. The steady time does not change, and no waiting
  // thread is woken.
  wall_ = wall - offset_;
}

bool FakeVoiceClock::wait_for_deadline(SteadyTime deadline) {
  std::unique_lock lock(mutex_);
  // A deadline already pending returns at once. The match is exact, so the test must compute the
  // same time point as the waiting code.
  return sleepers_changed_.wait_for(lock, std::chrono::seconds(20),
                                    [&] { return deadlines_.count(deadline) > 0; });
}

bool FakeVoiceClock::has_deadline(SteadyTime deadline) const {
  std::lock_guard lock(mutex_);
  // The answer holds only for this moment: a woken thread removes its entry and may register it
  // again when it goes back to waiting.
  return deadlines_.count(deadline) > 0;
}

} // namespace tessaly::recognition::voice_model::testing
