// The program's entry.
#include <gtk/gtk.h>

#include <iostream>

#include "ExeMod.h"
#include "PosixSystem.h"

int main(int argc, char** argv) {
  platform::SetCommandLine(argc, argv);
  gtk_init(&argc, &argv);
  try {
    StartUp();
  } catch (const std::exception& error) {
    std::cerr << "veilmark: " << error.what() << '\n';
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Veilmark");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  if (platform::CurrentSystem().QuitRequested()) return 0;
  gtk_main();
  return 0;
}
