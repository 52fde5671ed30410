// TWebKitBrowser: the browser control over a WebKitGTK web view. It keeps the control's
// contract: a host attached through IOleObject::SetClientSite is asked for its host
// information before each document and for context menus, and its flags and style sheet are
// honoured; local files are opened by path; each finished document raises an event.
// The view shows only the page it was last given: every other navigation (links, forms, drops,
// script, redirects, new windows) is refused, and script messages count only while that page
// is showing. A local file dropped onto the view is reported to the owner, which decides.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/IntfDocHostUIHandler.h"
#include "platform/WebBrowser.h"

class TWebKitBrowser final : public TWebBrowser {
 public:
  TWebKitBrowser();
  ~TWebKitBrowser() override;
  TWebKitBrowser(const TWebKitBrowser&) = delete;
  TWebKitBrowser& operator=(const TWebKitBrowser&) = delete;

  GtkWidget* Widget() const { return frame_; }  // the control as placed in a window
  WebKitWebView* View() const { return view_; }

  IWebBrowser2* DefaultInterface() override;
  // The program's view has no popup menu of its own (a host with a custom context menu then shows
  // none at all).
  TPopupMenu* PopupMenu() const override { return nullptr; }

  // Opens a local file, given as a plain path; from then on the view shows that page only.
  void Navigate(const std::string& path);
  // The address of the page given to Navigate (empty before).
  const std::string& PageUri() const { return pageUri_; }

  // A link the page marks as leaving it (target="_blank"), clicked by the user, with an http(s)
  // or mailto address: opened here, in the desktop's browser by default.
  std::function<void(const std::string& uri)> OnOpenExternal;

  // Raised for each finished document with its address.
  std::function<void(TWebKitBrowser& sender, const std::string& url)> OnDocumentComplete;

  // Lets the page post messages to the program: window.webkit.messageHandlers.NAME.postMessage(
  // object); the handler receives the object's properties as text. Only the page's own top frame
  // is heard: WebKit lets every frame reach the handlers, sandboxed ones too (a preview of an
  // owner's template, say), so the top frame's postMessage adds a per-view random token that
  // frames of another origin cannot read, and a message without it is dropped. Add the handlers
  // before Navigate.
  using ScriptMessage = std::map<std::string, std::string>;
  void AddScriptMessageHandler(const std::string& name, std::function<void(const ScriptMessage&)> handler);

  // The page's file chooser: GTK's dialog, titled "Select File", offering the kinds of file the
  // input accepts ("HTML" for HTML pages) and "All files". Raised once the user has chosen, with
  // the chosen paths (the page itself only learns the names).
  std::function<void(const std::vector<std::string>& paths)> OnFilesChosen;

  // A drop onto the view whose first item is a local file, with that file's path; raised while
  // the page is showing. The page still sees the drop; nothing navigates.
  std::function<void(const std::string& path)> OnFileDropped;

  // Calls a function of the page's script with text arguments; the result is not awaited.
  void CallScript(const std::string& function, const std::vector<std::string>& textArguments);
  // The same, with `done` called once the page has run it (not when the view went first).
  void CallScript(const std::string& function, const std::vector<std::string>& textArguments,
                  std::function<void()> done);

  // Script run in each page before the page's own (settings the page starts with).
  void AddStartScript(const std::string& script);

  // The flags and style sheet last received from the host (for tests and diagnostics).
  DWORD HostFlags() const { return hostFlags_; }

 private:
  class BrowserObject;
  struct MessageHandler;

  void AskHostInfo();
  bool IsOwnPage(const char* uri) const;
  void ApplyHostInfo(DWORD flags, const std::string& css);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer self);
  static void on_file_chooser_response(GtkDialog*, gint response, gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint info,
                                    guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  void ReportDrop();
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self);
  static void on_script_message_received(WebKitUserContentManager*, WebKitJavascriptResult*,
                                         gpointer handler);

  GtkWidget* frame_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::unique_ptr<BrowserObject> object_;
  IDocHostUIHandler* host_ = nullptr;  // the attached site's document host, if any
  DWORD hostFlags_ = 0;
  std::string pageUri_;
  GtkWidget* fileChooser_ = nullptr;            // the open file chooser, if any
  WebKitFileChooserRequest* fileRequest_ = nullptr;  // what it answers
  std::string chooserFolder_;                   // where the last file was chosen
  std::vector<std::unique_ptr<MessageHandler>> messageHandlers_;
  std::string messageToken_;  // random, per view: see AddScriptMessageHandler
  // The drag over the view: the first local file its data names (empty when none), and whether
  // it was dropped before its data arrived.
  GdkDragContext* dragContext_ = nullptr;  // held, so that no later drag can come at its address
  std::string dragFile_;
  bool dragDataIn_ = false, dropWaiting_ = false;
  std::string droppedFile_;  // the file of the last drop, until it is reported
  guint dropReport_ = 0;     // the idle source that reports it
};
