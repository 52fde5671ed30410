// Helpers for tests that drive real GTK and WebKitGTK windows under Xvfb.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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
