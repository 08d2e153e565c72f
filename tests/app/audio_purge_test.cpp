// The recorded-audio purge on a real folder with files of set ages: the seven-day limit to the
// second, times in the future, a subfolder, a missing folder, the keep flag, and the repeating
// loop driven by a scripted wait.
#include "src/app/audio_purge.h"
#include "src/recording/audio_store/audio_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessaly::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessaly::testing::TempDir;

struct AudioFolder {
  AudioFolder() { fs::create_directories(store->folder); }
  fs::path file(const std::string &name, AudioClock::duration age) {
    const fs::path path = store->folder / name;
    std::ofstream(path) << "opus";
    fs::last_write_time(path, now - age);
    return path;
  }
  TempDir root;
  AudioClock::time_point now = AudioClock::now();
  std::shared_ptr<recording::audio_store::AudioStore> store = [this] {
    auto s = std::make_shared<recording::audio_store::AudioStore>();
    s->folder = root.path() / "audio";
    return s;
  }();
};

TEST(AudioPurge, DeletesOnlyWhatIsOlderThanSevenDays) {
  AudioFolder audio;
  const auto exactly = audio.file("exactly.opus", kAudioMaxAge);
  const auto just_over = audio.file("just-over.opus", kAudioMaxAge + 1ms);
  const auto eight_days = audio.file("8d.opus", 8 * 24h);
  const auto six_days = audio.file("6d.opus", 6 * 24h);
  const auto future = audio.file("future.opus", -24h);
  tessaly::testing::LogCapture log;
  purge_old_audio(audio.store->folder, audio.now);
  EXPECT_TRUE(fs::exists(exactly));
  EXPECT_FALSE(fs::exists(just_over));
  EXPECT_FALSE(fs::exists(eight_days));
  EXPECT_TRUE(fs::exists(six_days));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(log.messages().empty());
}

TEST(AudioPurge, AnOldSubfolderStaysWithAWarningAndAMissingFolderSaysNothing) {
  AudioFolder audio;
  const fs::path old_folder = audio.store->folder / "old";
  fs::create_directories(old_folder);
  fs::last_write_time(old_folder, audio.now - 10 * 24h);
  tessaly::testing::LogCapture log;
  purge_old_audio(audio.store->folder, audio.now);
  EXPECT_TRUE(fs::exists(old_folder));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_TRUE(log.messages()[0].starts_with("audio: could not delete " + old_folder.string()));

  purge_old_audio(audio.root.path() / "nowhere", audio.now);
  EXPECT_EQ(log.messages().size(), 1u);
}

// "keepAudio" keeps a recording's audio for seven days, not for good.
TEST(AudioPurge, KeepAudioOnStillDeletesWhatIsOlderThanSevenDays) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    AudioFolder audio;
    const auto old = audio.file("old.opus", 30 * 24h);
    const auto recent = audio.file("recent.opus", 6 * 24h);
    audio.store->keep = keep;
    purge_store_audio(*audio.store, audio.now);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(recent));
  }
}

TEST(AudioPurge, TheLoopPurgesAfterEachPeriodAndEndsOnceTheStoreIsGone) {
  AudioFolder audio;
  const auto six_days = audio.file("6d.opus", 6 * 24h);
  AudioClock::time_point clock = audio.now;
  int waits = 0;
  std::vector<std::chrono::seconds> periods;
  const PurgeWait wait = [&](std::chrono::seconds period) {
    periods.push_back(period);
    ++waits;
    clock += 24h; // a day per wake-up, so the file crosses the limit on the second one
    if (waits == 1) {
      EXPECT_TRUE(fs::exists(six_days));
    }
    if (waits == 3) audio.store.reset();
    return true;
  };
  purge_old_audio_loop(audio.store, kAudioPurgePeriod, wait, [&] { return clock; });
  EXPECT_FALSE(fs::exists(six_days));
  EXPECT_EQ(waits, 3); // the third wake-up found the store gone and ended
  EXPECT_EQ(periods, std::vector<std::chrono::seconds>(3, kAudioPurgePeriod));
}

TEST(AudioPurge, StoppingTheLoopThreadEndsItsWait) {
  AudioFolder audio;
  std::jthread loop = start_audio_purge_loop(audio.store);
  loop.request_stop();
  loop.join(); // an hour's wait would hang here
  SUCCEED();
}

} // namespace
} // namespace tessaly::app
