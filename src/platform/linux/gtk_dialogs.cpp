// The quit question and its like as GTK message dialogs, and the open-file dialog as a GTK file
// chooser, shown without a nested main loop: the dialog's response answers the waiting thread,
// and freeing the handler (the dialog destroyed unanswered) closes the channel, so a waiter
// never outlasts its dialog. The open dialogs are listed, so the application's end can close
// them.
#include "src/platform/linux/gtk_dialogs.h"

#include "src/common/channel.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace tessaly::platform::linux_backend {
namespace {

// The dialogs on screen; on the loop thread only.
struct OpenDialogs {
  std::vector<GtkWidget *> dialogs;
};

template <class T> struct PendingOf {
  Sender<T> answer;
  std::shared_ptr<OpenDialogs> open;
  GtkWidget *dialog = nullptr;
};

using Chosen = std::optional<std::vector<std::string>>;

void on_response(GtkDialog *dialog, gint response, gpointer data) {
  (void)static_cast<PendingOf<bool> *>(data)->answer.send(response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Only local files have a path; any other chosen entry is left out.
void on_files_response(GtkDialog *dialog, gint response, gpointer data) {
  Chosen chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList *files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList *item = files; item != nullptr; item = item->next) {
      if (char *path = g_file_get_path(G_FILE(item->data))) {
        chosen->emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  (void)static_cast<PendingOf<Chosen> *>(data)->answer.send(std::move(chosen));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The handler goes with its dialog, answered or not.
template <class T> void free_pending(gpointer data, GClosure *) {
  auto *pending = static_cast<PendingOf<T> *>(data);
  std::erase(pending->open->dialogs, pending->dialog);
  delete pending;
}

// Lists the dialog, answers the waiting thread from its response, and shows it.
template <class T>
void present(const std::shared_ptr<OpenDialogs> &open, GtkWidget *dialog, GCallback on_answer,
             Sender<T> answer) {
  open->dialogs.push_back(dialog);
  g_signal_connect_data(dialog, "response", on_answer,
                        new PendingOf<T>{std::move(answer), open, dialog}, free_pending<T>,
                        GConnectFlags{});
  gtk_window_present(GTK_WINDOW(dialog));
}

// Waits for the dialog's answer until it comes, the dialog goes or `stop` is asked for.
template <class T> Result<T> wait_answer(Receiver<T> &rx, std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (std::optional<T> answer = rx.recv_for(std::chrono::milliseconds(100)))
      return std::move(*answer);
    if (rx.closed()) break;
  }
  return fail("dialog: the question was never answered");
}

class GtkDialogs final : public Dialogs {
public:
  explicit GtkDialogs(PostToLoop post) : post_(std::move(post)) {}

  Result<bool> ask(const Question &q, std::stop_token stop) override {
    auto [tx, rx] = make_channel<bool>();
    post_([q, tx = std::move(tx), open = open_]() mutable {
      GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                 GTK_BUTTONS_NONE, "%s", q.text.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), q.title.c_str());
      gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
      gtk_dialog_add_button(GTK_DIALOG(dialog), q.decline.c_str(), GTK_RESPONSE_REJECT);
      gtk_dialog_add_button(GTK_DIALOG(dialog), q.accept.c_str(), GTK_RESPONSE_ACCEPT);
      // Closing the box counts as the declining answer, as does any response but accept.
      present(open, dialog, G_CALLBACK(on_response), std::move(tx));
    });
    return wait_answer(rx, stop);
  }

  Result<Chosen> open_files(const OpenFiles &request, std::stop_token stop) override {
    auto [tx, rx] = make_channel<Chosen>();
    post_([request, tx = std::move(tx), open = open_]() mutable {
      GtkWidget *dialog =
          gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), request.several);
      gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
      for (const FileFilter &wanted : request.filters) {
        GtkFileFilter *filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        // Extensions match in any letter case, as the desktop's own dialogs do.
        for (const std::string &extension : wanted.extensions) {
          std::string pattern = "*.";
          for (char c : extension)
            pattern += g_ascii_isalpha(c)
                           ? std::string{'[', g_ascii_tolower(c), g_ascii_toupper(c), ']'}
                           : std::string(1, c);
          gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
      }
      gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
      present(open, dialog, G_CALLBACK(on_files_response), std::move(tx));
    });
    return wait_answer(rx, stop);
  }

  void close_open() override {
    // Each destroy takes its dialog off the list.
    for (GtkWidget *dialog : std::vector<GtkWidget *>(open_->dialogs))
      gtk_widget_destroy(dialog);
  }

private:
  PostToLoop post_;
  std::shared_ptr<OpenDialogs> open_ = std::make_shared<OpenDialogs>();
};

} // namespace

std::unique_ptr<Dialogs> make_gtk_dialogs(PostToLoop post) {
  return std::make_unique<GtkDialogs>(std::move(post));
}

} // namespace tessaly::platform::linux_backend
