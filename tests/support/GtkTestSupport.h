// Helpers for tests that host real GTK and WebKitGTK windows in their own process, under Xvfb.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "tests/support/Desktop.h"
#include "tests/support/Wait.h"

// Evaluates script in the view's page and returns its value as JSON (nullopt on an exception).
inline std::optional<std::string> EvalJs(WebKitWebView* view, const std::string& script) {
  struct State {
    bool done = false;
    std::optional<std::string> json;
  } state;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          gchar* json = jsc_value_to_json(value, 0);
          s->json = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        } else {
          g_error_free(error);
        }
        s->done = true;
      },
      &state);
  WaitUntil([&] { return state.done; });
  return state.json;
}

// The window's position on the screen, for clicks at window-relative places.
inline std::pair<int, int> WindowOrigin(GtkWidget* widget) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  return {x, y};
}

// Whether any popup window (menus live in one) is showing.
inline bool AnyPopupShowing() {
  GList* windows = gtk_window_list_toplevels();
  bool showing = false;
  for (GList* item = windows; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP && gtk_widget_get_visible(GTK_WIDGET(window)) &&
        gtk_widget_get_mapped(GTK_WIDGET(window)))
      showing = true;
  }
  g_list_free(windows);
  return showing;
}

// A small window of the test's own that offers addresses for dragging, as a file manager
// offers files and a browser offers links (text/uri-list, and the same as plain text).
class DragSource {
 public:
  explicit DragSource(std::string uris) : uris_(std::move(uris)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Drag source");
    gtk_window_set_default_size(GTK_WINDOW(window_), 120, 80);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(window_), box);
    const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                      {const_cast<gchar*>("text/plain"), 0, 1}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 2, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), this);
    gtk_widget_show_all(window_);
    WaitUntil([&] { return gtk_widget_get_mapped(window_); });
  }
  ~DragSource() { gtk_widget_destroy(window_); }
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;

  // Drags from this window to a place on the screen and lets go there, with the mouse as a
  // person moves it: in steps, so that both ends see the motion, and resting a moment over the
  // target before letting go (the pauses are the gesture, not waits for the program).
  bool DragTo(int screenX, int screenY) {
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    WaitUntil([&] { return WindowOrigin(window_) == std::pair{0, 0}; }, 2s);
    auto [x, y] = WindowOrigin(window_);
    std::string command = "xdotool mousemove " + std::to_string(x + 40) + " " + std::to_string(y + 30) +
                          " mousedown 1";
    for (int step = 1; step <= 10; ++step)
      command += " sleep 0.05 mousemove " + std::to_string(x + 40 + (screenX - x - 40) * step / 10) + " " +
                 std::to_string(y + 30 + (screenY - y - 30) * step / 10);
    command += " sleep 0.3 mousemove " + std::to_string(screenX + 2) + " " + std::to_string(screenY + 2) +
               " sleep 0.3 mouseup 1";
    return RunX(command) == 0;
  }

 private:
  static void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint,
                               gpointer self) {
    const std::string& uris = static_cast<DragSource*>(self)->uris_;
    if (info == 0) {
      gchar* list[] = {const_cast<gchar*>(uris.c_str()), nullptr};
      gtk_selection_data_set_uris(data, list);
    } else {
      gtk_selection_data_set_text(data, uris.c_str(), -1);
    }
  }

  std::string uris_;
  GtkWidget* window_ = nullptr;
};
