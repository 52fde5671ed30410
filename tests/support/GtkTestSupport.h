// Helpers for tests that drive real GTK and WebKitGTK windows under Xvfb.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

// Runs the GTK main loop until the condition holds or the time is up; returns the condition.
inline bool RunUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

inline void Pump(int milliseconds) {
  RunUntil([] { return false; }, milliseconds);
}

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
  RunUntil([&] { return state.done; });
  return state.json;
}

// Runs an X command-line tool (xdotool, import) against the display the tests use.
inline int RunX(const std::string& command) { return std::system(command.c_str()); }

// The window's position on the screen, for clicks at window-relative places.
inline std::pair<int, int> WindowOrigin(GtkWidget* widget) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  return {x, y};
}

// A screenshot of the whole screen, kept in the build's test-output folder.
inline void Screenshot(const std::string& name) {
  const std::string folder = SCREENSHOT_DIR;
  RunX("mkdir -p '" + folder + "' && import -window root '" + folder + "/" + name + ".png'");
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

// Runs an X tool in the background while the test's own main loop keeps turning (a drag needs
// both ends answering); returns its exit status, or -1 when it did not end in time.
inline int RunXPumping(const std::string& command, int timeoutMs = 15000) {
  GPid pid = 0;
  gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(command.c_str()),
                   nullptr};
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr)) return -1;
  struct Exit {
    bool ended = false;
    int status = -1;
  } exit;
  const guint watch = g_child_watch_add(pid, [](GPid, gint status, gpointer data) {
    *static_cast<Exit*>(data) = {true, status};
  }, &exit);
  if (!RunUntil([&] { return exit.ended; }, timeoutMs)) {
    g_source_remove(watch);
    ::kill(pid, SIGKILL);
    return -1;
  }
  g_spawn_close_pid(pid);
  return WIFEXITED(exit.status) ? WEXITSTATUS(exit.status) : -1;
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
    RunUntil([&] { return gtk_widget_get_mapped(window_); });
  }
  ~DragSource() { gtk_widget_destroy(window_); }
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;

  // Drags from this window to a place on the screen and lets go there, with the mouse as a
  // person moves it (in steps, so that both ends see the motion).
  bool DragTo(int screenX, int screenY) {
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    Pump(200);
    auto [x, y] = WindowOrigin(window_);
    std::string command = "xdotool mousemove " + std::to_string(x + 40) + " " + std::to_string(y + 30) +
                          " mousedown 1";
    for (int step = 1; step <= 10; ++step)
      command += " sleep 0.05 mousemove " + std::to_string(x + 40 + (screenX - x - 40) * step / 10) + " " +
                 std::to_string(y + 30 + (screenY - y - 30) * step / 10);
    command += " sleep 0.3 mousemove " + std::to_string(screenX + 2) + " " + std::to_string(screenY + 2) +
               " sleep 0.3 mouseup 1";
    return RunXPumping(command) == 0;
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
