// The yardstick of the application benchmark: a bare GTK 4 window of the
// main window's size, on the same toolkit and renderer, that ends when it is
// closed. Its one button starts what the application's window shows while a
// sign-in runs, so that its UI thread is measured repainting comparable
// content: a spinner and a line of text that changes every 100 ms.
#include <gtk/gtk.h>

namespace {

struct Repaint {
  GtkWidget* spinner;
  GtkWidget* label;
  int step;
};

gboolean next_text(gpointer data) {
  auto* repaint = static_cast<Repaint*>(data);
  static const char* const texts[] = {"Opening your browser…", "Waiting for the browser sign-in…",
                                      "Checking your account…", "Joining the Linux waitlist…",
                                      "You’re on the Linux waitlist"};
  gtk_label_set_text(GTK_LABEL(repaint->label), texts[repaint->step++ % 5]);
  return G_SOURCE_CONTINUE;
}

void start_repainting(GtkButton* button, gpointer data) {
  auto* repaint = static_cast<Repaint*>(data);
  gtk_widget_set_sensitive(GTK_WIDGET(button), FALSE);
  gtk_spinner_start(GTK_SPINNER(repaint->spinner));
  g_timeout_add(100, next_text, repaint);
}

}  // namespace

int main() {
  gtk_init();
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "Bare GTK window");
  gtk_window_set_default_size(GTK_WINDOW(window), 720, 460);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  Repaint repaint{gtk_spinner_new(), gtk_label_new("Bare GTK window"), 0};
  GtkWidget* button = gtk_button_new_with_label("Start repainting");
  g_signal_connect(button, "clicked", G_CALLBACK(start_repainting), &repaint);
  gtk_box_append(GTK_BOX(box), repaint.spinner);
  gtk_box_append(GTK_BOX(box), repaint.label);
  gtk_box_append(GTK_BOX(box), button);
  gtk_window_set_child(GTK_WINDOW(window), box);
  bool closed = false;
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer done) { *static_cast<bool*>(done) = true; }),
                   &closed);
  gtk_window_present(GTK_WINDOW(window));
  while (!closed) g_main_context_iteration(nullptr, TRUE);
  return 0;
}
