// "kb_import" and "kb_pick" through dispatch_command over a real knowledge.db: the size limit at
// its edge, files that fail on the import thread, "knowledge-changed" after every file, what a
// ready document stores, and a call whose rows cannot all be recorded leaving none behind.
#include "src/commands/dispatch.h"
#include "src/commands/knowledge_commands.h"
#include "src/knowledge/base/database.h"
#include "src/knowledge/base/model.h"
#include "src/knowledge/import/import.h"
#include "src/platform/fake/fake_dialogs.h"
#include "src/recognition/stt/selection.h"
#include "tests/commands/fixture.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

namespace tessaly::commands {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::TempDir;
using ::testing::ElementsAre;

// Writes exactly `size` bytes of readable text: full lines are repeated and the last one is cut to
// the bytes still missing, so a test can land on a limit to the byte even when the size is no
// multiple of the line length.
void write_sized(const fs::path &file, std::uintmax_t size) {
  std::ofstream out(file, std::ios::binary);
  const std::string line = "word word word word word word word word word word word word word\n";
  for (std::uintmax_t written = 0; written < size; written += line.size())
    out.write(line.data(),
              static_cast<std::streamsize>(std::min<std::uintmax_t>(line.size(), size - written)));
}

// One running set of the states the knowledge commands look up, over a database in its own
// temporary folder. The metric callback captures `this`, so an instance has to stay where it was
// built; the mutex member already rules out copying and moving it.
struct Knowledge {
  Knowledge() {
    auto db = knowledge::open_knowledge_db((root / "knowledge.db").string());
    EXPECT_TRUE(db);
    kb = std::make_shared<knowledge::Kb>(std::move(*db));
    model->dir = root / "models"; // no model there: passages get no vector
    selection = recognition::stt::load_selection(root.path(), engine::HardwareClass::CpuOnly, "en");
    // States are registered by type. The dialogs are converted to a pointer to the interface
    // first, so that they are found as platform::Dialogs, while the `dialogs` member keeps the
    // fake's own type for scripting answers and reading requests.
    for (auto state :
         {host->states().manage(kb), host->states().manage(model), host->states().manage(metrics),
          host->states().manage(selection), host->states().manage(threads),
          host->states().manage(std::shared_ptr<platform::Dialogs>(dialogs))})
      EXPECT_TRUE(state);
  }

  // Dispatches one command and waits for its answer, which may come from another thread. If none
  // comes within the slot's limit, the caller gets a rejection with the text "(no answer)" and the
  // test fails on it instead of hanging.
  Answer call(std::string name, const Json &arguments) {
    auto [c, slot] = testing::make_call(std::move(name), Json(arguments), host);
    EXPECT_TRUE(dispatch_command(std::move(c)));
    return slot->wait().value_or(Answer{.ok = false, .json = "(no answer)"});
  }
  // Runs "kb_import" to its end. The answer lists only the files refused at once, so what became
  // of the accepted ones has to be read from the rows and events. Without the wait those reads
  // would race with the import thread.
  Answer import(const std::vector<std::string> &paths) {
    Answer answer = call("kb_import", Json{{"paths", paths}});
    threads->wait(); // the import thread has run every file
    return answer;
  }

  // The document ids announced so far, in the order they were emitted, with other events left out.
  // The payload is the bare id. The host's lock is needed because events can arrive from the
  // import thread.
  std::vector<std::int64_t> changed() {
    std::lock_guard lock(host->mutex);
    std::vector<std::int64_t> ids;
    for (const auto &event : host->events)
      if (event.event == kKnowledgeChangedEvent) ids.push_back(event.payload.get<std::int64_t>());
    return ids;
  }
  // Reads the rows under the database lock and returns a copy, so the caller holds no lock while
  // checking them. A failed query fails the test and gives an empty list.
  std::vector<knowledge::DocumentRow> documents() {
    auto locked = kb->lock();
    auto rows = knowledge::list_documents(locked.db());
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<knowledge::DocumentRow>{};
  }
  // `sql` has to yield a single integer, as a count(*) does.
  std::int64_t count(const std::string &sql) {
    auto locked = kb->lock();
    return *locked.db().query_value<std::int64_t>(sql);
  }

  // Declared first and therefore destroyed last, after the members that work on files inside the
  // folder.
  TempDir root;
  std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
  std::shared_ptr<knowledge::Kb> kb;
  std::shared_ptr<knowledge::Model> model = std::make_shared<knowledge::Model>();
  std::mutex metrics_lock;
  std::vector<std::string> metric_payloads;
  // Keeps each payload for the test and returns true to the sink; the first argument is ignored.
  // Payloads are appended under metrics_lock, so a test takes the same lock to read them.
  std::shared_ptr<cloud::MetricSink> metrics = std::make_shared<cloud::MetricSink>(
      "cpu_only", [this](std::string_view, std::string_view payload) {
        std::lock_guard lock(metrics_lock);
        metric_payloads.emplace_back(payload);
        return true;
      });
  std::shared_ptr<recognition::stt::Selection> selection;
  std::shared_ptr<knowledge::IndexingThreads> threads =
      std::make_shared<knowledge::IndexingThreads>();
  std::shared_ptr<platform::fake::FakeDialogs> dialogs =
      std::make_shared<platform::fake::FakeDialogs>();
};

// The limit itself is still allowed: of three files, the one with kImportMostBytes bytes and the
// small one become ready, and the one a single byte larger is refused. A refusal does not fail the
// call or stop the files after it.
TEST(KbImport, AcceptsAFileAtTheLimitAndRefusesOneByteMoreByName) {
  Knowledge k;
  write_sized(k.root / "at-limit.txt", knowledge::kImportMostBytes);
  write_sized(k.root / "over.txt", knowledge::kImportMostBytes + 1);
  write_sized(k.root / "small.md", 200);
  const Answer answer = k.import({(k.root / "at-limit.txt").string(),
                                  (k.root / "over.txt").string(), (k.root / "small.md").string()});
  ASSERT_TRUE(answer.ok) << answer.json;
  // The refusal gives the file's name without its folder, as a sentence the page can show.
  EXPECT_EQ(Json::parse(answer.json),
            Json::array({"over.txt is over 10 MB, so it wasn't added. Split it or save a smaller "
                         "copy."}));
  const auto docs = k.documents();
  // The refused file leaves no row, unlike a file that fails later on the import thread.
  ASSERT_EQ(docs.size(), 2u);
  for (const auto &doc : docs) {
    EXPECT_EQ(doc.status, knowledge::DocumentStatus::Ready)
        << doc.name << " " << doc.error.value_or("");
    EXPECT_GT(doc.passages, 0);
  }
  EXPECT_EQ(docs[0].added_at, docs[1].added_at); // one moment for the whole call
  // After each file, in order.
  EXPECT_THAT(k.changed(), ElementsAre(docs[1].id, docs[0].id));
  // With no model in the folder the passages are stored without vectors, and the documents above
  // are ready all the same.
  EXPECT_EQ(k.count("SELECT count(*) FROM chunks WHERE vector IS NOT NULL"), 0);
  // Every passage needs a text index row with the same id. The join drops a passage that lacks
  // one, so the two counts are equal only when none is missing.
  EXPECT_EQ(k.count("SELECT count(*) FROM chunks c JOIN chunks_fts f ON f.rowid = c.id"),
            k.count("SELECT count(*) FROM chunks"));
  std::lock_guard lock(k.metrics_lock);
  // One payload for each stored file and none for the refused one. Files are handled in the order
  // given, so index 1 belongs to small.md, whose type is sent without the dot.
  ASSERT_EQ(k.metric_payloads.size(), 2u);
  EXPECT_EQ(Json::parse(k.metric_payloads[1])["name"], "knowledge_added");
  EXPECT_EQ(Json::parse(k.metric_payloads[1])["props"]["file_type"], "md");
}

TEST(KbImport, StoresPassagesSectionsAndQuestionsOfAReadyDocument) {
  Knowledge k;
  std::ofstream(k.root / "faq.md") << "# What is the refund policy\n\nRefunds take five days. "
                                      "Follow-up: can I get cash back?\n";
  ASSERT_TRUE(k.import({(k.root / "faq.md").string()}).ok);
  // The heading becomes the section of the passage below it, without its "# " mark.
  EXPECT_EQ(k.count("SELECT count(*) FROM chunks WHERE section = 'What is the refund policy'"), 1);
  // The index ignores case: the lower-case term finds "Refunds".
  EXPECT_EQ(k.count("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'refunds'"), 1);
  // The text has a single question mark, yet two questions are expected: the heading counts as one
  // without it.
  EXPECT_EQ(k.count("SELECT count(*) FROM questions"), 2);
}

// Files that cannot be read or hold no usable text are accepted by the call and fail afterwards.
// The answer is therefore a success with an empty list, and the reason is found on each row.
TEST(KbImport, FailedFilesAreMarkedWithTheReasonAndStillAnnounced) {
  Knowledge k;
  std::ofstream(k.root / "photo.JPG") << "jpeg";
  std::ofstream(k.root / "empty.txt") << "  \n\n";
  const std::string missing = (k.root / "gone.pdf").string();
  const Answer answer =
      k.import({missing, (k.root / "photo.JPG").string(), (k.root / "empty.txt").string()});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "[]");
  // Keyed by name, so the comparison does not depend on the order in which the rows are listed.
  std::map<std::string, std::string> errors;
  for (const auto &doc : k.documents()) {
    EXPECT_EQ(doc.status, knowledge::DocumentStatus::Failed);
    errors[doc.name] = doc.error.value_or("");
  }
  EXPECT_EQ(errors,
            (std::map<std::string, std::string>{{"gone.pdf", "No such file or directory"},
                                                {"photo.JPG", "unsupported file type: .JPG"},
                                                {"empty.txt", "no text found"}}));
  // A failure is announced like a success; otherwise the page would go on showing the file as
  // being imported.
  EXPECT_EQ(k.changed().size(), 3u);
}

TEST(KbImport, AnEmptyListAnswersNoRefusalsAndStillLoadsTheModel) {
  Knowledge k;
  const Answer answer = k.import({});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "[]");
  std::lock_guard lock(k.model->first_use_lock);
  EXPECT_TRUE(k.model->first_use);
}

// A row that cannot be recorded fails the call; the rows recorded before it in the same call
// would otherwise stay 'indexing' with no thread to import them.
TEST(KbImport, ACallWhoseRowCannotBeRecordedRecordsNone) {
  Knowledge k;
  {
    // The lock lasts only for this block, so that the import below can take it. RAISE(ABORT)
    // undoes just the failing insert and leaves earlier ones in the transaction, so the row of
    // a.txt goes away only if the command rolls the whole call back.
    auto locked = k.kb->lock();
    ASSERT_TRUE(
        locked.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON documents WHEN NEW.name = 'b.txt' "
                         "BEGIN SELECT RAISE(ABORT, 'no room for b.txt'); END;"));
  }
  std::ofstream(k.root / "a.txt") << "alpha";
  std::ofstream(k.root / "b.txt") << "beta";
  const Answer answer = k.import({(k.root / "a.txt").string(), (k.root / "b.txt").string()});
  EXPECT_FALSE(answer.ok);
  EXPECT_THAT(answer.json, ::testing::HasSubstr("no room for b.txt"));
  EXPECT_EQ(k.count("SELECT count(*) FROM documents"), 0);
  // No event either: nothing was handed to the import thread.
  EXPECT_TRUE(k.changed().empty());
}

TEST(KbPick, AsksForDocumentsAndAnswersTheChosenPaths) {
  Knowledge k;
  // One answer is queued for two calls. The second finds none and counts as a cancelled dialog,
  // which the command answers with an empty list and not with an error.
  k.dialogs->choose_files(std::optional<std::vector<std::string>>{{"/a/Plan.pdf", "/b/n.md"}});
  const Answer chosen = k.call("kb_pick", Json::object());
  ASSERT_TRUE(chosen.ok) << chosen.json;
  EXPECT_EQ(Json::parse(chosen.json), Json::array({"/a/Plan.pdf", "/b/n.md"}));
  const Answer cancelled = k.call("kb_pick", Json::object());
  EXPECT_EQ(cancelled.json, "[]");
  const auto requests = k.dialogs->file_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].several);
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].name, "Documents");
  EXPECT_THAT(requests[0].filters[0].extensions,
              ElementsAre("pdf", "docx", "md", "markdown", "txt", "text"));
}

// A name that is not UTF-8 cannot travel to the page as it is: the page gets its URI, and the
// import reads the file by its real bytes.
TEST(KbPick, AFileWhoseNameIsNotUtf8IsImportedByItsRealPath) {
  Knowledge k;
  // A hex escape takes in all hex digits that follow; "s" and "." are none, so each escape is the
  // single byte E9. That byte opens a three-byte sequence in UTF-8, and neither character can
  // continue one.
  const std::string odd = (k.root / "r\xe9sum\xe9.md").string();
  std::ofstream(odd) << "Worked on the harbour survey.\n";
  k.dialogs->choose_files(std::optional<std::vector<std::string>>{{odd}});
  const Answer chosen = k.call("kb_pick", Json::object());
  ASSERT_TRUE(chosen.ok) << chosen.json;
  const Json paths = Json::parse(chosen.json);
  ASSERT_EQ(paths.size(), 1u);
  // The path goes back just as the page received it, so the import has to turn it into the file's
  // real bytes again.
  ASSERT_TRUE(k.import({paths[0].get<std::string>()}).ok);
  const auto docs = k.documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].status, knowledge::DocumentStatus::Ready) << docs[0].error.value_or("");
  EXPECT_EQ(docs[0].name, "r\uFFFDsum\uFFFD.md"); // shown with the bad bytes replaced
}

// A device, a pipe and a socket in place of a document: each is marked failed in words, and a
// pipe does not hold the import thread waiting for a writer.
TEST(KbImport, OnlyRegularFilesAreReadAndTheOthersFailInWords) {
  Knowledge k;
  // The link has an accepted extension and leads to a device that never ends, so the kind of file
  // has to be checked on the link's target before anything is read.
  fs::create_symlink("/dev/zero", k.root / "zero.txt");
  ASSERT_EQ(::mkfifo((k.root / "pipe.md").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (k.root / "s.txt").string();
  // sun_path is a short fixed array. The length must stay below its size so that a zero from the
  // cleared structure still ends the path.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  const Answer answer =
      k.import({(k.root / "zero.txt").string(), (k.root / "pipe.md").string(), socket_path});
  ::close(sock);
  ASSERT_TRUE(answer.ok) << answer.json;
  std::map<std::string, std::string> errors;
  for (const auto &doc : k.documents()) {
    EXPECT_EQ(doc.status, knowledge::DocumentStatus::Failed);
    errors[doc.name] = doc.error.value_or("");
  }
  EXPECT_EQ(errors,
            (std::map<std::string, std::string>{{"zero.txt", "zero.txt is not a regular file"},
                                                {"pipe.md", "pipe.md is not a regular file"},
                                                {"s.txt", "s.txt is not a regular file"}}));
}

} // namespace
} // namespace tessaly::commands
