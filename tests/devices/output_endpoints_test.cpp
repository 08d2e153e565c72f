// The outputs and their restore record on the fake sound system: the record's two line forms,
// the restore after a crash as a table of record files (by device id, every output, a level the
// user changed since, a missing output, an unreadable record left alone), and muting that is
// recorded before it happens.
#include "src/devices/output_endpoints.h"

#include "src/platform/fake/fake_audio.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::devices::system_audio {
namespace {

using platform::DeviceTransport;
using platform::fake::device;
using platform::fake::FakeAudioSystem;
using tessaly::testing::read_file;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;

// Three outputs, all muted and turned down, and a folder for the record.
struct MutedOutputs {
  // Starting from silence makes a skipped output visible: it is still muted, or still at 0, after
  // a restore.
  MutedOutputs() {
    audio->set_outputs(
        {device("speakers", "Output"), device("headphones", "Output"), device("hdmi", "Output")});
    for (const char *id : {"speakers", "headphones", "hdmi"}) {
      (void)audio->set_output_muted(id, true);
      (void)audio->set_output_volume(id, 0.0f);
    }
  }
  // Gives the path only. No file exists until a test writes one or an output is silenced.
  std::filesystem::path marker() const { return dir / "media-restore.txt"; }

  TempDir dir;
  std::shared_ptr<FakeAudioSystem> audio = std::make_shared<FakeAudioSystem>();
};

// The state sits in a plain struct so that test bodies use it directly, while the crash table can
// also build a new one for each case.
class OutputsTest : public ::testing::Test, protected MutedOutputs {};

TEST_F(OutputsTest, ReadsAndWritesTheRecordsTwoForms) {
  // A mute entry has no level in its text, so its level has to be 0.0f here for the parsed entries
  // to compare equal.
  const std::vector<EndpointRestore> entries = {
      {"alsa_output.usb-Headset", RestoreKind::Mute, 0.0f},
      {"speakers", RestoreKind::Volume, 0.4f}};
  const std::string text = "mute\talsa_output.usb-Headset\nvolume\t0.4\tspeakers\n";
  EXPECT_EQ(format_endpoint_marker(entries), text);
  EXPECT_EQ(parse_endpoint_marker(text), entries);
  // Windows line ends and a last line without a newline are both accepted, and a whole number is a
  // valid level.
  EXPECT_EQ(parse_endpoint_marker("mute\tspeakers\r\nvolume\t1\thdmi"),
            (std::vector<EndpointRestore>{{"speakers", RestoreKind::Mute, 0.0f},
                                          {"hdmi", RestoreKind::Volume, 1.0f}}));
  // Empty text is a valid record with no entries, not a refusal.
  EXPECT_EQ(parse_endpoint_marker(""), std::vector<EndpointRestore>{});

  // In order: an unknown word, an empty id, a field too many, a field too few, a level that is no
  // number, levels above 1 and below 0, NaN, and an empty line between entries. NaN deserves its
  // own row because every ordered comparison with it is false, so a check written as "below 0 or
  // above 1" would let it through.
  for (std::string_view bad :
       {"unmute\tspeakers\n", "mute\t\n", "mute\tspeakers\textra\n", "volume\t0.4\n",
        "volume\tloud\tspeakers\n", "volume\t1.5\tspeakers\n", "volume\t-0.1\tspeakers\n",
        "volume\tnan\tspeakers\n", "mute\tspeakers\n\nmute\thdmi\n"})
    EXPECT_FALSE(parse_endpoint_marker(bad)) << bad;
  // Lines count from 1, and one bad line refuses the whole text although the line before it is
  // good.
  EXPECT_EQ(parse_endpoint_marker("mute\ta\nbogus\n").error().message,
            "line 2: \"bogus\" is neither a mute nor a volume entry");
}

TEST_F(OutputsTest, ReadsVolumeByDeviceId) {
  (void)audio->set_output_volume("headphones", 0.6f);
  // The ok flag is what separates a level that was read from an output that does not exist; the
  // level alone could not, as 0 is a real volume.
  auto volume = endpoint_volume_of(*audio, "headphones");
  EXPECT_TRUE(volume.ok);
  EXPECT_FLOAT_EQ(volume.level, 0.6f);
  EXPECT_FALSE(endpoint_volume_of(*audio, "gone").ok);
  EXPECT_EQ(list_endpoint_ids(*audio),
            (std::vector<std::string>{"speakers", "headphones", "hdmi"}));
}

TEST_F(OutputsTest, RestoresWhatACrashedRunLeftSilenced) {
  struct Case {
    std::string what;
    std::string record;
    // Changes the sound system between the crash and the next launch; empty when nothing changes.
    std::function<void(FakeAudioSystem &)> before;
    // Only the outputs named here are checked, so a row says nothing about the rest.
    std::vector<std::string> unmuted;                  // outputs unmuted afterwards
    std::vector<std::pair<std::string, float>> levels; // levels afterwards
    std::optional<std::string> record_after;           // none: the record is removed
    std::size_t still_to_do;
  };
  // A "*" is worked out into ids at restore time. With "volume 0.5 *" and hdmi failing, speakers
  // and headphones go to 0.5 and the record shrinks to "volume 0.5 hdmi", so a retry leaves the
  // finished two alone. When listing fails there are no ids to work out, and the "*" line stays
  // whole. A recorded level is applied only to an output still turned down: speakers found at 0.8
  // keep it, and the 0.4 entry counts as done.
  const std::vector<Case> cases = {
      {"one output by id", "mute\theadphones\n", {}, {"headphones"}, {}, std::nullopt, 0},
      {"every output", "mute\t*\n", {}, {"speakers", "headphones", "hdmi"}, {}, std::nullopt, 0},
      {"a level still down is put back",
       "volume\t0.4\tspeakers\n",
       {},
       {},
       {{"speakers", 0.4f}},
       std::nullopt,
       0},
      {"a level the user raised stays",
       "volume\t0.4\tspeakers\n",
       [](FakeAudioSystem &a) { (void)a.set_output_volume("speakers", 0.8f); },
       {},
       {{"speakers", 0.8f}},
       std::nullopt,
       0},
      {"an output not connected stays to do",
       "mute\tusb-dock\nmute\thdmi\n",
       {},
       {"hdmi"},
       {},
       "mute\tusb-dock\n",
       1},
      {"a volume control that fails keeps its own id",
       "volume\t0.5\t*\n",
       [](FakeAudioSystem &a) { a.fail_volume("hdmi", "Access denied"); },
       {},
       {{"speakers", 0.5f}, {"headphones", 0.5f}},
       "volume\t0.5\thdmi\n",
       1},
      {"every output, when none can be listed, waits",
       "mute\t*\n",
       [](FakeAudioSystem &a) { a.fail_listing("sound server: Connection refused"); },
       {},
       {},
       "mute\t*\n",
       1},
  };
  for (const Case &c : cases) {
    // Restoring changes both the outputs and the record, so each case needs its own; the fixture's
    // outputs are not used here.
    MutedOutputs fresh;
    write_file(fresh.marker(), c.record);
    // Calling an empty std::function throws, hence the test first.
    if (c.before) c.before(*fresh.audio);
    tessaly::testing::LogCapture log;
    EndpointRestores restores(fresh.audio, fresh.marker());
    restores.restore_after_crash();
    for (const auto &id : c.unmuted)
      EXPECT_FALSE(fresh.audio->output(id).muted) << c.what << ": " << id;
    for (const auto &[id, level] : c.levels)
      EXPECT_FLOAT_EQ(fresh.audio->output(id).volume, level) << c.what << ": " << id;
    // What is left in the file has to match what is still to do, because the next launch has only
    // the file to go by.
    if (c.record_after)
      EXPECT_EQ(read_file(fresh.marker()), *c.record_after) << c.what;
    else
      EXPECT_FALSE(std::filesystem::exists(fresh.marker())) << c.what;
    EXPECT_EQ(restores.pending().size(), c.still_to_do) << c.what;
    // The line is logged even when the count is 0, as long as there was a record to work from.
    EXPECT_TRUE(log.contains(fmt::format(
        "dictation: restored the sound after a crash, {} output(s) still to do", c.still_to_do)))
        << c.what;
  }
}

TEST_F(OutputsTest, AnUnreadableRecordUnmutesEveryOutput) {
  // The first record has a space where a tab belongs, the second a level above 1. Neither yields
  // an id to act on, so the restore falls back to unmuting every output and then removes the
  // record.
  for (const char *record : {"mute headphones\n\x01\x02 garbage", "volume\t1.5\thdmi\n"}) {
    // The previous round unmuted them all, so they are muted again to give this round something to
    // prove.
    for (const char *id : {"speakers", "headphones", "hdmi"})
      (void)audio->set_output_muted(id, true);
    write_file(marker(), record);
    tessaly::testing::LogCapture log;
    EndpointRestores restores(audio, marker());
    restores.restore_after_crash();
    for (const char *id : {"speakers", "headphones", "hdmi"})
      EXPECT_FALSE(audio->output(id).muted) << record << ": " << id;
    EXPECT_FALSE(std::filesystem::exists(marker())) << record;
    EXPECT_TRUE(log.contains(
        "dictation: the record of muted outputs cannot be read, every output is unmuted: line 1:"))
        << record;
    EXPECT_TRUE(restores.pending().empty());
  }
}

TEST_F(OutputsTest, NoRecordMeansNothingToDo) {
  tessaly::testing::LogCapture log;
  EndpointRestores restores(audio, marker());
  restores.restore_after_crash();
  // Without a record not even the "0 still to do" line is logged.
  EXPECT_TRUE(log.records().empty());
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(OutputsTest, MutingIsRecordedFirstAndPutBackLater) {
  (void)audio->set_output_muted("speakers", false);
  (void)audio->set_output_volume("headphones", 0.7f);
  EndpointRestores restores(audio, marker());
  ASSERT_TRUE(restores.mute_output("speakers"));
  ASSERT_TRUE(restores.turn_down_output("headphones"));
  EXPECT_TRUE(audio->output("speakers").muted);
  EXPECT_FLOAT_EQ(audio->output("headphones").volume, 0.0f);
  // Entries stand in the order of the calls, and the volume entry holds the level from before it
  // went to 0.
  EXPECT_EQ(read_file(marker()), "mute\tspeakers\nvolume\t0.7\theadphones\n");

  EXPECT_FALSE(restores.mute_output("gone")) << "an output that cannot be muted is not recorded";
  // The failed call left the two earlier entries as they were.
  EXPECT_EQ(restores.pending().size(), 2u);

  restores.restore_outputs();
  EXPECT_FALSE(audio->output("speakers").muted);
  EXPECT_FLOAT_EQ(audio->output("headphones").volume, 0.7f);
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(OutputsTest, ALevelAboveFullVolumeComesBackWhole) {
  (void)audio->set_output_volume("headphones", 1.2f);
  EndpointRestores restores(audio, marker());
  ASSERT_TRUE(restores.turn_down_output("headphones"));
  // The reader refuses levels above 1, so 1.2 is written as 1. The run itself still knows 1.2 and
  // puts that back below; a launch after a crash would have only the 1.
  EXPECT_EQ(read_file(marker()), "volume\t1\theadphones\n") << "the record stays readable";
  restores.restore_outputs();
  EXPECT_FLOAT_EQ(audio->output("headphones").volume, 1.2f);
}

} // namespace
} // namespace tessaly::devices::system_audio
