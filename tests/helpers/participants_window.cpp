// Three GTK windows that look, to the accessibility service, like meeting clients in a call: a
// "Weekly Sync | Microsoft Teams" window with the call's bar and a participant list, a "Zoom
// Meeting" window whose video tiles carry "Video render ..." descriptions, and a browser window
// "Meet - abc-defg-hij - Google Chrome" holding a Meet page (a web document whose address is
// Google Meet's) beside a page of another site. It prints "ready" once the windows are shown.
// A line "speaker NAME" on its standard input makes NAME the one who speaks in every window
// (a name no window lists: nobody speaks) and it answers "ok" once the texts are changed.
// "--record" makes it a client in the call as well: it records from the default microphone of
// the sound server, as the meeting program it stands for would, from before "ready" to its end.
#include "tests/helpers/meeting_microphone.h"
#include "tests/helpers/stdin_lines.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- a web page: a box whose accessible is a web document with an address ----

struct PageAccessible {
  GtkContainerAccessible parent;
};
struct PageAccessibleClass {
  GtkContainerAccessibleClass parent_class;
};

const gchar *page_attribute(AtkDocument *document, const gchar *name) {
  if (std::strcmp(name, "DocURL") != 0) return nullptr;
  GtkWidget *widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(document));
  return widget ? static_cast<const gchar *>(g_object_get_data(G_OBJECT(widget), "address"))
                : nullptr;
}

void page_document_init(AtkDocumentIface *iface) {
  iface->get_document_attribute_value = page_attribute;
}

G_DEFINE_TYPE_WITH_CODE(PageAccessible, page_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_DOCUMENT, page_document_init))

void page_accessible_initialize(AtkObject *object, gpointer data) {
  ATK_OBJECT_CLASS(page_accessible_parent_class)->initialize(object, data);
  atk_object_set_role(object, ATK_ROLE_DOCUMENT_WEB);
}

void page_accessible_class_init(PageAccessibleClass *klass) {
  ATK_OBJECT_CLASS(klass)->initialize = page_accessible_initialize;
}

void page_accessible_init(PageAccessible *) {}

struct Page {
  GtkBox parent;
};
struct PageClass {
  GtkBoxClass parent_class;
};

G_DEFINE_TYPE(Page, page, GTK_TYPE_BOX)

void page_class_init(PageClass *klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), page_accessible_get_type());
}

void page_init(Page *) {}

GtkWidget *web_page(const char *address) {
  GtkWidget *page =
      GTK_WIDGET(g_object_new(page_get_type(), "orientation", GTK_ORIENTATION_VERTICAL, nullptr));
  g_object_set_data_full(G_OBJECT(page), "address", g_strdup(address), g_free);
  return page;
}

// ---- the call ----

std::string speaker = "";
std::vector<std::pair<GtkWidget *, std::string>> teams_entries; // button, person
std::vector<std::pair<GtkWidget *, std::string>> zoom_tiles;    // tile, person and statuses
GtkWidget *meet_speaking = nullptr;
const std::vector<std::string> meet_people = {"Ann Lee", "Bo Chen"};

void describe(GtkWidget *widget, const std::string &text) {
  atk_object_set_description(gtk_widget_get_accessible(widget), text.c_str());
}

void show_speaker() {
  for (auto &[button, person] : teams_entries)
    gtk_button_set_label(
        GTK_BUTTON(button),
        (person + (person == speaker ? ", speaking, unmuted" : ", muted")).c_str());
  for (auto &[tile, person] : zoom_tiles) {
    const std::string name = person.substr(0, person.find(','));
    describe(tile, "Video render " + person + (name == speaker ? ", speaking" : ", audio muted"));
  }
  bool in_meet = false;
  for (const auto &person : meet_people)
    in_meet = in_meet || person == speaker;
  describe(meet_speaking, in_meet ? speaker + " is speaking" : "");
}

GtkWidget *window_titled(const char *title, GtkWidget **box) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 240);
  *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_add(GTK_CONTAINER(window), *box);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

GtkWidget *add_button(GtkWidget *box, const char *label) {
  GtkWidget *button = gtk_button_new_with_label(label);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  return button;
}

GtkWidget *teams_window() {
  GtkWidget *box = nullptr;
  GtkWidget *window = window_titled("Weekly Sync | Microsoft Teams", &box);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Meeting controls"), FALSE, FALSE, 0);
  GtkWidget *mic = gtk_toggle_button_new_with_label("Mic");
  gtk_box_pack_start(GTK_BOX(box), mic, FALSE, FALSE, 0);
  gtk_widget_set_sensitive(add_button(box, "Share"), FALSE);
  add_button(box, "Hang up");
  GtkWidget *list = gtk_list_box_new();
  gtk_box_pack_start(GTK_BOX(box), list, TRUE, TRUE, 0);
  for (const char *person : {"Ann Lee", "Sam (You)"}) {
    GtkWidget *entry = gtk_button_new_with_label(person);
    gtk_list_box_insert(GTK_LIST_BOX(list), entry, -1);
    teams_entries.emplace_back(entry, person);
  }
  return window;
}

GtkWidget *zoom_window() {
  GtkWidget *box = nullptr;
  GtkWidget *window = window_titled("Zoom Meeting", &box);
  GtkWidget *gallery = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(box), gallery, TRUE, TRUE, 0);
  for (const char *person :
       {"Ann Lee, host", "Bo Chen", "Zo\u00EB Ng, video off", "Sam Park (me)"}) {
    GtkWidget *tile =
        gtk_label_new(std::string(person).substr(0, std::strcspn(person, ",")).c_str());
    gtk_box_pack_start(GTK_BOX(gallery), tile, TRUE, TRUE, 0);
    zoom_tiles.emplace_back(tile, person);
  }
  add_button(box, "Mute");
  add_button(box, "Leave");
  return window;
}

GtkWidget *browser_window() {
  GtkWidget *box = nullptr;
  GtkWidget *window = window_titled("Meet - abc-defg-hij - Google Chrome", &box);
  add_button(box, "Reload");
  GtkWidget *other = web_page("https://calendar.example.com/today");
  gtk_box_pack_start(GTK_BOX(box), other, FALSE, FALSE, 0);
  add_button(other, "More options for Eve Stone");
  GtkWidget *meet = web_page("https://meet.google.com/abc-defg-hij");
  gtk_box_pack_start(GTK_BOX(box), meet, TRUE, TRUE, 0);
  for (const auto &person : meet_people)
    add_button(meet, ("More options for " + person).c_str());
  add_button(meet, "More options for Sam Park (You)");
  meet_speaking = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(meet), meet_speaking, FALSE, FALSE, 0);
  add_button(meet, "Leave call");
  return window;
}

bool on_line(const std::string &line) {
  if (line.starts_with("speaker ")) {
    speaker = line.substr(8);
    show_speaker();
    std::printf("ok\n");
    std::fflush(stdout);
  }
  return true;
}

int shown = 0;

gboolean on_mapped(GtkWidget *, GdkEvent *, gpointer) {
  if (++shown == 3) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
  return FALSE;
}

// Reads the microphone for the rest of the process's life; a failed read ends the reading only.
bool start_recording(const char *program) {
  int error = 0;
  pa_simple *recording = tessaly::helpers::open_meeting_microphone(program, error);
  if (recording == nullptr) {
    std::fprintf(stderr, "participants window: %s\n", pa_strerror(error));
    return false;
  }
  std::thread([recording] {
    char block[640];
    int error = 0;
    while (pa_simple_read(recording, block, sizeof block, &error) >= 0) {
    }
  }).detach();
  return true;
}

} // namespace

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc > 1 && std::strcmp(argv[1], "--record") == 0 && !start_recording(argv[0])) return 1;
  const GtkWidget *windows[] = {teams_window(), zoom_window(), browser_window()};
  speaker = "Sam (You)";
  show_speaker();
  // The Zoom tiles start with Ann speaking, as a call joined while she talks.
  describe(zoom_tiles[0].first, "Video render Ann Lee, host, speaking");
  for (const GtkWidget *window : windows) {
    GtkWidget *w = const_cast<GtkWidget *>(window);
    g_signal_connect(w, "map-event", G_CALLBACK(on_mapped), nullptr);
    gtk_widget_show_all(w);
  }
  tessaly::helpers::read_stdin_lines(on_line);
  gtk_main();
  return 0;
}
