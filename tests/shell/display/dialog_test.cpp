// The quit question as a GTK message dialog under Xvfb: asked from another thread, shown on the
// shell's loop with its title, text and two buttons, answered by the accepting button; closing
// it counts as the other answer, and a dialog destroyed unanswered ends the wait, as does the
// application's end, which takes the open dialog away. The open-file dialog as a GTK file
// chooser: several files allowed under the one filter, the chosen path answered, a cancel as
// nothing.
#include "src/app/startup.h"
#include "src/platform/linux/gtk_dialogs.h"
#include "tests/support/display_helpers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <thread>

namespace tessaly {
namespace {

using namespace display_test;

GtkWidget *dialog_titled(std::string_view title) {
  return visible_toplevel([&](GtkWindow *window) {
    const char *t = gtk_window_get_title(window);
    return t && title == t && GTK_IS_MESSAGE_DIALOG(window);
  });
}

std::string button_label(GtkWidget *dialog, gint response) {
  GtkWidget *button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  return button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

TEST(QuitDialog, AsksInAGtkMessageDialogOnTheLoop) {
  auto built = build_shell(app::make_shell_builder({}));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  auto dialogs = platform::linux_backend::make_gtk_dialogs(
      [&app](UniqueFunction<void()> task) { app.post(std::move(task)); });
  const platform::Question question{
      .title = "Quit Tessaly?",
      .text = "A recording is still running. Stop it and save the notes, or keep recording?",
      .accept = "Stop and save",
      .decline = "Keep recording"};

  struct Case {
    gint response; // what the user does; 0: the dialog is destroyed unanswered; 1: the end
    std::optional<bool> answer;
  } cases[] = {{GTK_RESPONSE_ACCEPT, true},
               {GTK_RESPONSE_REJECT, false},
               {GTK_RESPONSE_DELETE_EVENT, false},
               {0, std::nullopt},
               {1, std::nullopt}};
  for (const Case &c : cases) {
    std::optional<Result<bool>> answer;
    std::thread asker([&] { answer = dialogs->ask(question); });
    GtkWidget *dialog = nullptr;
    ASSERT_TRUE(app.pump_until([&] { return (dialog = dialog_titled(question.title)); }, kWait));
    char *text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_EQ(std::string(text ? text : ""), question.text);
    g_free(text);
    EXPECT_EQ(button_label(dialog, GTK_RESPONSE_ACCEPT), "Stop and save");
    EXPECT_EQ(button_label(dialog, GTK_RESPONSE_REJECT), "Keep recording");
    if (c.response == 1)
      dialogs->close_open();
    else if (c.response != 0)
      gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    else
      gtk_widget_destroy(dialog);
    app.pump_until([&] { return answer.has_value(); }, kWait);
    asker.join();
    ASSERT_TRUE(answer.has_value());
    if (c.answer) {
      ASSERT_TRUE(*answer) << answer->error().message;
      EXPECT_EQ(**answer, *c.answer);
    } else {
      EXPECT_FALSE(*answer);
    }
    EXPECT_EQ(dialog_titled(question.title), nullptr);
  }
}

TEST(OpenFilesDialog, AGtkFileChooserAllowingSeveralAnswersTheChosenFile) {
  auto built = build_shell(app::make_shell_builder({}));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  auto dialogs = platform::linux_backend::make_gtk_dialogs(
      [&app](UniqueFunction<void()> task) { app.post(std::move(task)); });
  testing::TempDir dir;
  const std::string a = (dir / "Plan.PDF").string(); // the filter takes any letter case
  std::ofstream(a) << "%PDF";
  const platform::OpenFiles request{.filters = {{.name = "Documents", .extensions = {"pdf", "md"}}},
                                    .several = true};

  for (const bool accept : {true, false}) {
    std::optional<Result<std::optional<std::vector<std::string>>>> answer;
    std::thread asker([&] { answer = dialogs->open_files(request); });
    GtkWidget *dialog = nullptr;
    ASSERT_TRUE(app.pump_until([&] { return (dialog = file_chooser()); }, kWait));
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
    GSList *filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    ASSERT_EQ(g_slist_length(filters), 1u);
    EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Documents");
    g_slist_free(filters);
    if (accept) {
      // The chooser reads the folder on the loop and selects the file once it has. (A script
      // can choose one file at a time; several are the user's, as select-multiple allows.)
      gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), a.c_str());
      EXPECT_TRUE(app.pump_until([&] { return chosen_count(dialog) == 1; }, kWait));
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    } else {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    }
    app.pump_until([&] { return answer.has_value(); }, kWait);
    asker.join();
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(*answer) << (*answer).error().message;
    if (accept) {
      ASSERT_TRUE(**answer);
      const std::vector<std::string> &paths = ***answer;
      EXPECT_EQ(paths, std::vector<std::string>{a});
    } else {
      EXPECT_FALSE(**answer);
    }
    EXPECT_EQ(file_chooser(), nullptr);
  }
}

} // namespace
} // namespace tessaly
