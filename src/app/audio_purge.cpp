/*
 * Deletes old entries from the audio store's folder, once per call or repeatedly on a thread. The
 * thread's loop holds only a weak pointer to the store, sleeps through the wait it was given, then
 * locks the pointer and sweeps the folder. It ends when the wait returns false or the store is
 * gone.
 */
#include "src/app/audio_purge.h"

#include "src/common/log.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace tessaly::app {
namespace {

namespace fs = std::filesystem;

constexpr Logger logger{"brevant_desktop"};

} // namespace

void purge_old_audio(const fs::path &folder, AudioClock::time_point now) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return;
    std::error_code unreadable;
    const auto written = it->last_write_time(unreadable);
    // An entry whose time cannot be read is kept, and the sweep goes on.
    if (unreadable) continue;
    const auto age = written > now ? AudioClock::duration::zero() : now - written;
    // An entry written 604,801 seconds ago goes; one written 604,800 seconds ago stays.
    if (age <= kAudioMaxAge) continue;
    // Removed as a file only: a folder in there is not ours to empty.
    if (::unlink(it->path().c_str()) != 0)
      logger.warn("audio: could not delete {}: {}", it->path().string(), std::strerror(errno));
  }
}

void purge_store_audio(const recording::audio_store::AudioStore &store,
                       AudioClock::time_point now) {
  purge_old_audio(store.folder, now);
}

void purge_old_audio_loop(std::weak_ptr<recording::audio_store::AudioStore> store,
                          std::chrono::seconds period, const PurgeWait &wait, const PurgeNow &now) {
  while (wait(period)) {
    const std::shared_ptr<recording::audio_store::AudioStore> live = store.lock();
    if (!live) return;
    purge_store_audio(*live, now());
  }
}

std::jthread start_audio_purge_loop(std::weak_ptr<recording::audio_store::AudioStore> store,
                                    std::chrono::seconds period) {
  return std::jthread([store = std::move(store), period](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    const PurgeWait wait = [&](std::chrono::seconds length) {
      std::unique_lock lock(mutex);
      // The predicate is false throughout, so wait_for returns false on a timeout and on a stop
      // alike; stop_requested() tells the two apart.
      return !woken.wait_for(lock, stop, length, [] { return false; }) && !stop.stop_requested();
    };
    purge_old_audio_loop(store, period, wait);
  });
}

} // namespace tessaly::app
