// The quit question and its like as GTK message dialogs, shown without a nested main loop: the
// dialog's response answers the waiting thread, and freeing the handler (the dialog destroyed
// unanswered) closes the channel, so a waiter never outlasts its dialog. The open dialogs are
// listed, so the application's end can close them.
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

struct Pending {
  Sender<bool> answer;
  std::shared_ptr<OpenDialogs> open;
  GtkWidget *dialog = nullptr;
};

void on_response(GtkDialog *dialog, gint response, gpointer data) {
  (void)static_cast<Pending *>(data)->answer.send(response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The handler goes with its dialog, answered or not.
void free_pending(gpointer data, GClosure *) {
  auto *pending = static_cast<Pending *>(data);
  std::erase(pending->open->dialogs, pending->dialog);
  delete pending;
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
      open->dialogs.push_back(dialog);
      g_signal_connect_data(dialog, "response", G_CALLBACK(on_response),
                            new Pending{std::move(tx), open, dialog}, free_pending,
                            GConnectFlags{});
      gtk_window_present(GTK_WINDOW(dialog));
    });
    while (!stop.stop_requested()) {
      if (std::optional<bool> answer = rx.recv_for(std::chrono::milliseconds(100))) return *answer;
      if (rx.closed()) break;
    }
    return fail("dialog: the question was never answered");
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
