// The purge of recorded audio: every entry of the `AudioStore` folder that was last written
// more than seven days ago is deleted, once at launch (by the after-show work) and then every
// hour for as long as the store lives. It reads only the store's folder: "keepAudio" decides
// whether a recording writes its audio at all, and what it wrote is kept for seven days either
// way (the Settings switch says so).
#pragma once

#include "src/recording/audio_store/audio_store.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace tessaly::app {

inline constexpr std::chrono::seconds kAudioMaxAge{604'800};
inline constexpr std::chrono::seconds kAudioPurgePeriod{3'600};

using AudioClock = std::filesystem::file_time_type::clock;

// Deletes, as files, the entries of `folder` older than kAudioMaxAge at `now` (an age of
// exactly that much stays; a time in the future counts as no age). An unlistable folder does
// nothing; a failed deletion logs "audio: could not delete {}: {}" and the rest go on.
void purge_old_audio(const std::filesystem::path &folder, AudioClock::time_point now);

// The store's folder, whatever its keep flag says.
void purge_store_audio(const recording::audio_store::AudioStore &store, AudioClock::time_point now);

// Waits one period; false when the purge should end instead.
using PurgeWait = std::function<bool(std::chrono::seconds)>;
using PurgeNow = std::function<AudioClock::time_point()>;

// The repeating purge: wait a period, then purge while the store still exists; ends when the
// store is gone (found at the next wake-up) or the wait says so. The store is held only while
// one purge runs.
void purge_old_audio_loop(std::weak_ptr<recording::audio_store::AudioStore> store,
                          std::chrono::seconds period, const PurgeWait &wait,
                          const PurgeNow &now = AudioClock::now);

// The loop on its own thread, waiting on the real clock; stopping the thread ends the wait.
std::jthread start_audio_purge_loop(std::weak_ptr<recording::audio_store::AudioStore> store,
                                    std::chrono::seconds period = kAudioPurgePeriod);

} // namespace tessaly::app
