// The participant readers of Google Meet, Zoom and Microsoft Teams windows, the label test and
// the Meet address, on small element lists and on the recorded trees of real-looking windows;
// and the names they give kept to plain, bounded text.
#include "src/recording/call/readers.h"

#include "src/common/unicode_text.h"
#include "tests/recording/call/element_fixtures.h"

#include <gtest/gtest.h>

namespace tessaly::recording::call {
namespace {

using platform::UiElement;
using testing::element;
using testing::load_elements;
using People = std::vector<std::pair<std::string, bool>>;
using Names = std::vector<std::string>;

// Reduces a result to pairs of name and own-user flag in the order the reader gave them, so one
// EXPECT_EQ checks order, repeats and the flag together. The speaking names and tiles_seen are
// dropped here and need checks of their own.
People people_of(const CallPeople &read) {
  People out;
  for (const auto &p : read.participants)
    out.emplace_back(p.name, p.me);
  return out;
}

// The address goes into the element's value, the field the Meet page test reads. The name is the
// same for every address, so a verdict cannot come from it.
UiElement web_area(std::string address) {
  UiElement page = element("AXWebArea", "page");
  page.value = std::move(address);
  return page;
}

TEST(CallLabels, ANameOrElseADescriptionIsComparedTrimmedAndLowerCased) {
  // The name is filled but matches no wanted label, so a true result can come only from the
  // description. A description is therefore consulted even when a name is present.
  UiElement described = element("AXButton", "Toolbar");
  described.description = "HANG UP";
  struct Case {
    const char *what;
    UiElement element;
    bool expected;
  };
  // The label must match as a whole once trimmed: "Hang up now" begins with a wanted label and
  // still fails, and an empty label matches nothing. The no-break space takes two bytes in UTF-8,
  // so trimming has to work on characters and not on single ASCII bytes.
  const Case cases[] = {
      {"spaces around", element("AXButton", "  Hang Up "), true},
      {"no-break spaces and a tab", element("AXButton", "\u00A0Hang up\t"), true},
      {"the description", described, true},
      {"more words", element("AXButton", "Hang up now"), false},
      {"empty", element("AXButton", ""), false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(label_is(c.element, {"hang up", "leave"}), c.expected) << c.what;
}

TEST(CallLabels, AMeetPageIsAWebAreaAtGoogleMeetsOrigin) {
  struct Case {
    UiElement element;
    bool expected;
  };
  // Carries a true Meet address under a role that is not a web area, so the case fails on the role
  // alone.
  UiElement button = element("AXButton", "Meet");
  button.value = "https://meet.google.com/abc";
  const Case cases[] = {
      {web_area("https://meet.google.com"), true},
      {web_area("https://meet.google.com/abc-defg-hij"), true},
      {web_area("https://meet.google.com?authuser=1"), true},
      {web_area("https://meet.google.com#x"), true},
      {web_area("https://meet.google.com.example.net/abc"), false},
      {web_area("https://meet.google.co"), false},
      {web_area("http://meet.google.com/abc"), false},
      {web_area("https://calendar.google.com/meet.google.com"), false},
      {button, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(is_meet_page(c.element), c.expected) << c.element.role << " " << c.element.value;
}

TEST(MeetReader, ReadsOnlyInsideMeetPages) {
  // The same button gives Ann on a Meet page below; here the page before it has another address,
  // so the result stays empty.
  const std::vector<UiElement> other_site = {web_area("https://example.com/"),
                                             element("AXButton", "More options for Ann")};
  const auto nothing = meet_people(other_site);
  EXPECT_TRUE(nothing.participants.empty());
  EXPECT_TRUE(nothing.speaking.empty());

  // Ann's button appears twice and gives one participant. The entry marked "(You)" is left out
  // altogether, unlike in Teams, where the user is kept with the flag set. Bo is known only from
  // the speaking text and so becomes a speaker without becoming a participant.
  const std::vector<UiElement> meet = {
      web_area("https://meet.google.com/abc-defg-hij"), element("AXButton", "More options for Ann"),
      element("AXButton", "More options for Ann"), element("", "Bo is speaking"),
      element("AXButton", "More options for Sam (You)")};
  const auto read = meet_people(meet);
  EXPECT_EQ(people_of(read), (People{{"Ann", false}}));
  EXPECT_EQ(read.speaking, Names{"Bo"});
  EXPECT_FALSE(read.tiles_seen);
  EXPECT_TRUE(read.title_words.empty());
  EXPECT_TRUE(meet_people({}).participants.empty());
}

TEST(MeetReader, TheRecordedBrowserWindowGivesTheCallsPeopleOnly) {
  // The whole list is compared, so a name picked up from elsewhere in the browser window fails the
  // test just as a missing person does.
  const auto read = meet_people(load_elements("browser_meet.json"));
  EXPECT_EQ(people_of(read), (People{{"Ann Lee", false}, {"Bo Chen", false}}));
  EXPECT_EQ(read.speaking, Names{"Bo Chen"});
}

TEST(ZoomReader, VideoTilesNameTheParticipantsAndTheOneSpeaker) {
  struct Case {
    const char *what;
    std::vector<UiElement> elements;
    People participants;
    Names speaking;
    // Tells "tiles were there but gave no name" from "no tile at all": the user's own tile gives
    // empty lists with true, a window without tiles gives the same lists with false.
    bool tiles_seen;
  };
  // The name holds a plain "Ann Lee" and the description the tile text in capitals, so this case
  // passes only if the description is read and its words are matched without regard to case.
  UiElement described = element("", "Ann Lee");
  described.description = "VIDEO RENDER Ann Lee, Active Speaker";
  // Statuses are cut from the end, comma by comma, until a part is no status: "Lee, Ann, speaking"
  // loses "speaking", stops at "Ann" and leaves "Lee, Ann". With two tiles speaking, no speaker is
  // given, since neither can be picked. "Video renderer" starts with the same letters but is no
  // tile.
  const Case cases[] = {
      {"a tile with statuses",
       {element("", "Video render Ann Lee, host, audio muted")},
       {{"Ann Lee", false}},
       {},
       true},
      {"a comma inside the name",
       {element("", "video render Lee, Ann, speaking")},
       {{"Lee, Ann", false}},
       {"Lee, Ann"},
       true},
      {"the description before the name", {described}, {{"Ann Lee", false}}, {"Ann Lee"}, true},
      {"two speaking tiles",
       {element("", "video render Ann, speaking"), element("", "video render Bo, active speaker")},
       {{"Ann", false}, {"Bo", false}},
       {},
       true},
      {"the user's own tile", {element("", "video render Sam (me), speaking")}, {}, {}, true},
      {"a tile of statuses only", {element("", "video render host, video on")}, {}, {}, true},
      {"no tile", {element("AXButton", "Video renderer"), element("", "Ann Lee")}, {}, {}, false},
  };
  for (const auto &c : cases) {
    const auto read = zoom_people(c.elements);
    EXPECT_EQ(people_of(read), c.participants) << c.what;
    EXPECT_EQ(read.speaking, c.speaking) << c.what;
    EXPECT_EQ(read.tiles_seen, c.tiles_seen) << c.what;
  }
}

TEST(ZoomReader, TheRecordedMeetingWindowGivesItsTiles) {
  const auto read = zoom_people(load_elements("zoom_meeting.json"));
  EXPECT_EQ(people_of(read), (People{{"Ann Lee", false}, {"Lee, Bo", false}}));
  EXPECT_EQ(read.speaking, Names{"Ann Lee"});
  EXPECT_TRUE(read.tiles_seen);
}

TEST(TeamsReader, ListEntriesWithStatusWordsNameThePeopleAndTheUser) {
  struct Case {
    const char *what;
    std::vector<UiElement> elements;
    People participants;
    Names speaking;
  };
  // An entry counts when a name is followed by a status word: "Weekly sync" has no status and
  // "muted" alone has no name. From "Sam (You), speaking, unmuted" both statuses and the mark go,
  // leaving Sam with the flag set. Ann's two entries merge into one person and one speaker.
  const Case cases[] = {
      {"a muted person", {element("", "Ann Lee, muted")}, {{"Ann Lee", false}}, {}},
      {"the user speaking",
       {element("", "Sam (You), speaking, unmuted")},
       {{"Sam", true}},
       {"Sam"}},
      {"no status word", {element("", "Weekly sync")}, {}, {}},
      {"a status word alone", {element("", "muted")}, {}, {}},
      {"a status inside the name is part of it",
       {element("", "Guest, Ann, Camera On")},
       {{"Guest, Ann", false}},
       {}},
      {"speaking twice is one speaker",
       {element("", "Ann, speaking"), element("", "Ann, Organizer, speaking")},
       {{"Ann", false}},
       {"Ann"}},
  };
  for (const auto &c : cases) {
    const auto read = teams_people(c.elements);
    EXPECT_EQ(people_of(read), c.participants) << c.what;
    EXPECT_EQ(read.speaking, c.speaking) << c.what;
    EXPECT_FALSE(read.tiles_seen) << c.what;
  }
}

TEST(TeamsReader, TheRecordedParticipantListGivesEveryoneOnce) {
  const auto read = teams_people(load_elements("teams_meeting.json"));
  EXPECT_EQ(
      people_of(read),
      (People{{"Ana Ruiz", false}, {"Sam Park", true}, {"Lee, Bo", false}, {"Kai Moss", false}}));
  EXPECT_EQ(read.speaking, Names{"Ana Ruiz"});
}

// Names come from another program's window: whatever it puts there, a kept name is short,
// valid UTF-8 and free of control characters.
TEST(CallReaders, NamesAreKeptAsPlainBoundedText) {
  // Both texts exceed the limit of 128, which counts characters: the accented one has 200
  // characters in 400 bytes and must keep 128 of them, that is 256 bytes. A limit in bytes would
  // cut it to half of that.
  const std::string long_name(300, 'a');
  std::string long_accented;
  for (int i = 0; i < 200; ++i)
    long_accented += "\u00E9";
  struct Case {
    const char *what;
    CallReader reader;
    UiElement element;
    Names names;
  };
  // Control characters vanish with nothing in their place, so "Ann\nLee" closes up to "AnnLee",
  // while the printable "[2J" after the escape stays. A name made of controls alone gives no
  // person. An invalid byte is replaced by U+FFFD instead of being dropped.
  const Case cases[] = {
      {"Teams, controls inside",
       teams_people,
       element("", "Ann\nLee\x1B[2J\x7F, muted"),
       {"AnnLee[2J"}},
      {"Teams, only controls", teams_people, element("", "\t\r, muted"), {}},
      {"Zoom, a C1 control",
       zoom_people,
       element("", "video render Bo\u0085 Chen, host"),
       {"Bo Chen"}},
      {"Zoom, invalid bytes",
       zoom_people,
       element("", "video render Bo \xC3 Chen, host"),
       {"Bo \uFFFD Chen"}},
      {"Teams, a long name",
       teams_people,
       element("", long_name + ", muted"),
       {std::string(128, 'a')}},
      {"Zoom, a long accented name",
       zoom_people,
       element("", "video render " + long_accented),
       {text::encode(std::u32string(128, U'\u00E9'))}},
  };
  for (const auto &c : cases) {
    Names names;
    for (const auto &p : c.reader(std::vector<UiElement>{c.element}).participants)
      names.push_back(p.name);
    EXPECT_EQ(names, c.names) << c.what;
  }

  // Meet names are also read from the help and description of an element, here the page itself.
  // The control character sits at the end of the name in both texts, and both must come out as the
  // same "Eve".
  UiElement page = web_area("https://meet.google.com/abc");
  page.help = "More options for Eve\x07";
  page.description = "Eve\x07 is speaking";
  const auto read = meet_people(std::vector<UiElement>{page});
  EXPECT_EQ(people_of(read), (People{{"Eve", false}}));
  EXPECT_EQ(read.speaking, Names{"Eve"});
}

TEST(CallReaders, EachMeetingApplicationHasItsReader) {
  const auto browser = load_elements("browser_meet.json");
  for (const char *app : {"Google Chrome", "Microsoft Edge", "Arc", "Brave"}) {
    const auto reader = reader_for(app);
    // Asserted rather than expected, because the next line calls the reader and an empty one must
    // not be called.
    ASSERT_TRUE(reader) << app;
    EXPECT_EQ(reader(browser).participants.size(), 2u) << app;
  }
  ASSERT_TRUE(reader_for("Zoom"));
  EXPECT_TRUE(reader_for("Zoom")(load_elements("zoom_meeting.json")).tiles_seen);
  ASSERT_TRUE(reader_for("Microsoft Teams"));
  EXPECT_EQ(reader_for("Microsoft Teams")(load_elements("teams_meeting.json")).speaking,
            Names{"Ana Ruiz"});
  // Names are compared exactly, so "zoom" finds no reader although "Zoom" does.
  for (const char *app : {"Safari", "Firefox", "Slack", "Webex", "zoom"})
    EXPECT_FALSE(reader_for(app)) << app;
}

} // namespace
} // namespace tessaly::recording::call
