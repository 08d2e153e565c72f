// Sharing a meeting from its page in the whole desktop application under Xvfb: the share dialog
// publishes the written notes to a loopback cloud, shows and copies the link, copies the notes
// as formatted text, and revokes the link; the clipboard is read back as GTK offers it to other
// programs, and the note's share row is read from the application's own store.
#include "src/app/app_host.h"
#include "src/cloud/api/api.h"
#include "src/cloud/auth/auth_state.h"
#include "src/common/paths.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/notes_store.h"
#include "src/store/notes/save_outputs.h"
#include "src/store/notes/schema.h"
#include "tests/shell/display/whole_app.h"
#include "tests/support/display_helpers.h"
#include "tests/support/http_server.h"
#include "tests/support/identity_double.h"
#include "tests/support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>

namespace tessaly {
namespace {

using namespace display_test;

// The text GTK hands another program that asks the clipboard for `target`.
std::string clipboard_as(const char *target) {
  // The wait for the contents runs the GTK main loop, so the application's own events can be
  // handled before this returns.
  GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Stays empty when the clipboard does not offer `target`, so a missing format fails the caller's
  // comparison.
  std::string out;
  if (GtkSelectionData *data =
          gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target, FALSE))) {
    gint length = 0;
    const guchar *bytes = gtk_selection_data_get_data_with_length(data, &length);
    // GTK reports a failed conversion with a negative length, which would turn into a huge size in
    // assign.
    if (bytes != nullptr && length > 0) out.assign(reinterpret_cast<const char *>(bytes), length);
    gtk_selection_data_free(data);
  }
  return out;
}

testing::ScriptedReply answer(int status, std::string body) {
  testing::ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

std::string dialog_says(std::string_view text) {
  // Dumping the text as JSON quotes and escapes it into a JavaScript string literal. With no
  // dialog open the expression is undefined, so a wait on it goes on.
  return fmt::format("document.querySelector('.dialog [role=status]')?.textContent.startsWith({})",
                     nlohmann::json(text).dump());
}

TEST(WholeApp, TheShareDialogPublishesCopiesAndRevokesTheLink) {
  testing::TempDir home;
  testing::ScopedDataFolders folders(home.path());
  auto local = local_data_dir();
  ASSERT_TRUE(local);
  std::filesystem::create_directories(*local);
  std::int64_t note = 0;
  {
    // The block closes the test's own handle on the file before the application opens it.
    auto db = store::open_notes_db((*local / "notes.db").string());
    ASSERT_TRUE(db) << db.error().message;
    auto id = store::insert_note(*db, "Quarterly planning", 1765963800);
    ASSERT_TRUE(id);
    note = *id;
    ASSERT_TRUE(store::update_note_status(*db, note, "ready"));
    store::NoteOutput output;
    output.title = "Quarterly planning";
    // The sentence followed through the test: it must appear in the dialog's text area and in the
    // notes posted to the cloud.
    output.summary = {"Budget first."};
    ASSERT_TRUE(store::save_note_output(*db, note, output, "test", 1765967400));
  }

  // Declared before the host and the application, so it is destroyed after them and outlives
  // whatever still talks to it.
  testing::TestHttpServer cloud;
  // The id holds a space on purpose: revoking has to encode it in the request's path.
  cloud.reply("POST", "/v1/shares",
              answer(201, R"({"id":"sh 1","url":"https://share.example/q"})"));
  cloud.reply("GET", "/v1/shares", answer(200, R"({"shares":[{"id":"sh 1","views":2}]})"));
  cloud.reply("DELETE", "/v1/shares/sh 1", answer(204, ""));

  auto host = std::make_shared<app::AppHost>();
  auto built = start_app(host);
  if (!built) GTEST_SKIP() << built.error().message;
  RunningApp &app = *built;

  // Signed in, against the loopback cloud; the Cloud switch stays off, as sharing ignores it.
  auto api = host->states().try_state<cloud::api::Api>();
  auto auth = host->states().try_state<cloud::auth::AuthState>();
  ASSERT_TRUE(api && auth);
  api->base_address = cloud.base_url();
  api->access_token = [] { return Result<std::string, cloud::api::TokenUnavailable>("token-1"); };
  {
    // The lock guards the session and is let go at the end of the block, before the waits below
    // let the application run.
    std::unique_lock lock(auth->session_lock);
    auth->session = cloud::auth::AuthTokens{
        testing::IdentityDouble::id_token({{"sub", "u-1"},
                                           {"email", "dana@example.com"},
                                           {"name", "Dana Reyes"},
                                           {"identities", nlohmann::json::array({"google"})}}),
        "access", "refresh", std::time(nullptr) + 3600};
  }

  // The notes file is swapped in behind a stand-in: the page is asked again until it shows it.
  const std::string page = "#/meeting/" + std::to_string(note);
  // Each try takes one step. With the hash elsewhere it goes to the meeting; if the page then says
  // the meeting is missing, it moves to the to-dos, so that the following try comes back and reads
  // the store afresh. The wait ends only on an enabled Share button. Doubled braces are fmt's
  // escape for single ones.
  ASSERT_TRUE(wait_for_page(*app, "main",
                            fmt::format(R"((() => {{
      if (location.hash !== '{0}') {{ location.hash = '{0}'; return false; }}
      if (document.body.innerText.includes('This meeting no longer exists.')) {{
        location.hash = '#/todos';
        return false;
      }}
      const share = [...document.querySelectorAll('main button')].find((b) => b.textContent === 'Share');
      return share !== undefined && !share.disabled; }})())",
                                        page)));
  ASSERT_TRUE(wait_for_page(*app, "main", click_button("main", "Share")));
  // The name comes from the identity token's claim. Waiting for both fields keeps the link from
  // being created out of a half-filled form.
  ASSERT_TRUE(wait_for_page(*app, "main",
                            "document.querySelector('.dialog textarea')?.value.includes('Budget "
                            "first.') && document.querySelector('.dialog input')?.value === 'Dana "
                            "Reyes'"));

  ASSERT_TRUE(wait_for_page(*app, "main", click_button(".dialog", "Create link")));
  // The status line marks the end of publishing and copying; the request and the clipboard are
  // read only after it.
  ASSERT_TRUE(wait_for_page(*app, "main", dialog_says("Link copied")));
  // Read before the dialog closes, because closing it sends a GET to this same path, which would
  // add to the count.
  const auto posted = cloud.requests_to("/v1/shares");
  ASSERT_EQ(posted.size(), 1u);
  const auto draft = nlohmann::json::parse(posted[0].body);
  EXPECT_EQ(draft["title"], "Quarterly planning");
  EXPECT_EQ(draft["name"], "Dana Reyes");
  EXPECT_NE(draft["notes"].get<std::string>().find("Budget first."), std::string::npos);
  EXPECT_EQ(clipboard_as("UTF8_STRING"), "https://share.example/q");
  auto notes = host->states().try_state<store::NotesStore>();
  // The store is locked for the one query only, so the application can use it between calls. The
  // result wraps an optional: a failed query and an absent row both give an empty string.
  auto row = [&] {
    auto locked = notes->lock();
    auto url =
        locked->query_optional<std::string>("SELECT url FROM note_shares WHERE note_id = ?1", note);
    return url && *url ? **url : std::string();
  };
  EXPECT_EQ(row(), "https://share.example/q");
  EXPECT_TRUE(wait_for_page(*app, "main",
                            "document.querySelector('.dialog input[readonly]')?.value === "
                            "'https://share.example/q'"));

  ASSERT_TRUE(wait_for_page(*app, "main", click_button(".dialog", "Copy as rich text")));
  // A different message from the earlier "Link copied", so the old status cannot satisfy this
  // wait.
  ASSERT_TRUE(wait_for_page(*app, "main", dialog_says("Notes copied")));
  // One copy offers two formats: HTML with the title as a heading, and plain text that starts with
  // the bare title.
  EXPECT_NE(clipboard_as("text/html").find("<h1>Quarterly planning</h1>"), std::string::npos);
  EXPECT_TRUE(clipboard_as("UTF8_STRING").starts_with("Quarterly planning\n"));

  // Closed, the page asks for the share's state and shows its views.
  ASSERT_TRUE(wait_for_page(*app, "main", click_button(".dialog", "Close")));
  // The count is the `views` of 2 in the scripted GET reply, whose id matches the created share.
  ASSERT_TRUE(wait_for_page(*app, "main",
                            "document.querySelector('.badge.shared')?.textContent === 'Shared · 2 "
                            "views'"));

  ASSERT_TRUE(wait_for_page(*app, "main", click_button("main", "Share")));
  ASSERT_TRUE(wait_for_page(*app, "main", "document.querySelector('.dialog') !== null"));
  ASSERT_TRUE(wait_for_page(*app, "main", click_button(".dialog", "Revoke")));
  ASSERT_TRUE(wait_for_page(*app, "main", "document.querySelector('[aria-label=\"Revoke?\"]')"));
  // Both the share dialog and its question have a button labelled Revoke; the selector picks the
  // one in the question.
  ASSERT_TRUE(wait_for_page(*app, "main", click_button("[aria-label=\"Revoke?\"]", "Revoke")));
  ASSERT_TRUE(wait_for_page(*app, "main", dialog_says("Link revoked")));
  const auto sent = cloud.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().method, "DELETE");
  // `target` keeps the path as sent, with the space as %20, while the scripted route is named with
  // the plain space.
  EXPECT_EQ(sent.back().target, "/v1/shares/sh%201");
  // Revoking clears the link from the local store too, not only from the cloud.
  EXPECT_EQ(row(), "");
}

} // namespace
} // namespace tessaly
