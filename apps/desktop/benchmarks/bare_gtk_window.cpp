// The yardstick of the application benchmark: a bare GTK 4 window of the
// main window's size, on the same toolkit and renderer, that ends when it is
// closed.
#include <gtk/gtk.h>

int main() {
  gtk_init();
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "Bare GTK window");
  gtk_window_set_default_size(GTK_WINDOW(window), 720, 460);
  gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("Bare GTK window"));
  bool closed = false;
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer done) { *static_cast<bool*>(done) = true; }),
                   &closed);
  gtk_window_present(GTK_WINDOW(window));
  while (!closed) g_main_context_iteration(nullptr, TRUE);
  return 0;
}
