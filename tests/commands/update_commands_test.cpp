// The update commands through dispatch_command against a download host on 127.0.0.1 and a
// minisign test key: the update is found, downloaded, verified and installed over a copy of a
// stand-in program (an executable and its desktop library, built as the real pair is), which
// then starts and says the new version; a bad signature, a changed version and a failed
// install each give their text and leave the old program in place and runnable.
#include "src/commands/data_commands.h"
#include "src/commands/dispatch.h"
#include "src/commands/running_marker.h"
#include "src/commands/update_commands.h"
#include "src/recognition/voice_model/http.h"
#include "src/recording/controller/live_notes.h"
#include "src/recording/controller/messages.h"
#include "tests/commands/fixture.h"
#include "tests/recognition/voice_model/voice_fixtures.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <memory>
#include <set>

namespace tessaly::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using recognition::voice_model::testing::TestKey;
using recognition::voice_model::testing::trusted_comment;
using tessaly::testing::read_file;
using tessaly::testing::ScriptedReply;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;

const fs::path kStandins = TESSALY_UPDATE_STANDINS;

// A ZIP archive of the named files, as the release build packs one.
std::string zip_of(const std::vector<std::pair<std::string, std::string>> &files) {
  TempDir dir;
  const fs::path path = dir.path() / "package.zip";
  int error = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto &[name, content] : files) {
    zip_source_t *source = zip_source_buffer(archive, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  EXPECT_EQ(zip_close(archive), 0);
  return read_file(path);
}

// What the stand-in says when it is started from `folder` with one argument.
std::string run_program(const fs::path &folder) {
  const std::string command = (folder / "tessaly").string() + " --again 2>&1";
  std::unique_ptr<FILE, decltype(&pclose)> pipe(::popen(command.c_str(), "r"), &pclose);
  std::string said;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
    said += buffer;
  return said;
}

// The files in `folder`, less the lock file that installs take turns on.
std::set<std::string> names_in(const fs::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    if (entry.path().filename() != ".tessaly-update.lock")
      names.insert(entry.path().filename().string());
  return names;
}

struct UpdateFixture {
  UpdateFixture() {
    put_old_program_back();
    fs::create_directories(roaming);
    write_file(roaming / kRunningMarkerFile, "parakeet");
    auto updates = std::make_shared<AppUpdates>();
    updates->updater = {.endpoints = {server.base_url() + "/update-manifest.json"},
                        .public_key = key.public_key_text(),
                        .current_version = "1.5.5"};
    updates->program_folder = program;
    updates->download_folder = root.path() / "downloads";
    updates->data_folder = roaming;
    updates->restart = [this] { ++restarts; };
    EXPECT_TRUE(host->states().manage(updates));
    EXPECT_TRUE(host->states().manage(pending));
    EXPECT_TRUE(host->states().manage(live));
    offer("1.6.0", new_package());
  }

  static std::string new_package() {
    return zip_of({{"tessaly", read_file(kStandins / "1.6.0" / "tessaly")},
                   {"libtessaly_desktop.so.1.6.0",
                    read_file(kStandins / "1.6.0" / "libtessaly_desktop.so.1.6.0")}});
  }

  // The manifest offers `version` with `package`, signed with the host's key unless
  // `signed_bytes` says what was signed instead.
  void offer(const std::string &version, std::string package,
             std::optional<std::string> signed_bytes = std::nullopt,
             const std::string &extra =
                 R"("notes": "Faster start", "pub_date": "2026-12-01T10:00:00Z",)") {
    const std::string signature = key.sign(signed_bytes.value_or(package), trusted_comment(1));
    offer_manifest(version, server.base_url() + "/tessaly-" + version + ".zip", signature, extra);
    ScriptedReply download;
    download.body = std::move(package);
    download.content_type = "application/octet-stream";
    server.reply("GET", "/tessaly-" + version + ".zip", download);
  }

  // The manifest alone; `platform` adds members to the platform's entry.
  void offer_manifest(const std::string &version, const std::string &url,
                      const std::string &signature, const std::string &extra = {},
                      const std::string &platform = {}) {
    ScriptedReply manifest;
    manifest.body = R"({"version": ")" + version + R"(", )" + extra +
                    R"( "platforms": {"linux-x86_64": {)" + platform + R"("url": ")" + url +
                    R"(", "signature": ")" + signature + R"("}}})";
    server.reply("GET", "/update-manifest.json", manifest);
  }

  Answer call(std::string name) {
    auto [c, slot] = testing::make_call(std::move(name), host);
    EXPECT_TRUE(dispatch_command(std::move(c)));
    return slot->wait().value_or(Answer{.ok = false, .json = "(no answer)"});
  }

  // The old pair is still there and starts as itself.
  void expect_old_program() {
    EXPECT_EQ(run_program(program), "stand-in 1.5.5 --again\n");
    EXPECT_FALSE(fs::exists(program / "libtessaly_desktop.so.1.6.0"));
    EXPECT_EQ(names_in(program), std::set<std::string>({"tessaly", "libtessaly_desktop.so.1.5.5"}));
  }

  // The folder holds the old pair alone again.
  void put_old_program_back() {
    fs::remove_all(program);
    fs::create_directories(program);
    for (const char *name : {"tessaly", "libtessaly_desktop.so.1.5.5"})
      fs::copy_file(kStandins / "1.5.5" / name, program / name);
  }

  TempDir root;
  fs::path program = root.path() / "program";
  fs::path roaming = root.path() / "roaming";
  TestKey key;
  tessaly::testing::TestHttpServer server;
  std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
  std::shared_ptr<PendingUpdate> pending = std::make_shared<PendingUpdate>();
  std::shared_ptr<recording::LiveNotes> live = std::make_shared<recording::LiveNotes>();
  std::atomic<int> restarts{0};
};

TEST(Updates, FoundDownloadedVerifiedInstalledAndStartedAsTheNewVersion) {
  UpdateFixture f;
  EXPECT_EQ(run_program(f.program), "stand-in 1.5.5 --again\n");
  const Answer downloaded = f.call("download_update");
  ASSERT_TRUE(downloaded.ok) << downloaded.json;
  EXPECT_EQ(downloaded.json,
            R"({"version":"1.6.0","body":"Faster start","date":"2026-12-01 10:00:00 +00:00"})");
  EXPECT_EQ(f.server.requests_to("/tessaly-1.6.0.zip").at(0).header("Accept"),
            "application/octet-stream");

  const Answer installed = f.call("install_downloaded_update");
  ASSERT_TRUE(installed.ok) << installed.json;
  EXPECT_EQ(f.restarts, 1);
  EXPECT_FALSE(fs::exists(f.roaming / kRunningMarkerFile));
  EXPECT_EQ(run_program(f.program), "stand-in 1.6.0 --again\n");
  // The old library went with the old executable; nothing is left beside the new pair but the
  // lock file that installs take turns on.
  EXPECT_EQ(names_in(f.program), std::set<std::string>({"libtessaly_desktop.so.1.6.0", "tessaly"}));
}

TEST(Updates, NothingOfferedAnswersNullAndKeepsAnEarlierDownload) {
  UpdateFixture f;
  ASSERT_TRUE(f.call("download_update").ok);
  f.offer("1.5.5", UpdateFixture::new_package());
  const Answer none = f.call("download_update");
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.json, "null");
  std::lock_guard lock(f.pending->lock);
  ASSERT_TRUE(f.pending->package);
  EXPECT_EQ(f.pending->package->version, "1.6.0");
}

TEST(Updates, AnUpdateWithoutNotesOrDateAnswersNulls) {
  UpdateFixture f;
  f.offer("1.6.0", UpdateFixture::new_package(), std::nullopt, R"("pub_date": null,)");
  const Answer answer = f.call("download_update");
  EXPECT_EQ(answer.json, R"({"version":"1.6.0","body":null,"date":null})");
}

// Each refused download leaves nothing to install: the program is untouched and the install
// refuses before any request.
TEST(Updates, RefusedDownloadsKeepNothing) {
  struct Case {
    const char *what;
    std::function<void(UpdateFixture &)> arrange;
    std::string text; // the start of the refusal
  };
  const std::vector<Case> cases = {
      {"a bad signature",
       [](UpdateFixture &f) { f.offer("1.6.0", UpdateFixture::new_package(), "other bytes"); },
       "The update's signature is not valid: "},
      {"a refused download",
       [](UpdateFixture &f) {
         ScriptedReply refused;
         refused.status = 404;
         f.server.reply("GET", "/tessaly-1.6.0.zip", refused);
       },
       "Download request failed with status: 404 Not Found"},
      {"only the executable",
       [](UpdateFixture &f) {
         f.offer("1.6.0", zip_of({{"tessaly", read_file(kStandins / "1.6.0" / "tessaly")}}));
       },
       "The update package is not valid: the update package must hold both the program and its "
       "desktop library"},
      {"another version inside",
       [](UpdateFixture &f) { f.offer("1.7.0", UpdateFixture::new_package()); },
       "The update package holds version 1.6.0 instead of 1.7.0"},
      {"a stray file",
       [](UpdateFixture &f) {
         f.offer(
             "1.6.0",
             zip_of({{"tessaly", "x"}, {"libtessaly_desktop.so.1.6.0", "y"}, {"../evil", "z"}}));
       },
       "The update package is not valid: the update package holds an unexpected file ../evil"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UpdateFixture f;
    c.arrange(f);
    const Answer answer = f.call("download_update");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(Json::parse(answer.json).get<std::string>().starts_with(c.text)) << answer.json;
    f.server.clear_requests();
    const Answer install = f.call("install_downloaded_update");
    EXPECT_EQ(install.json, R"("No downloaded update available")");
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_EQ(read_file(f.roaming / kRunningMarkerFile), "parakeet");
    f.expect_old_program();
  }
}

TEST(Updates, AChangedOrWithdrawnVersionIsNoLongerAvailable) {
  for (const char *now : {"1.6.1", "1.5.5"}) {
    SCOPED_TRACE(now);
    UpdateFixture f;
    ASSERT_TRUE(f.call("download_update").ok);
    f.offer(now, UpdateFixture::new_package());
    const Answer answer = f.call("install_downloaded_update");
    EXPECT_EQ(answer.json, R"("Update no longer available")");
    EXPECT_EQ(read_file(f.roaming / kRunningMarkerFile), "parakeet");
    EXPECT_EQ(f.restarts, 0);
    f.expect_old_program();
  }
}

TEST(Updates, AFailedInstallKeepsTheOldProgramAndWritesTheMarkerAgain) {
  UpdateFixture f;
  ASSERT_TRUE(f.call("download_update").ok);
  // The new executable cannot be written beside the old one.
  fs::create_directory(f.program / ".tessaly.part");
  const Answer answer = f.call("install_downloaded_update");
  EXPECT_EQ(answer.json,
            R"("Could not install the update: could not write .tessaly.part: Is a directory")");
  EXPECT_EQ(f.restarts, 0);
  EXPECT_EQ(read_file(f.roaming / kRunningMarkerFile), "parakeet");
  fs::remove(f.program / ".tessaly.part");
  f.expect_old_program();
  // The package is still there: once the cause is gone, the install goes through.
  ASSERT_TRUE(f.call("install_downloaded_update").ok);
  EXPECT_EQ(run_program(f.program), "stand-in 1.6.0 --again\n");
}

// Without the running program's folder the install would write the pair into the working
// folder and restart the old program.
TEST(Updates, AnInstallWithoutTheProgramsFolderIsRefused) {
  UpdateFixture f;
  ASSERT_TRUE(f.call("download_update").ok);
  f.host->states().try_state<AppUpdates>()->program_folder.clear();
  f.server.clear_requests();
  const Answer answer = f.call("install_downloaded_update");
  EXPECT_EQ(answer.json, R"("Could not install the update: the program's folder is not known")");
  EXPECT_EQ(f.restarts, 0);
  EXPECT_EQ(read_file(f.roaming / kRunningMarkerFile), "parakeet");
  EXPECT_TRUE(f.server.requests().empty());
  f.expect_old_program();
}

// A program the package manager installed (under /usr) is left to it: the download and the
// install both say so before anything is fetched, written or stopped, and a start removes
// nothing there.
TEST(Updates, AProgramThePackageManagerInstalledIsLeftToIt) {
  UpdateFixture f;
  ASSERT_TRUE(f.call("download_update").ok);
  auto updates = f.host->states().try_state<AppUpdates>();
  const std::string refusal =
      R"x("Could not install the update: Tessaly was installed by the package manager; )x"
      R"x(install the new version's package with it (sudo apt install )x"
      R"x(./tessaly_VERSION_amd64.deb)")x";
  for (const char *folder : {"/usr/lib/tessaly", "/usr/lib/../lib/tessaly/"}) {
    SCOPED_TRACE(folder);
    updates->program_folder = folder;
    f.server.clear_requests();
    EXPECT_EQ(f.call("install_downloaded_update").json, refusal);
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_EQ(f.call("download_update").json, refusal);
    EXPECT_TRUE(f.server.requests_to("/tessaly-1.6.0.zip").empty());
  }
  EXPECT_EQ(f.restarts, 0);
  EXPECT_EQ(read_file(f.roaming / kRunningMarkerFile), "parakeet");
  // Only the system's tree is the package manager's: /usr/local is the machine owner's.
  EXPECT_TRUE(check_update_folder(f.program));
  EXPECT_EQ(check_update_folder("/usr/local/lib/tessaly-none").error().message,
            "Could not install the update: /usr/local/lib/tessaly-none is not writable; install "
            "the new version with the package manager that installed Tessaly");
  f.expect_old_program();
}

// A recording is stopped and saved before the program goes; one that does not stop keeps it
// running, with its marker.
TEST(Updates, ARecordingIsStoppedFirstOrTheProgramStays) {
  for (const bool stops : {true, false}) {
    SCOPED_TRACE(stops ? "stops" : "does not stop");
    for (const char *command : {"install_downloaded_update", "restart_app"}) {
      SCOPED_TRACE(command);
      UpdateFixture f;
      ASSERT_TRUE(f.call("download_update").ok);
      f.live->ids = {7};
      auto [tx, rx] = make_channel<recording::NotesMsg>();
      f.host->states().manage(std::make_shared<recording::NotesTx>(recording::NotesTx{tx}));
      // A controller that answers is waited for as long as it takes; one whose loop has ended
      // leaves the recording listed, which is given up on soon.
      f.host->states().manage(
          std::make_shared<RecordingStopBound>(RecordingStopBound{stops ? 30'000ms : 200ms}));
      std::atomic<bool> stopped{false};
      std::jthread controller;
      if (stops) {
        controller = std::jthread([&rx, &stopped, live = f.live] {
          // Bounded, so a command that never sends Stop fails the test instead of hanging it.
          while (auto message = rx.recv_for(20s)) {
            if (auto *stop = std::get_if<recording::notes_msg::Stop>(&*message)) {
              {
                std::lock_guard lock(live->lock);
                live->ids.clear();
              }
              stopped = true;
              (void)stop->reply.send(std::int64_t{1});
              return;
            }
          }
        });
      } else {
        rx = {};
      }
      const Answer answer = f.call(command);
      if (stops) {
        EXPECT_TRUE(answer.ok) << answer.json;
        EXPECT_TRUE(stopped);
        EXPECT_EQ(f.restarts, 1);
        EXPECT_FALSE(fs::exists(f.roaming / kRunningMarkerFile));
      } else {
        EXPECT_EQ(answer.json, R"("Stop the recording first")");
        EXPECT_EQ(f.restarts, 0);
        EXPECT_EQ(read_file(f.roaming / kRunningMarkerFile), "parakeet");
        f.expect_old_program();
      }
    }
  }
}

TEST(Updates, RestartRemovesTheMarkerAndAsksTheShell) {
  UpdateFixture f;
  const Answer answer = testing::dispatch_now("restart_app", "{}", f.host);
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(f.restarts, 1);
  EXPECT_FALSE(fs::exists(f.roaming / kRunningMarkerFile));
  EXPECT_TRUE(f.server.requests().empty());
}

// Two installs at once take turns: afterwards the new pair is always whole and runs, and an
// install that says it succeeded never left a program without its library.
TEST(Updates, OverlappingInstallsAlwaysLeaveARunnablePair) {
  UpdateFixture f;
  ASSERT_TRUE(f.call("download_update").ok);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    f.put_old_program_back();
    auto [first, first_slot] = testing::make_call("install_downloaded_update", f.host);
    auto [second, second_slot] = testing::make_call("install_downloaded_update", f.host);
    ASSERT_TRUE(dispatch_command(std::move(first)));
    ASSERT_TRUE(dispatch_command(std::move(second)));
    const auto one = first_slot->wait(), other = second_slot->wait();
    ASSERT_TRUE(one && other);
    EXPECT_TRUE(one->ok) << one->json;
    EXPECT_TRUE(other->ok) << other->json;
    EXPECT_EQ(run_program(f.program), "stand-in 1.6.0 --again\n");
    EXPECT_EQ(names_in(f.program),
              std::set<std::string>({"tessaly", "libtessaly_desktop.so.1.6.0"}));
  }
}

// A package whose library is not the one its executable loads is refused before the old pair
// goes, and nothing of it stays.
TEST(Updates, AMismatchedPairIsRefusedAndTheOldProgramStays) {
  UpdateFixture f;
  f.offer("1.7.0", zip_of({{"tessaly", read_file(kStandins / "1.6.0" / "tessaly")},
                           {"libtessaly_desktop.so.1.7.0",
                            read_file(kStandins / "1.6.0" / "libtessaly_desktop.so.1.6.0")}}));
  ASSERT_TRUE(f.call("download_update").ok);
  const Answer answer = f.call("install_downloaded_update");
  EXPECT_EQ(answer.json, R"("Could not install the update: the new program loads )"
                         R"(libtessaly_desktop.so.1.6.0 instead of libtessaly_desktop.so.1.7.0")");
  EXPECT_EQ(f.restarts, 0);
  EXPECT_EQ(read_file(f.roaming / kRunningMarkerFile), "parakeet");
  f.expect_old_program();
}

// The manifest is small and the package comes from an https address (plain http only to this
// machine, as in every other test here); a manifest that does not end is cut at its bound.
TEST(Updates, HostileManifestsAreRefused) {
  struct Case {
    const char *what;
    std::function<void(UpdateFixture &)> arrange;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a package over plain http",
       [](UpdateFixture &f) {
         f.offer_manifest("1.6.0", "http://downloads.tessaly.invalid/tessaly-1.6.0.zip", "c2ln");
       },
       "Could not check for updates: the update's address is not an https address"},
      {"an endless manifest",
       [](UpdateFixture &f) {
         ScriptedReply endless;
         endless.pieces = {std::string(64 * 1024, ' ')};
         endless.repeat =
             4 * recognition::voice_model::kMostManifestBytes / endless.pieces[0].size();
         f.server.reply("GET", "/update-manifest.json", endless);
       },
       "Could not check for updates: the answer is longer than 1048576 bytes"},
      {"an impossible size",
       [](UpdateFixture &f) {
         f.offer_manifest("1.6.0", f.server.base_url() + "/tessaly-1.6.0.zip", "c2ln", {},
                          R"("size": -5, )");
       },
       "Could not check for updates: \"size\" of the update manifest is not a package size"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UpdateFixture f;
    c.arrange(f);
    f.server.clear_requests();
    const Answer answer = f.call("download_update");
    EXPECT_EQ(answer.json, Json(c.text).dump());
    EXPECT_EQ(f.server.requests_to("/tessaly-1.6.0.zip").size(), 0u);
    EXPECT_FALSE(f.pending->package);
  }
}

// A package longer than the manifest says stops at that size, and its part goes.
TEST(Updates, APackageStopsAtItsDeclaredSize) {
  UpdateFixture f;
  const std::string package = UpdateFixture::new_package();
  f.offer("1.6.0", package);
  f.offer_manifest("1.6.0", f.server.base_url() + "/tessaly-1.6.0.zip",
                   f.key.sign(package, trusted_comment(1)), {},
                   fmt::format(R"("size": {}, )", package.size() - 1));
  const Answer answer = f.call("download_update");
  EXPECT_EQ(answer.json, R"("Download failed: the package is longer than it may be")");
  EXPECT_TRUE(names_in(f.root.path() / "downloads").empty());
}

// A cut download is taken up where it stopped with a Range request, and what came in two
// parts installs as one.
TEST(Updates, ACutDownloadIsResumedWithRange) {
  UpdateFixture f;
  const std::string package = UpdateFixture::new_package();
  f.offer("1.6.0", package);
  const std::size_t half = package.size() / 2;
  std::atomic<int> asked{0};
  f.server.handle("GET", "/tessaly-1.6.0.zip", [&](const tessaly::testing::RecordedRequest &) {
    ScriptedReply reply;
    reply.content_type = "application/octet-stream";
    if (asked++ == 0) {
      // The first half, then the connection goes.
      reply.pieces = {package.substr(0, half), package.substr(half)};
      reply.before_piece = [](std::size_t index) { return index == 0; };
    } else {
      reply.status = 206; // the test server cuts the body to the range itself
      reply.body = package;
    }
    return reply;
  });
  const Answer answer = f.call("download_update");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto requests = f.server.requests_to("/tessaly-1.6.0.zip");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].has_header("Range"));
  EXPECT_EQ(requests[1].header("Range"), fmt::format("bytes={}-", half));
  ASSERT_TRUE(f.call("install_downloaded_update").ok);
  EXPECT_EQ(run_program(f.program), "stand-in 1.6.0 --again\n");
}

// What an install killed half-way left goes at the next start: its part files and a library
// of another version than the running one. While an install holds the folder, nothing goes.
TEST(Updates, AKilledInstallsLeftoversGoAtTheNextStart) {
  UpdateFixture f;
  for (const char *name :
       {".tessaly.part", ".libtessaly_desktop.so.1.6.0.part", "libtessaly_desktop.so.1.6.0"})
    write_file(f.program / name, "left over");
  write_file(f.program / "notes.txt", "the user's");
  const auto all = names_in(f.program);
  {
    const int fd = ::open((f.program / ".tessaly-update.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    remove_install_leftovers(f.program, "1.5.5");
    EXPECT_EQ(names_in(f.program), all);
    ::close(fd);
  }
  remove_install_leftovers(f.program, "1.5.5");
  EXPECT_EQ(names_in(f.program),
            std::set<std::string>({"tessaly", "libtessaly_desktop.so.1.5.5", "notes.txt"}));
  EXPECT_EQ(run_program(f.program), "stand-in 1.5.5 --again\n");
}

TEST(Updater, VersionsAndDates) {
  struct Order {
    const char *a, *b;
    int sign;
  };
  for (const Order &o : std::vector<Order>{{"1.6.0", "1.5.5", 1},
                                           {"1.10.0", "1.9.9", 1},
                                           {"1.5.5", "1.5.5", 0},
                                           {"2.0.0-rc.1", "2.0.0", -1},
                                           {"2.0.0-rc.2", "2.0.0-rc.10", -1},
                                           {"2.0.0-alpha", "2.0.0-1", 1},
                                           {"2.0.0-rc", "2.0.0-rc.1", -1},
                                           {"nonsense", "0.0.1", -1}})
    EXPECT_EQ(compare_versions(o.a, o.b), o.sign) << o.a << " " << o.b;
  struct Date {
    const char *in;
    std::optional<std::string> out;
  };
  for (const Date &d :
       std::vector<Date>{{"2026-12-01T10:00:00Z", "2026-12-01 10:00:00 +00:00"},
                         {"2026-12-01T10:00:00.25+02:00", "2026-12-01 10:00:00.25 +02:00"},
                         {"2026-12-01", std::nullopt},
                         {"2026-12-01T10:00:00", std::nullopt},
                         {"2026-12-01T10:00:00+2", std::nullopt}})
    EXPECT_EQ(release_date_text(d.in), d.out) << d.in;
}

} // namespace
} // namespace tessaly::commands
