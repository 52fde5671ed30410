// How the host's flags are honoured in WebKitGTK:
//  - SCROLL_NO: a user-level style sheet makes the root and body overflow hidden (user-level
//    !important rules win over the document's own), so no scroll bar can appear;
//  - NO3DBORDER: without it the view sits in a frame drawn with a sunken shadow; with it, none;
//  - DIALOG: a user-level style sheet turns text selection off everywhere but in form fields;
//  - THEME: the view follows the desktop theme (form controls, dark or light preference);
//  - NOTHEME: documents are shown in the light scheme whatever the desktop prefers;
//  - pchHostCss: an author-level user style sheet, which the document's own style sheets come
//    after, so the document's rules win over it.
// The host is asked again before each navigation, since style sheets attach to a document when
// it is created.
//
// The view loads the page it was given and nothing else. WebKit asks decide-policy before every
// navigation of any frame, whatever started it (a link, a form, a drop onto the view, a script
// changing window.location, a redirect, window.open); each one that does not lead to that very
// page is refused there, so no other document ever runs in the view and none can reach the
// program's script-message handlers.
//
// A drop still reaches the page as a drop, but WebKitGTK gives the page only the addresses, no
// files it could read. So the view's own drag signals are watched as well: when a drop's first
// address is a local file, its path goes to the owner (OnFileDropped), which may read it.
#include "platform/gtk/WebKitBrowser.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/CodePage.h"

namespace {

// Every setting of the web view, in one place. The page only reads what its own file references
// and what the user picks in a file chooser: no universal file access, no plug-ins, no windows
// opened by script without a user gesture.
void ApplySettings(WebKitSettings* settings) {
  g_object_set(settings,
               "enable-javascript", TRUE,
               "javascript-can-open-windows-automatically", FALSE,
               "javascript-can-access-clipboard", FALSE,
               "allow-file-access-from-file-urls", FALSE,
               "allow-universal-access-from-file-urls", FALSE,
               "enable-developer-extras", FALSE,
               "enable-write-console-messages-to-stdout", FALSE,
               "enable-back-forward-navigation-gestures", FALSE,
               "enable-webaudio", FALSE,
               "enable-webgl", FALSE,
               "enable-media-stream", FALSE,
               "enable-html5-database", FALSE,
               "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
               nullptr);
}

constexpr char kNoScrollBars[] =
    "html, body { overflow: hidden !important; }\n"
    "::-webkit-scrollbar { display: none !important; }\n";
constexpr char kNoSelection[] =
    "* { -webkit-user-select: none !important; user-select: none !important; }\n"
    "input, textarea { -webkit-user-select: text !important; user-select: text !important; }\n";
constexpr char kLightScheme[] = ":root { color-scheme: only light !important; }\n";

// The address without its fragment: moving within the page is still the page.
std::string WithoutFragment(const char* uri) {
  std::string address = uri ? uri : "";
  return address.substr(0, address.find('#'));
}

bool IsWebOrMailAddress(const char* uri) {
  gchar* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
  const bool ok = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0 ||
                             g_ascii_strcasecmp(scheme, "mailto") == 0);
  g_free(scheme);
  return ok;
}

// The text as a script string literal (JSON's rules, which script accepts).
std::string ScriptString(const std::string& text) {
  std::string literal = "\"";
  literal.reserve(text.size() + 2);  // a dropped page's bytes come through here
  for (unsigned char c : text) {
    switch (c) {
      case '"': literal += "\\\""; break;
      case '\\': literal += "\\\\"; break;
      case '<': literal += "\\u003C"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
          literal += escaped;
        } else {
          literal += static_cast<char>(c);
        }
    }
  }
  return literal + "\"";
}

// The first address of a drag's list as a local file's path; empty when it is anything else.
std::string FirstLocalFile(gchar** uris) {
  std::string path;
  gchar* host = nullptr;
  if (gchar* file = uris[0] ? g_filename_from_uri(uris[0], &host, nullptr) : nullptr) {
    if (!host || g_ascii_strcasecmp(host, "localhost") == 0) path = file;
    g_free(file);
  }
  g_free(host);
  return path;
}

void OpenInDesktopBrowser(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    g_warning("Cannot open %s: %s", uri.c_str(), error->message);
    g_error_free(error);
  }
}

}  // namespace

// The control's default interface, which also answers for IOleObject.
class TWebKitBrowser::BrowserObject final : public IWebBrowser2, public IOleObject {
 public:
  explicit BrowserObject(TWebKitBrowser& owner) : owner_(owner) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_NOINTERFACE;
    if (riid == IID_IUnknown || riid == IID_IWebBrowser2) {
      *out = static_cast<IWebBrowser2*>(this);
    } else if (riid == IID_IOleObject) {
      *out = static_cast<IOleObject*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  ULONG AddRef() override { return 1; }  // owned by the control, which outlives its callers
  ULONG Release() override { return 1; }

  HRESULT SetClientSite(IOleClientSite* site) override {
    owner_.host_ = nullptr;
    if (site) {
      void* host = nullptr;
      if (site->QueryInterface(IID_IDocHostUIHandler, &host) == S_OK)
        owner_.host_ = static_cast<IDocHostUIHandler*>(host);
    }
    site_ = site;
    return S_OK;
  }
  HRESULT GetClientSite(IOleClientSite** site) override {
    if (!site) return E_FAIL;
    *site = site_;
    return site_ ? S_OK : E_FAIL;
  }

 private:
  TWebKitBrowser& owner_;
  IOleClientSite* site_ = nullptr;
};

struct TWebKitBrowser::MessageHandler {
  TWebKitBrowser* browser;
  std::function<void(const ScriptMessage&)> handle;
};

namespace {
// The property that carries the top frame's token in each message.
constexpr char kMessageTokenKey[] = "veilmark-top-frame";

std::string NewMessageToken() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) throw std::runtime_error("no random bytes for the page's messages");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}
}  // namespace

TWebKitBrowser::TWebKitBrowser() : OnOpenExternal(OpenInDesktopBrowser), messageToken_(NewMessageToken()) {
  content_ = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, nullptr));
  ApplySettings(webkit_web_view_get_settings(view_));
  frame_ = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame_), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(frame_), GTK_WIDGET(view_));
  g_object_ref_sink(frame_);  // kept alive until this control goes, whoever else holds it
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(on_run_file_chooser), this);
  // Before the view's own handlers, which go on as ever.
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
}

TWebKitBrowser::~TWebKitBrowser() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (fileChooser_) {
    g_signal_handlers_disconnect_by_data(fileChooser_, this);
    gtk_widget_destroy(fileChooser_);
    webkit_file_chooser_request_cancel(fileRequest_);
    g_object_unref(fileRequest_);
  }
  for (auto& handler : messageHandlers_) g_signal_handlers_disconnect_by_data(content_, handler.get());
  g_clear_object(&dragContext_);
  if (dropReport_) g_source_remove(dropReport_);
  host_ = nullptr;
  gtk_widget_destroy(frame_);
  g_object_unref(frame_);
  g_object_unref(content_);
}

IWebBrowser2* TWebKitBrowser::DefaultInterface() {
  if (!object_) object_ = std::make_unique<BrowserObject>(*this);
  return object_.get();
}

void TWebKitBrowser::Navigate(const std::string& path) {
  AskHostInfo();
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // A path that is not absolute has no file address; the view then shows its error page.
  pageUri_ = uri ? uri : "file://" + path;
  g_free(uri);
  webkit_web_view_load_uri(view_, pageUri_.c_str());
}

void TWebKitBrowser::AddScriptMessageHandler(const std::string& name,
                                             std::function<void(const ScriptMessage&)> handler) {
  auto entry = std::make_unique<MessageHandler>(MessageHandler{this, std::move(handler)});
  const std::string signal = "script-message-received::" + name;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message_received), entry.get());
  webkit_user_content_manager_register_script_message_handler(content_, name.c_str());
  messageHandlers_.push_back(std::move(entry));
  // In the top frame only, before the page's own scripts: the handlers' postMessage adds the
  // token. It is set on their prototype, which lives as long as the page: a handler's own
  // script object may be collected and made anew, losing anything set on it.
  AddStartScript("(function () {\n"
                 "  var handlers = window.webkit && window.webkit.messageHandlers;\n"
                 "  var handler = handlers && handlers[" + ScriptString(name) + "];\n"
                 "  var shared = handler && Object.getPrototypeOf(handler);\n"
                 "  var post = shared && shared.postMessage;\n"
                 "  if (!post || post.veilmarkTopFrame) return;\n"
                 "  var sealed = function (message) {\n"
                 "    var sent = Object.assign({}, message);\n"
                 "    sent[" + ScriptString(kMessageTokenKey) + "] = " + ScriptString(messageToken_) + ";\n"
                 "    return post.call(this, sent);\n"
                 "  };\n"
                 "  sealed.veilmarkTopFrame = true;\n"
                 "  Object.defineProperty(shared, 'postMessage', { value: sealed });\n"
                 "})();");
}

namespace {
std::string ScriptCall(const std::string& function, const std::vector<std::string>& textArguments) {
  std::string script = function + "(";
  for (std::size_t i = 0; i < textArguments.size(); ++i) {
    if (i) script += ", ";
    script += ScriptString(textArguments[i]);
  }
  script += "); undefined;";  // nothing to send back
  return script;
}
}  // namespace

void TWebKitBrowser::CallScript(const std::string& function, const std::vector<std::string>& textArguments) {
  const std::string script = ScriptCall(function, textArguments);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void TWebKitBrowser::CallScript(const std::string& function, const std::vector<std::string>& textArguments,
                                std::function<void()> done) {
  const std::string script = ScriptCall(function, textArguments);
  // Called however the script ended (a script error still ends the call); an owner that may go
  // before the page answers checks in `done` that it is still there.
  struct Pending {
    std::function<void()> done;
  };
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
          g_object_unref(value);
        if (error) g_error_free(error);
        pending->done();
      },
      new Pending{std::move(done)});
}

void TWebKitBrowser::AddStartScript(const std::string& script) {
  WebKitUserScript* start = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, start);
  webkit_user_script_unref(start);
}

void TWebKitBrowser::AskHostInfo() {
  if (!host_) return;
  DOCHOSTUIINFO info{};
  info.cbSize = kDocHostUIInfoSize;
  if (host_->GetHostInfo(&info) == S_OK) {
    const std::string css =
        info.pchHostCss ? platform::Utf16ToSystemCodePage(info.pchHostCss) : std::string();
    ApplyHostInfo(info.dwFlags, css);
  }
  CoTaskMemFree(info.pchHostCss);
  CoTaskMemFree(info.pchHostNS);
}

void TWebKitBrowser::ApplyHostInfo(DWORD flags, const std::string& css) {
  hostFlags_ = flags;
  gtk_frame_set_shadow_type(GTK_FRAME(frame_),
                            flags & DOCHOSTUIFLAG_NO3DBORDER ? GTK_SHADOW_NONE : GTK_SHADOW_IN);
  std::string userLevel;
  if (flags & DOCHOSTUIFLAG_SCROLL_NO) userLevel += kNoScrollBars;
  if (flags & DOCHOSTUIFLAG_DIALOG) userLevel += kNoSelection;
  if (flags & DOCHOSTUIFLAG_NOTHEME) userLevel += kLightScheme;

  webkit_user_content_manager_remove_all_style_sheets(content_);
  const auto add = [this](const std::string& source, WebKitUserStyleLevel level) {
    if (source.empty()) return;
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, level, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content_, sheet);
    webkit_user_style_sheet_unref(sheet);
  };
  add(css, WEBKIT_USER_STYLE_LEVEL_AUTHOR);
  add(userLevel, WEBKIT_USER_STYLE_LEVEL_USER);
}

bool TWebKitBrowser::IsOwnPage(const char* uri) const {
  return !pageUri_.empty() && WithoutFragment(uri) == WithoutFragment(pageUri_.c_str());
}

gboolean TWebKitBrowser::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
  auto* browser = static_cast<TWebKitBrowser*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (browser->IsOwnPage(uri)) {
        browser->AskHostInfo();
        return FALSE;  // the view's own decision stands
      }
      // A frame showing text the page itself gave it (an iframe's srcdoc): nothing is loaded.
      if (g_strcmp0(uri, "about:srcdoc") == 0) return FALSE;
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
          webkit_navigation_action_is_user_gesture(action) && IsWebOrMailAddress(uri) &&
          browser->OnOpenExternal)
        browser->OnOpenExternal(uri);
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Shown only when it is the page itself and something the view can show; never a download.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response) &&
          browser->IsOwnPage(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response))))
        return FALSE;
      break;
    }
    default:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean TWebKitBrowser::on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                                             gpointer self) {
  auto* browser = static_cast<TWebKitBrowser*>(self);
  if (browser->fileChooser_) {  // one at a time
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      "Select File", gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (GtkFileFilter* accepted = webkit_file_chooser_request_get_mime_types_filter(request)) {
    bool html = false;
    for (const gchar* const* type = webkit_file_chooser_request_get_mime_types(request); type && *type; ++type)
      html |= g_ascii_strcasecmp(*type, "text/html") == 0;
    gtk_file_filter_set_name(accepted, html ? "HTML" : "Accepted files");
    gtk_file_chooser_add_filter(chooser, accepted);  // the first filter is the one in use
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "All files");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
  }
  // Opened on a folder, never on the "Recent" list: there the dialog's focus sits on a widget
  // that is not realized, and every key typed before a click (Ctrl+L first of all) draws a GTK
  // critical warning.
  gtk_file_chooser_set_current_folder(
      chooser, browser->chooserFolder_.empty() ? g_get_home_dir() : browser->chooserFolder_.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  browser->fileChooser_ = dialog;
  browser->fileRequest_ = WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request));
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_chooser_response), browser);
  gtk_widget_show(dialog);
  return TRUE;
}

void TWebKitBrowser::on_file_chooser_response(GtkDialog* dialog, gint response, gpointer self) {
  auto* browser = static_cast<TWebKitBrowser*>(self);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item; item = item->next) paths.emplace_back(static_cast<gchar*>(item->data));
    g_slist_free_full(files, g_free);
  }
  WebKitFileChooserRequest* request = browser->fileRequest_;
  browser->fileRequest_ = nullptr;
  browser->fileChooser_ = nullptr;
  g_signal_handlers_disconnect_by_data(dialog, browser);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (paths.empty()) {
    webkit_file_chooser_request_cancel(request);
  } else {
    std::vector<const gchar*> list;
    for (const auto& path : paths) list.push_back(path.c_str());
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, list.data());
    gchar* folder = g_path_get_dirname(paths.front().c_str());
    browser->chooserFolder_ = folder;
    g_free(folder);
  }
  g_object_unref(request);
  if (!paths.empty() && browser->OnFilesChosen) browser->OnFilesChosen(paths);
}

// WebKit asks for a drag's data while it moves over the view, so it has usually arrived by the
// drop; when it has not, the drop waits for it.
void TWebKitBrowser::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                           guint, guint, gpointer self) {
  auto* browser = static_cast<TWebKitBrowser*>(self);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;  // data of another kind names no file
  if (context != browser->dragContext_) {
    g_set_object(&browser->dragContext_, context);
    browser->dropWaiting_ = false;
  }
  browser->dragFile_ = FirstLocalFile(uris);
  browser->dragDataIn_ = true;
  g_strfreev(uris);
  if (browser->dropWaiting_) browser->ReportDrop();
}

gboolean TWebKitBrowser::on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint, gpointer self) {
  auto* browser = static_cast<TWebKitBrowser*>(self);
  if (context != browser->dragContext_) {
    g_set_object(&browser->dragContext_, context);
    browser->dragDataIn_ = false;
    browser->dragFile_.clear();
  }
  if (gtk_drag_get_source_widget(context) == view) {  // dragged within the page (its picture, say)
    g_clear_object(&browser->dragContext_);
    browser->dragFile_.clear();
    browser->dragDataIn_ = false;
  } else if (browser->dragDataIn_) {
    browser->ReportDrop();
  } else {
    browser->dropWaiting_ = true;
  }
  return FALSE;  // the view handles the drop as ever
}

// Reported from the main loop once the drop is over, so that whatever the owner does with the
// file (reading a large one takes a while) does not hold up the drag.
void TWebKitBrowser::ReportDrop() {
  if (!dragFile_.empty()) droppedFile_ = std::move(dragFile_);
  g_clear_object(&dragContext_);
  dragFile_.clear();
  dragDataIn_ = dropWaiting_ = false;
  if (droppedFile_.empty() || dropReport_) return;
  dropReport_ = g_idle_add([](gpointer self) {
    auto* browser = static_cast<TWebKitBrowser*>(self);
    browser->dropReport_ = 0;
    const std::string path = std::move(browser->droppedFile_);
    browser->droppedFile_.clear();
    if (browser->OnFileDropped && browser->IsOwnPage(webkit_web_view_get_uri(browser->view_)))
      browser->OnFileDropped(path);
    return G_SOURCE_REMOVE;
  }, this);
}

void TWebKitBrowser::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* browser = static_cast<TWebKitBrowser*>(self);
  if (event == WEBKIT_LOAD_FINISHED && browser->OnDocumentComplete) {
    const char* uri = webkit_web_view_get_uri(view);
    browser->OnDocumentComplete(*browser, uri ? uri : "");
  }
}

gboolean TWebKitBrowser::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent* event,
                                         WebKitHitTestResult* hit, gpointer self) {
  auto* browser = static_cast<TWebKitBrowser*>(self);
  if (!browser->host_) return FALSE;
  // The menu kinds of the document host interface.
  enum : DWORD { kDefault = 0, kImage = 1, kControl = 2, kTextSelect = 4, kAnchor = 5 };
  DWORD kind = kDefault;
  if (webkit_hit_test_result_context_is_editable(hit)) kind = kControl;
  else if (webkit_hit_test_result_context_is_link(hit)) kind = kAnchor;
  else if (webkit_hit_test_result_context_is_image(hit)) kind = kImage;
  else if (webkit_hit_test_result_context_is_selection(hit)) kind = kTextSelect;
  gdouble x = 0, y = 0;
  if (event) gdk_event_get_root_coords(event, &x, &y);
  POINT point{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
  return browser->host_->ShowContextMenu(kind, &point, nullptr, nullptr) == S_OK;
}

void TWebKitBrowser::on_script_message_received(WebKitUserContentManager*,
                                                WebKitJavascriptResult* result, gpointer data) {
  auto* handler = static_cast<MessageHandler*>(data);
  if (!handler->browser->IsOwnPage(webkit_web_view_get_uri(handler->browser->view_))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  ScriptMessage message;
  if (jsc_value_is_object(value)) {
    gchar** names = jsc_value_object_enumerate_properties(value);
    for (gchar** name = names; name && *name; ++name) {
      JSCValue* property = jsc_value_object_get_property(value, *name);
      gchar* text = jsc_value_to_string(property);
      message[*name] = text ? text : "";
      g_free(text);
      g_object_unref(property);
    }
    g_strfreev(names);
  }
  // Only the top frame's messages carry the token; any other frame's are not the page's.
  const auto token = message.find(kMessageTokenKey);
  if (token == message.end() || token->second != handler->browser->messageToken_) return;
  message.erase(token);
  handler->handle(message);
}
