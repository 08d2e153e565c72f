// Muting the default output while the user dictates, on a scripted sound system: the mute
// waits for the start cue, is put back when the user undoes it, follows a new default output,
// and everything is given back at the end of the press; an output the user had muted stays
// muted, an output without a mute is turned down and given its level back, and without a
// record of what was muted nothing is touched.
#include "src/dictation/controller/media_mute.h"
#include "src/platform/fake/fake_audio.h"
#include "tests/dictation/fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::dictation {
namespace {

using namespace std::chrono_literals;
using platform::fake::device;
namespace ev = dictation::dictation_event;

struct MediaRig {
  tessaly::testing::TempDir folder;
  std::shared_ptr<platform::fake::FakeAudioSystem> audio =
      std::make_shared<platform::fake::FakeAudioSystem>();
  std::filesystem::path marker = folder / "media-restore.txt";
  std::shared_ptr<devices::system_audio::EndpointRestores> restores;
  testing::ControllerRig rig;

  explicit MediaRig(std::optional<std::filesystem::path> marker_at = std::nullopt) {
    if (marker_at) marker = *marker_at;
    audio->set_outputs({device("speakers", "Speakers", platform::DeviceTransport::BuiltIn, true),
                        device("headphones", "Headphones")});
    restores = std::make_shared<devices::system_audio::EndpointRestores>(audio, marker);
    rig.media = std::make_shared<MediaMute>(audio, restores, [] { return false; });
    rig.build();
    rig.ready();
    rig.send(ev::SetCues{.sounds = true, .mute_media = true});
    rig.model->set_fallback("words.");
  }
  bool muted(const std::string &id) const { return audio->output(id).muted; }
  float volume(const std::string &id) const { return audio->output(id).volume; }
};

TEST(DictationMedia, TheOutputIsQuietFromTheCueToTheEndOfThePress) {
  MediaRig m;
  m.rig.send(ev::ShortcutDown{});
  m.rig.speak(100ms);
  EXPECT_FALSE(m.muted("speakers")); // the cue is heard first
  m.rig.speak(50ms);
  EXPECT_TRUE(m.muted("speakers"));
  EXPECT_TRUE(std::filesystem::exists(m.marker)); // recorded for a run that dies

  (void)m.audio->set_output_muted("speakers", false); // the user turns it back on
  m.rig.speak(50ms);
  EXPECT_TRUE(m.muted("speakers"));

  m.audio->set_outputs(
      {device("speakers", "Speakers", platform::DeviceTransport::BuiltIn),
       device("headphones", "Headphones", platform::DeviceTransport::Other, true)});
  m.rig.speak(50ms);
  EXPECT_TRUE(m.muted("headphones")); // the new default goes quiet too

  m.rig.send(ev::ShortcutUp{});
  EXPECT_FALSE(m.muted("speakers"));
  EXPECT_FALSE(m.muted("headphones"));
  EXPECT_FALSE(std::filesystem::exists(m.marker));
}

TEST(DictationMedia, AShortTapAndAnOutputAlreadyMutedAreLeftAlone) {
  MediaRig tap;
  tap.rig.send(ev::ShortcutDown{});
  tap.rig.speak(100ms);
  tap.rig.send(ev::ShortcutUp{}); // a tap, ended before the mute was due
  tap.rig.wait(500ms);
  EXPECT_FALSE(tap.muted("speakers"));

  MediaRig muted;
  (void)muted.audio->set_output_muted("speakers", true);
  muted.rig.send(ev::ShortcutDown{});
  muted.rig.speak(500ms);
  muted.rig.send(ev::ShortcutUp{});
  EXPECT_TRUE(muted.muted("speakers")); // the user's own mute stays

  MediaRig silent; // no mute, and turned all the way down by the user
  silent.audio->remove_mute_control("speakers");
  (void)silent.audio->set_output_volume("speakers", 0.0f);
  silent.rig.send(ev::ShortcutDown{});
  silent.rig.speak(500ms);
  EXPECT_FALSE(std::filesystem::exists(silent.marker));
  silent.rig.send(ev::ShortcutUp{});
  EXPECT_FLOAT_EQ(silent.volume("speakers"), 0.0f);
}

TEST(DictationMedia, AnOutputWithoutAMuteIsTurnedDownAndGetsItsLevelBack) {
  MediaRig m;
  m.audio->remove_mute_control("speakers");
  (void)m.audio->set_output_volume("speakers", 0.3f);
  m.rig.send(ev::ShortcutDown{});
  m.rig.speak(150ms);
  EXPECT_FLOAT_EQ(m.volume("speakers"), 0.0f);
  EXPECT_EQ(tessaly::testing::read_file(m.marker), "volume\t0.3\tspeakers\n");

  (void)m.audio->set_output_volume("speakers", 0.5f); // the user turns it up
  m.rig.speak(50ms);
  EXPECT_FLOAT_EQ(m.volume("speakers"), 0.0f);
  EXPECT_EQ(tessaly::testing::read_file(m.marker), "volume\t0.3\tspeakers\n");
  m.rig.speak(200ms); // held past a tap
  m.rig.send(ev::ShortcutUp{});
  EXPECT_FLOAT_EQ(m.volume("speakers"), 0.3f); // the level from before the dictation
  EXPECT_FALSE(std::filesystem::exists(m.marker));

  // Turned up again after the last check and before the end: the user's level stays.
  m.rig.wait(2s);
  m.rig.send(ev::ShortcutDown{});
  m.rig.speak(400ms);
  ASSERT_FLOAT_EQ(m.volume("speakers"), 0.0f);
  (void)m.audio->set_output_volume("speakers", 0.5f);
  m.rig.send(ev::ShortcutUp{});
  EXPECT_FLOAT_EQ(m.volume("speakers"), 0.5f);
  EXPECT_FALSE(std::filesystem::exists(m.marker));
}

TEST(DictationMedia, WithoutARecordNothingIsMuted) {
  tessaly::testing::TempDir elsewhere;
  MediaRig m(elsewhere / "missing" / "media-restore.txt");
  m.rig.send(ev::ShortcutDown{});
  m.rig.speak(500ms);
  EXPECT_FALSE(m.muted("speakers"));
  m.rig.send(ev::ShortcutUp{});
  EXPECT_FALSE(m.muted("speakers"));
}

// The outputs were given back (as the exit does) while a press still ran: a mute put back
// after that is recorded again, so a run that dies then leaves the next start a record.
TEST(DictationMedia, AMutePutBackIsRecordedAgain) {
  MediaRig m;
  m.rig.send(ev::ShortcutDown{});
  m.rig.speak(150ms);
  ASSERT_TRUE(m.muted("speakers"));
  m.restores->restore_outputs();
  ASSERT_FALSE(m.muted("speakers"));
  ASSERT_FALSE(std::filesystem::exists(m.marker));

  m.rig.speak(50ms);
  EXPECT_TRUE(m.muted("speakers"));
  EXPECT_EQ(tessaly::testing::read_file(m.marker), "mute\tspeakers\n");
  (void)m.audio->set_output_muted("speakers", false); // the user
  m.rig.speak(50ms);
  EXPECT_TRUE(m.muted("speakers"));
  EXPECT_EQ(tessaly::testing::read_file(m.marker), "mute\tspeakers\n"); // still one entry
  m.rig.send(ev::ShortcutUp{});
  EXPECT_FALSE(m.muted("speakers"));
  EXPECT_FALSE(std::filesystem::exists(m.marker));
}

// The application quits in the middle of a press: the press ends there, and the sound comes
// back with it.
TEST(DictationMedia, QuittingEndsThePressAndGivesTheSoundBack) {
  MediaRig m;
  m.rig.send(ev::ShortcutDown{});
  m.rig.speak(300ms);
  ASSERT_TRUE(m.muted("speakers"));
  end_dictation_at_exit(m.rig.ctl);
  EXPECT_EQ(m.rig.ctl.phase.kind, PhaseKind::Idle);
  EXPECT_FALSE(m.muted("speakers"));
  EXPECT_FALSE(std::filesystem::exists(m.marker));
  EXPECT_FALSE(m.rig.ctl.watch.stream);
  EXPECT_EQ(m.rig.events("dictation-state"), (std::vector<testing::json>{true, false}));
  m.rig.wait(200ms);
  EXPECT_FALSE(m.muted("speakers"));
}

} // namespace
} // namespace tessaly::dictation
