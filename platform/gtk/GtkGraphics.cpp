// System colours from the GTK theme's named colours, with the classic desktop values where the
// theme names none.
#include <gtk/gtk.h>

#include "platform/Graphics.h"

namespace platform {
namespace {

TColor FromRgba(const GdkRGBA& rgba) {
  const auto channel = [](double value) { return static_cast<TColor>(value * 255.0 + 0.5) & 0xFF; };
  return channel(rgba.red) | channel(rgba.green) << 8 | channel(rgba.blue) << 16;
}

TColor ThemeColor(const char* name, TColor fallback) {
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkRGBA rgba;
  const bool found =
      gtk_style_context_lookup_color(gtk_widget_get_style_context(probe), name, &rgba) != FALSE;
  gtk_widget_destroy(probe);
  return found ? FromRgba(rgba) : fallback;
}

}  // namespace

TColor ColorToRGB(TColor color) {
  if ((color & clSystemColor) != clSystemColor) return color & 0xFFFFFF;
  switch (color) {
    case clWindowText: return ThemeColor("theme_text_color", 0x000000);
    case clInactiveCaption: return ThemeColor("theme_unfocused_bg_color", 0xDBCDBF);
    default: return 0;
  }
}

}  // namespace platform
