// The program's entry: GTK first, then the start-up step, then the application title and the
// main window, then the main loop until the window closes.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <iostream>
#include <string>
#include <string_view>

#include "Main Application/ExeMod.h"
#include "Main Application/Main.h"
#include "Main Application/Skin.h"
#include "generated/veilmark_icon_128.h"  // from data/veilmark-128.png
#include "generated/veilmark_icon_32.h"
#include "generated/Version.h"
#include "lockcore/AtomicFile.h"
#include "platform/PosixSystem.h"

namespace {

void ApplySkin() {
  GtkCssProvider* skin = gtk_css_provider_new();
  gtk_css_provider_load_from_data(skin, kSkinCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(skin),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(skin);
}

GdkPixbuf* LoadIcon(const unsigned char* png, std::size_t size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, png, size, nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
  if (icon) g_object_ref(icon);
  g_object_unref(loader);
  return icon;
}

void SetApplicationIcon() {
  GList* icons = nullptr;
  const std::pair<const unsigned char*, std::size_t> pngs[] = {
      {veilmark_icon_32, veilmark_icon_32_size}, {veilmark_icon_128, veilmark_icon_128_size}};
  for (const auto& [png, size] : pngs) {
    if (GdkPixbuf* icon = LoadIcon(png, size)) icons = g_list_append(icons, icon);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

// Ending by signal goes through the main loop, so the window still cleans up after itself: the
// half-written files of a folder job go at once, and the job is cancelled as the window closes.
gboolean on_terminate_signal(gpointer) {
  lockcore::RemoveLiveTemporaryFiles();
  // A modal dialog (a file chooser, the readers of a key ring, a prompt) runs a loop of its own
  // inside the main one: it is answered as if closed, or the main loop would end only after it.
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window; window = window->next)
    if (GTK_IS_DIALOG(window->data)) gtk_dialog_response(GTK_DIALOG(window->data), GTK_RESPONSE_DELETE_EVENT);
  g_list_free(windows);
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

// The page named on the command line (`veilmark page.html`, as the desktop opens a page with
// Veilmark), if any: the first argument, unless it is the start-up step's own.
std::string PageArgument(int argc, char** argv) {
  if (argc < 2) return {};
  std::string first = argv[1];
  if (first == "--" && argc > 2) return argv[2];
  if (first == "deltemp" || first.empty() || first[0] == '-') return {};
  if (first.rfind("file://", 0) == 0) {  // a desktop that passes an address for %f
    gchar* path = g_filename_from_uri(first.c_str(), nullptr, nullptr);
    first = path ? path : "";
    g_free(path);
    if (first.empty()) return {};
  }
  // Made absolute now: the start-up step changes the working folder.
  gchar* absolute = g_canonicalize_filename(first.c_str(), nullptr);
  first = absolute;
  g_free(absolute);
  return first;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before GTK and the start-up step: it needs no display and moves no file.
  for (int k = 1; k < argc; ++k) {
    if (std::string_view(argv[k]) == "--version") {
      std::cout << "veilmark " << veilmark::kVersionText << '\n';
      return 0;
    }
  }
  platform::SetCommandLine(argc, argv);
  gtk_init(&argc, &argv);
  ApplySkin();
  const std::string pageToChoose = PageArgument(argc, argv);
  try {
    StartUp();
  } catch (const std::exception& error) {
    std::cerr << "veilmark: " << error.what() << '\n';
    return 1;
  }

  g_set_application_name("Veilmark");
  SetApplicationIcon();
  g_unix_signal_add(SIGTERM, on_terminate_signal, nullptr);
  g_unix_signal_add(SIGINT, on_terminate_signal, nullptr);
  g_unix_signal_add(SIGHUP, on_terminate_signal, nullptr);
  {
    TMainForm MainForm(WindowSettingsFile(), pageToChoose);
    MainForm.Show();
    // The start-up step may have asked for the end: the loop then ends at its first turn.
    if (platform::CurrentSystem().QuitRequested())
      g_idle_add([](gpointer) { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    gtk_main();
  }
  return 0;
}
