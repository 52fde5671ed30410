// The uploader's GTK window and the hand-over between it and the uploading thread.
#include "upload/UploadWindow.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "upload/UploadEngine.h"
#include "upload/UploadSettings.h"

namespace upload {
namespace {

// Shows the upload form and list of files, and runs each upload on a thread of its own while the
// GTK loop keeps turning. The local field is turned into a plan, the plan into list rows, and
// StartUpload makes a job from the ticked ones, which the worker hands to the Uploader with the
// window as its observer. Widgets are touched on the GTK thread alone: progress goes through a
// locked copy and an idle callback, questions block the worker until answered, and the report
// arrives in Finished. A non-null uploader_ marks an upload under way, from StartUpload until
// Finished has joined the worker.
constexpr char kTitle[] = "Upload Your Locked Pages";

// Runs f on the GTK thread and waits for its answer (used from the uploading thread only).
template <typename T, typename F>
T AskOnGuiThread(F f) {
  // The call lives on the waiting thread's stack and the idle callback gets its address. That
  // holds because this function does not return before the answer is set. Called on the GTK thread
  // itself it would hang, as the loop that has to run the callback would be the one waiting.
  struct Call {
    F f;
    std::promise<T> answer;
  } call{std::move(f), {}};
  auto future = call.answer.get_future();
  g_idle_add(
      [](gpointer data) {
        auto* c = static_cast<Call*>(data);
        // f may open a dialog with its own nested loop, so the answer can take as long as the user
        // does.
        c->answer.set_value(c->f());
        return G_SOURCE_REMOVE;
      },
      &call);
  return future.get();
}

// Strips spaces and tabs from both ends and treats null as empty. For two spaces, "a b" and a tab,
// first is 2 and last is 4, so substr(2, 3) gives "a b".
std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  const auto first = s.find_first_not_of(" \t");
  const auto last = s.find_last_not_of(" \t");
  // Text of blanks alone has no first character to keep; without this test substr would throw on
  // npos.
  return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

// The columns of the file list.
enum Column { kSend, kCanSend, kPath, kSize, kNote, kColumns };

class UploadWindow : public UploadObserver {
 public:
  explicit UploadWindow(const std::string& offered);
  ~UploadWindow() override;
  GtkWidget* Window() const { return window_; }
  // Goes through the delete-event handler, so the Close button, the signals and the window manager
  // all end the window in the same way.
  void Close() { gtk_window_close(GTK_WINDOW(window_)); }

  // UploadObserver, called on the uploading thread.
  void OnProgress(const Progress& progress) override;
  HostKeyAnswer UnknownHostKey(const HostKey& key) override;
  bool AcceptCertificate(const Certificate& certificate) override;

 private:
  void Row(GtkGrid* grid, int row, const char* label, GtkWidget* field, GtkWidget* target);
  GtkWidget* MakeList();
  static void OnToggled(GtkCellRendererToggle*, gchar* path, gpointer data);
  static void OnRowActivated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer data);
  void ListFiles();
  void ShowSummary();
  void ShowServerHint();
  void StartUpload();
  void Finished(const UploadReport& report);
  void ShowProgress();
  void SetRunning(bool running);
  void Say(const std::string& text);
  void Warn(const std::string& text);
  void ClearWarnings();
  void ChooseLocal(bool folder);
  std::vector<std::string> LocalPaths() const;
  // Shows a modal warning and returns true only for the accept button. It must run on the GTK
  // thread.
  bool Ask(const std::string& primary, const std::string& secondary, const char* acceptLabel);

  GtkWidget* window_ = nullptr;
  GtkWidget *server_, *serverHint_, *user_, *password_, *useKey_, *remember_, *local_;
  GtkWidget *chooseFolder_, *chooseFiles_, *upload_, *cancel_, *close_;
  GtkWidget *list_, *listSummary_, *progress_, *warnings_, *status_;
  // Borrowed from list_, which holds the only lasting reference; not to be used after the window
  // is destroyed.
  GtkListStore* store_ = nullptr;
  // Used only while the local field still reads exactly chosenText_; once the text is edited, it
  // counts as a single path.
  std::vector<std::string> chosenFiles_;  // several files picked at once
  std::string chosenText_;                // how they are shown in the local field
  // The timer's source id, or 0 when none is waiting. It has to be reset whenever the timer fires
  // or is removed, since a stale id must not be removed again.
  guint relist_ = 0;                      // a pending re-listing after typing in the local field

  // What the list shows: the files to send (ticked unless the user unticked them), then those
  // left out. Row i < plan_.files.size() is plan_.files[i].
  UploadPlan plan_;
  // Kept by name rather than by row, so the choice survives ListFiles rebuilding the rows.
  // ChooseLocal empties it for a new selection.
  std::set<std::string> unticked_;  // remote names the user left out
  std::string listProblem_;         // why there is nothing to list
  // Finished joins it with a row's name to find that file's result. It is stored at the start
  // because the server field is read only then.
  std::string sentTo_;              // the remote folder of the job under way
  std::vector<std::string> warnings_text_;

  UploadSettings settings_;
  // Created before the worker starts and reset after it is joined, so the worker can use it
  // without a lock.
  std::unique_ptr<Uploader> uploader_;
  std::thread worker_;
  // Guards latest_ and progressPending_, which both threads use.
  std::mutex progressLock_;
  Progress latest_;
  bool progressPending_ = false;
  // Set and read on the GTK thread only, hence no lock: Ask reaches it through AskOnGuiThread.
  bool closing_ = false;
};

// Builds the widgets, fills them from the saved settings and connects the signals last. Filling
// the fields therefore triggers no handler, and the hint and the list are brought up to date by
// explicit calls.
UploadWindow::UploadWindow(const std::string& offered) : settings_(LoadSettings()) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window_), 680, 600);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_container_add(GTK_CONTAINER(window_), box);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);

  server_ = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(server_), "sftp://example.com/~/www  (or ftps://, ftp://)");
  serverHint_ = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(serverHint_), 0);
  gtk_label_set_line_wrap(GTK_LABEL(serverHint_), TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(serverHint_), "dim-label");
  user_ = gtk_entry_new();
  password_ = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(password_), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(password_), GTK_INPUT_PURPOSE_PASSWORD);
  for (GtkWidget* entry : {server_, user_, password_})  // Enter in any of these presses Upload
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  useKey_ = gtk_check_button_new_with_mnemonic("Log in with my SSH _key or agent (SFTP; the password box is then the key's passphrase)");
  remember_ = gtk_check_button_new_with_mnemonic("_Remember password (in the desktop keyring)");
  local_ = gtk_entry_new();  // Enter here lists the files again; it never sends them unseen
  GtkWidget* localBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  chooseFolder_ = gtk_button_new_with_mnemonic("_Folder…");
  chooseFiles_ = gtk_button_new_with_mnemonic("F_iles…");
  gtk_box_pack_start(GTK_BOX(localBox), local_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(localBox), chooseFolder_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(localBox), chooseFiles_, FALSE, FALSE, 0);

  Row(GTK_GRID(grid), 0, "_Server:", server_, server_);
  gtk_grid_attach(GTK_GRID(grid), serverHint_, 1, 1, 1, 1);
  Row(GTK_GRID(grid), 2, "User _name:", user_, user_);
  Row(GTK_GRID(grid), 3, "_Password:", password_, password_);
  gtk_grid_attach(GTK_GRID(grid), useKey_, 1, 4, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), remember_, 1, 5, 1, 1);
  Row(GTK_GRID(grid), 6, "_Local:", localBox, local_);

  gtk_box_pack_start(GTK_BOX(box), MakeList(), TRUE, TRUE, 0);
  listSummary_ = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(listSummary_), 0);
  gtk_label_set_line_wrap(GTK_LABEL(listSummary_), TRUE);
  gtk_box_pack_start(GTK_BOX(box), listSummary_, FALSE, FALSE, 0);

  progress_ = gtk_progress_bar_new();
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(progress_), TRUE);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progress_), "");
  gtk_box_pack_start(GTK_BOX(box), progress_, FALSE, FALSE, 0);
  // Warnings keep their own line: the next status does not replace them.
  warnings_ = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(warnings_), 0);
  gtk_label_set_line_wrap(GTK_LABEL(warnings_), TRUE);
  gtk_label_set_selectable(GTK_LABEL(warnings_), TRUE);
  // Keeps gtk_widget_show_all from revealing an empty line; Warn shows the label itself once there
  // is something to say.
  gtk_widget_set_no_show_all(warnings_, TRUE);
  gtk_box_pack_start(GTK_BOX(box), warnings_, FALSE, FALSE, 0);
  status_ = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(status_), 0);
  gtk_label_set_line_wrap(GTK_LABEL(status_), TRUE);
  gtk_label_set_selectable(GTK_LABEL(status_), TRUE);
  gtk_box_pack_start(GTK_BOX(box), status_, FALSE, FALSE, 0);

  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 6);
  upload_ = gtk_button_new_with_mnemonic("_Upload");
  cancel_ = gtk_button_new_with_mnemonic("_Cancel");
  close_ = gtk_button_new_with_mnemonic("Cl_ose");
  gtk_container_add(GTK_CONTAINER(buttons), cancel_);
  gtk_container_add(GTK_CONTAINER(buttons), close_);
  gtk_container_add(GTK_CONTAINER(buttons), upload_);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  // GTK wants a widget to be able to be the default before it is made the window's default. The
  // entries that activate the default depend on this button.
  gtk_widget_set_can_default(upload_, TRUE);
  gtk_window_set_default(GTK_WINDOW(window_), upload_);

  // What was used last time, and what the main window offers if it offers anything.
  gtk_entry_set_text(GTK_ENTRY(server_), settings_.server.c_str());
  gtk_entry_set_text(GTK_ENTRY(user_), settings_.user.c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(useKey_), settings_.useSshKey);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(remember_), settings_.rememberPassword);
  // An offered path wins over the remembered folder, which is used when nothing was offered.
  gtk_entry_set_text(GTK_ENTRY(local_), (!offered.empty() ? offered : settings_.localFolder).c_str());
  // Looks up with the saved server and user, the same pair StartUpload stored the password under.
  // A failure leaves the box empty and is shown as a warning.
  if (settings_.rememberPassword && !settings_.server.empty()) {
    std::string problem;
    if (auto password = LookUpPassword(settings_.server, settings_.user, &problem))
      gtk_entry_set_text(GTK_ENTRY(password_), password->c_str());
    else
      Warn("The remembered password could not be read from the keyring: " + problem);
  }
  ShowServerHint();
  ListFiles();
  // Focus goes to the first thing still to be typed: the server if empty, else the user name if
  // empty, else the password.
  gtk_widget_grab_focus(settings_.server.empty() ? server_ : settings_.user.empty() ? user_ : password_);
  SetRunning(false);

  g_signal_connect_swapped(server_, "changed", G_CALLBACK(+[](UploadWindow* self) { self->ShowServerHint(); }), this);
  g_signal_connect_swapped(local_, "activate", G_CALLBACK(+[](UploadWindow* self) { self->ListFiles(); }), this);
  g_signal_connect_swapped(local_, "changed", G_CALLBACK(+[](UploadWindow* self) {
                             // Listed again once typing pauses: a folder is read, its pages checked.
                             if (self->relist_) g_source_remove(self->relist_);
                             // Each change restarts the wait. Keystrokes at 0, 200 and 300 ms lead
                             // to one listing, at 700 ms.
                             self->relist_ = g_timeout_add(400, [](gpointer data) {
                               auto* window = static_cast<UploadWindow*>(data);
                               // Cleared first, because returning G_SOURCE_REMOVE ends this source
                               // and its id must not be removed later.
                               window->relist_ = 0;
                               window->ListFiles();
                               return G_SOURCE_REMOVE;
                             }, self);
                           }), this);
  g_signal_connect_swapped(upload_, "clicked", G_CALLBACK(+[](UploadWindow* self) { self->StartUpload(); }), this);
  g_signal_connect_swapped(cancel_, "clicked", G_CALLBACK(+[](UploadWindow* self) {
                             // Only asks the engine to stop. The window stays in its running state
                             // until the worker has returned and Finished is called.
                             if (self->uploader_) self->uploader_->Cancel();
                             self->Say("Cancelling…");
                           }), this);
  g_signal_connect_swapped(close_, "clicked", G_CALLBACK(+[](UploadWindow* self) { self->Close(); }), this);
  g_signal_connect_swapped(chooseFolder_, "clicked", G_CALLBACK(+[](UploadWindow* self) { self->ChooseLocal(true); }), this);
  g_signal_connect_swapped(chooseFiles_, "clicked", G_CALLBACK(+[](UploadWindow* self) { self->ChooseLocal(false); }), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<UploadWindow*>(data);
                     // From here on Ask refuses, so a question from the worker cannot open a new
                     // dialog while the window is closing.
                     self->closing_ = true;
                     if (self->uploader_) self->uploader_->Cancel();
                     gtk_main_quit();
                     // TRUE keeps GTK from destroying the window now: the destructor still needs
                     // the widgets while it waits for the upload, and destroys them itself.
                     return TRUE;
                   }), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     auto* self = static_cast<UploadWindow*>(data);
                     if (event->keyval != GDK_KEY_Escape) return FALSE;
                     // Escape stops an upload under way, and closes the window when there is none.
                     gtk_button_clicked(GTK_BUTTON(self->uploader_ ? self->cancel_ : self->close_));
                     return TRUE;
                   }), this);
}

UploadWindow::~UploadWindow() {
  // An upload still under way is cancelled; the loop keeps turning until it has ended, since the
  // thread may wait on a question to the window, and Finished() joins it.
  closing_ = true;
  // The timer holds a pointer to this window and could otherwise fire in the loop below or after
  // the window is gone.
  if (relist_) g_source_remove(relist_);
  if (uploader_) uploader_->Cancel();
  while (uploader_) g_main_context_iteration(nullptr, TRUE);
  // Comes after the wait, because Finished writes to the list, the labels and the progress bar.
  gtk_widget_destroy(window_);
}

// field is what goes into the grid, target is what the caption's mnemonic focuses. They differ for
// the local row, where the field is a box holding the entry and two buttons.
void UploadWindow::Row(GtkGrid* grid, int row, const char* label, GtkWidget* field, GtkWidget* target) {
  GtkWidget* caption = gtk_label_new_with_mnemonic(label);
  gtk_label_set_xalign(GTK_LABEL(caption), 1);
  gtk_label_set_mnemonic_widget(GTK_LABEL(caption), target);
  gtk_widget_set_hexpand(field, TRUE);
  gtk_grid_attach(grid, caption, 0, row, 1, 1);
  gtk_grid_attach(grid, field, 1, row, 1, 1);
}

void UploadWindow::OnRowActivated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer data) {
  // Enter (or a double click) on a row ticks or unticks it, as a click on its box does.
  gchar* text = gtk_tree_path_to_string(path);
  // The renderer argument is not used, so null will do; the path text has the same form as the one
  // the toggled signal passes.
  OnToggled(nullptr, text, data);
  g_free(text);
}

// Flips one row and records the choice in unticked_, which is what StartUpload and ShowSummary go
// by; the store's column is for display and for Finished. Clicks are ignored during an upload, so
// the rows keep matching the job.
void UploadWindow::OnToggled(GtkCellRendererToggle*, gchar* path, gpointer data) {
  auto* self = static_cast<UploadWindow*>(data);
  GtkTreeIter row;
  if (self->uploader_ || !gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(self->store_), &row, path)) return;
  gboolean send = FALSE;
  gboolean canSend = FALSE;
  gchar* name = nullptr;
  // The model hands out a copy of the string, which is freed at the end whether or not the row can
  // be ticked.
  gtk_tree_model_get(GTK_TREE_MODEL(self->store_), &row, kSend, &send, kCanSend, &canSend, kPath, &name, -1);
  if (canSend) {  // (a page that is not locked cannot be ticked)
    gtk_list_store_set(self->store_, &row, kSend, !send, -1);
    // send still holds the old state: a row that was ticked has just been unticked, so its name
    // goes into the set.
    if (send) self->unticked_.insert(name);
    else self->unticked_.erase(name);
    self->ShowSummary();
  }
  g_free(name);
}

GtkWidget* UploadWindow::MakeList() {
  store_ = gtk_list_store_new(kColumns, G_TYPE_BOOLEAN, G_TYPE_BOOLEAN, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  list_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
  g_object_unref(store_);  // the view holds it
  GtkCellRenderer* toggle = gtk_cell_renderer_toggle_new();
  g_signal_connect(toggle, "toggled", G_CALLBACK(&UploadWindow::OnToggled), this);
  g_signal_connect(list_, "row-activated", G_CALLBACK(&UploadWindow::OnRowActivated), this);
  // The toggle draws what kSend holds and does not change it; a click has an effect only through
  // OnToggled. Rows with kCanSend false are greyed and give no toggled signal.
  gtk_tree_view_append_column(GTK_TREE_VIEW(list_),
                              gtk_tree_view_column_new_with_attributes("Send", toggle, "active", kSend, "activatable", kCanSend,
                                                                       "sensitive", kCanSend, nullptr));
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, nullptr);
  GtkTreeViewColumn* path = gtk_tree_view_column_new_with_attributes("File", text, "text", kPath, "sensitive", kCanSend, nullptr);
  gtk_tree_view_column_set_expand(path, TRUE);
  gtk_tree_view_column_set_resizable(path, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(list_), path);
  GtkCellRenderer* size = gtk_cell_renderer_text_new();
  g_object_set(size, "xalign", 1.0, nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(list_),
                              gtk_tree_view_column_new_with_attributes("Size", size, "text", kSize, nullptr));
  GtkCellRenderer* note = gtk_cell_renderer_text_new();
  g_object_set(note, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  GtkTreeViewColumn* noteColumn = gtk_tree_view_column_new_with_attributes("", note, "text", kNote, nullptr);
  gtk_tree_view_column_set_expand(noteColumn, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(list_), noteColumn);
  gtk_tree_view_set_tooltip_column(GTK_TREE_VIEW(list_), kNote);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  // With no horizontal scrolling the columns have to fit the width, which is why long paths and
  // notes are ellipsized.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_size_request(scroller, -1, 160);
  gtk_container_add(GTK_CONTAINER(scroller), list_);
  return scroller;
}

// Files picked together are shown as one text, such as "/w/a.html; /w/b.html". While the field
// still reads that, the two stored paths are returned; after an edit the whole text is taken as
// one path. An empty field gives an empty list.
std::vector<std::string> UploadWindow::LocalPaths() const {
  const std::string local = Trimmed(gtk_entry_get_text(GTK_ENTRY(local_)));
  if (local.empty()) return {};
  return !chosenFiles_.empty() && local == chosenText_ ? chosenFiles_ : std::vector<std::string>{local};
}

// Reads the disk again and rebuilds plan_, the rows and the summary together, so they describe the
// same moment. Notes left in the rows by an earlier upload disappear with the old rows.
void UploadWindow::ListFiles() {
  const std::vector<std::string> paths = LocalPaths();
  // Cleared before collecting, since CollectFiles gets a pointer to it and an old message would
  // hide the new counts.
  listProblem_.clear();
  plan_ = PlanUpload(paths.empty() ? std::vector<LocalFile>{} : CollectFiles(paths, &listProblem_), {});
  if (paths.empty()) listProblem_ = "Choose the folder of your locked pages, or files.";
  // Files the user unticked stay unticked while the list is shown again.
  gtk_list_store_clear(store_);
  for (const auto& file : plan_.files)
    gtk_list_store_insert_with_values(store_, nullptr, -1, kSend, !unticked_.count(file.remoteName), kCanSend, TRUE,
                                      kPath, file.remoteName.c_str(), kSize, HumanSize(file.size).c_str(), kNote, "", -1);
  for (const auto& left : plan_.leftOut)
    gtk_list_store_insert_with_values(store_, nullptr, -1, kSend, FALSE, kCanSend, FALSE, kPath,
                                      left.file.remoteName.c_str(), kSize, HumanSize(left.file.size).c_str(), kNote,
                                      ("left out: " + left.reason).c_str(), -1);
  ShowSummary();
}

// Counts from plan_ and unticked_, not from the rows. With three files of which one is unticked,
// and one page left out, it reads "2 files to send", the size of those two, "1 unticked." and "1
// page left out". A listing problem replaces all of that.
void UploadWindow::ShowSummary() {
  std::size_t count = 0, unticked = 0;
  std::uint64_t bytes = 0;
  for (const auto& file : plan_.files) {
    if (unticked_.count(file.remoteName)) {
      ++unticked;
    } else {
      ++count;
      bytes += file.size;
    }
  }
  std::string summary;
  if (!listProblem_.empty()) {
    summary = listProblem_;
  } else {
    summary = std::to_string(count) + (count == 1 ? " file" : " files") + " to send, " + HumanSize(bytes) + ".";
    if (unticked > 0) summary += " " + std::to_string(unticked) + " unticked.";
    if (!plan_.leftOut.empty())
      summary += " " + std::to_string(plan_.leftOut.size()) + (plan_.leftOut.size() == 1 ? " page" : " pages") +
                 " left out: not locked, anyone could read " + (plan_.leftOut.size() == 1 ? "it." : "them.");
  }
  gtk_label_set_text(GTK_LABEL(listSummary_), summary.c_str());
}

// Parses on each change of the field without contacting the server. It shows where the files would
// go, the parser's complaint, or, for an empty field, how the two sftp forms differ.
void UploadWindow::ShowServerHint() {
  const std::string url = Trimmed(gtk_entry_get_text(GTK_ENTRY(server_)));
  std::string hint, problem;
  if (url.empty()) {
    hint = "sftp://host/~/www puts the files in www in your login folder; sftp://host/www in /www from the server's root.";
  } else if (const auto server = ParseServerUrl(url, &problem)) {
    hint = "Files go to " + DescribeFolder(*server) + ", on " + server->host + ".";
    if (server->protocol == Protocol::Ftp) hint += " ftp:// sends your password and pages unencrypted.";
  } else {
    hint = problem;
  }
  gtk_label_set_text(GTK_LABEL(serverHint_), hint.c_str());
}

// Cancel is the opposite of everything else: usable only during an upload. Locking the fields and
// the list keeps the form as it was when the job was made.
void UploadWindow::SetRunning(bool running) {
  for (GtkWidget* w : {server_, user_, password_, useKey_, remember_, local_, chooseFolder_, chooseFiles_, upload_, close_, list_})
    gtk_widget_set_sensitive(w, !running);
  gtk_widget_set_sensitive(cancel_, running);
}

void UploadWindow::Say(const std::string& text) { gtk_label_set_text(GTK_LABEL(status_), text.c_str()); }

// Adds to the warnings already shown instead of replacing them, one per line. They stay until
// ClearWarnings runs at the next start.
void UploadWindow::Warn(const std::string& text) {
  warnings_text_.push_back(text);
  std::string shown;
  for (const auto& warning : warnings_text_) shown += (shown.empty() ? "⚠ " : "\n⚠ ") + warning;
  gtk_label_set_text(GTK_LABEL(warnings_), shown.c_str());
  gtk_widget_show(warnings_);
}

void UploadWindow::ClearWarnings() {
  warnings_text_.clear();
  gtk_label_set_text(GTK_LABEL(warnings_), "");
  gtk_widget_hide(warnings_);
}

void UploadWindow::ChooseLocal(bool folder) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      folder ? "Folder to upload" : "Files to upload", GTK_WINDOW(window_),
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), !folder);
  const std::string current = gtk_entry_get_text(GTK_ENTRY(local_));
  // A folder in the field becomes the dialog's starting point; a file, a joined list or a path
  // that does not exist leaves GTK's own choice.
  if (!current.empty() && g_file_test(current.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), current.c_str());
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    chosenFiles_.clear();
    // Each name is copied into a std::string, so the list and its strings can be freed right
    // after.
    for (GSList* n = names; n; n = n->next) chosenFiles_.push_back(static_cast<char*>(n->data));
    g_slist_free_full(names, g_free);
    chosenText_.clear();
    for (const auto& name : chosenFiles_) chosenText_ += (chosenText_.empty() ? "" : "; ") + name;
    // Ticks belong to the previous selection; a file of the same name in the new one starts
    // ticked.
    unticked_.clear();
    // chosenFiles_ and chosenText_ must be complete by now, because LocalPaths compares this text
    // with chosenText_. Setting it also starts the typing timer, and the direct call below lists
    // the files without that wait.
    gtk_entry_set_text(GTK_ENTRY(local_), chosenText_.c_str());
    ListFiles();
  }
  // gtk_dialog_run does not destroy the dialog, whatever the answer.
  gtk_widget_destroy(dialog);
}

// Checks the form, saves what is to be remembered and starts the worker. Each early return comes
// before SetRunning and before uploader_ is set, so a refused start leaves the form usable with
// the reason in the status line.
void UploadWindow::StartUpload() {
  if (uploader_) return;
  // A listing that came due during the upload would rebuild the rows that Finished is to write the
  // results into.
  if (relist_) {
    g_source_remove(relist_);
    relist_ = 0;
  }
  ClearWarnings();
  std::string problem;
  const std::string url = Trimmed(gtk_entry_get_text(GTK_ENTRY(server_)));
  const auto server = ParseServerUrl(url, &problem);
  if (!server) return Say(problem);
  // Listed again now: a page that became plain since the list was shown is not sent.
  ListFiles();
  const std::vector<std::string> paths = LocalPaths();
  if (paths.empty()) return Say("Choose the folder of your locked pages, or files, to upload.");
  UploadJob job;
  job.server = *server;
  for (const auto& file : plan_.files)
    if (!unticked_.count(file.remoteName)) job.files.push_back(file);
  // If nothing was found at all, the summary already says why and is repeated; otherwise files
  // exist but are unticked or left out.
  if (job.files.empty())
    return Say(plan_.files.empty() && plan_.leftOut.empty() ? gtk_label_get_text(GTK_LABEL(listSummary_))
                                                              : "Nothing to send: every file is left out.");
  job.login.user = Trimmed(gtk_entry_get_text(GTK_ENTRY(user_)));
  // The user field wins; a name inside the server address is the fallback.
  if (job.login.user.empty()) job.login.user = server->user;
  if (job.login.user.empty()) return Say("Type the user name the server knows you by.");
  job.login.password = gtk_entry_get_text(GTK_ENTRY(password_));
  // The box counts for SFTP only. Its plain state is saved further down, so using another protocol
  // once does not lose the preference.
  job.login.useSshKey = server->protocol == Protocol::Sftp && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(useKey_));

  // Remember what was typed, the password only in the keyring and only when asked to; a wish
  // that cannot be kept is not recorded as kept.
  bool remember = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(remember_));
  // With an empty password box nothing is stored, yet the wish to remember stays on.
  if (remember && !job.login.password.empty()) {
    if (!StorePassword(url, job.login.user, job.login.password, &problem)) {
      Warn("The password was not kept: there is no keyring to keep it in (" + problem + ").");
      remember = false;
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(remember_), FALSE);
    }
  } else if (!remember && settings_.rememberPassword) {
    // settings_ still holds the previous server and user here, which is the pair the old password
    // was kept under. This must stay ahead of the assignments below.
    ForgetPassword(settings_.server, settings_.user);
  }
  if (url != settings_.server) settings_.certificatePin.clear();
  settings_.server = url;
  settings_.user = job.login.user;
  // A single folder is remembered as it is; for files the parent of the first is kept, so
  // /w/a.html gives /w. paths cannot be empty here, as that case returned above.
  if (paths.size() == 1 && g_file_test(paths[0].c_str(), G_FILE_TEST_IS_DIR)) {
    settings_.localFolder = paths[0];
  } else {
    gchar* folder = g_path_get_dirname(paths[0].c_str());
    settings_.localFolder = folder;
    g_free(folder);
  }
  settings_.useSshKey = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(useKey_));
  settings_.rememberPassword = remember;
  if (!SaveSettings(settings_, &problem)) Warn("Settings not saved: " + problem + ".");
  // Read after the check above, so a pin accepted for another address is not passed on.
  job.pinnedPublicKey = settings_.certificatePin;
  if (server->protocol == Protocol::Ftp) Warn("ftp:// sends your password and pages unencrypted; prefer sftp:// or ftps://.");

  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), 0);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progress_), "");
  Say("Connecting to " + server->host + "…");
  sentTo_ = server->folder;
  SetRunning(true);
  // Has to exist before the thread starts, since the thread uses it at once.
  uploader_ = std::make_unique<Uploader>();
  // The job is copied into the thread, as the local one ends with this function. The window is
  // captured by pointer, which holds because the destructor waits for Finished.
  worker_ = std::thread([this, job] {
    // The report is handed to the GTK thread on the heap, and the idle callback deletes it, with
    // the pair, once Finished has returned. Queuing that callback is the thread's last step.
    auto* report = new UploadReport(uploader_->Run(job, *this));
    g_idle_add(
        [](gpointer data) {
          auto* pair = static_cast<std::pair<UploadWindow*, UploadReport*>*>(data);
          pair->first->Finished(*pair->second);
          delete pair->second;
          delete pair;
          return G_SOURCE_REMOVE;
        },
        new std::pair<UploadWindow*, UploadReport*>(this, report));
  });
}

// Runs on the GTK thread once the worker has queued its report, and puts the window back into its
// idle state before showing the outcome.
void UploadWindow::Finished(const UploadReport& report) {
  // The wait is short, as the thread has nothing left to do. Joining comes first so that the
  // uploader can be read and destroyed without the worker still using it.
  worker_.join();
  // Read before the reset below destroys the uploader. Saving the accepted pin lets the next
  // upload to this address pass it along in the job.
  if (!uploader_->AcceptedPin().empty()) {
    settings_.certificatePin = uploader_->AcceptedPin();
    SaveSettings(settings_, nullptr);
  }
  // This ends the destructor's wait and lets StartUpload, ticks and Escape behave as with no
  // upload.
  uploader_.reset();
  SetRunning(false);

  // Each sent file's outcome in its row of the list.
  std::map<std::string, const FileResult*> results;
  // The map points into report, so it is good only within this call.
  for (const auto& file : report.files) results[file.remotePath] = &file;
  GtkTreeIter row;
  for (bool more = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store_), &row); more;
       more = gtk_tree_model_iter_next(GTK_TREE_MODEL(store_), &row)) {
    gchar* name = nullptr;
    gboolean send = FALSE;
    gtk_tree_model_get(GTK_TREE_MODEL(store_), &row, kPath, &name, kSend, &send, -1);
    // Results are keyed by full remote path: folder "www" and row "a.html" are looked up as
    // "www/a.html".
    const auto found = results.find(sentTo_ + "/" + name);
    g_free(name);
    // Unticked rows and those left out had no part in the job and keep their note.
    if (!send || found == results.end()) continue;
    const FileResult& file = *found->second;
    // A file without success is either tried and failed, with its reason, or never reached because
    // the upload stopped earlier.
    const std::string note = file.uploaded ? "✔ uploaded" : file.tried ? "✘ " + file.reason : "not sent";
    gtk_list_store_set(store_, &row, kNote, note.c_str(), -1);
  }

  // The outcome, each distinct failure once with the files it hit.
  const std::size_t uploaded = report.Uploaded();
  std::string text;
  // A reason for stopping takes the place of "Done."; when some files failed without one, the text
  // starts with the count.
  if (!report.stopReason.empty()) text = report.stopReason;
  else if (report.AllUploaded()) text = "Done.";
  if (!text.empty()) text += " ";
  text += std::to_string(uploaded) + " of " + std::to_string(report.files.size()) + " files uploaded.";
  for (const auto& group : GroupFailures(report)) {
    text += "\n" + group.reason + " — ";
    // Names at most three files per reason: with five, three are listed and "and 2 more" follows.
    for (std::size_t i = 0; i < group.remotePaths.size() && i < 3; ++i) text += (i ? ", " : "") + group.remotePaths[i];
    if (group.remotePaths.size() > 3) text += " and " + std::to_string(group.remotePaths.size() - 3) + " more";
  }
  Say(text);
  std::cerr << "veilmark-upload: " << text << "\n";  // the outcome for whoever started the window, too
  // Filled only on full success; otherwise the bar stays where the last progress report left it.
  if (report.AllUploaded()) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), 1.0);
}

void UploadWindow::OnProgress(const Progress& progress) {
  std::lock_guard<std::mutex> lock(progressLock_);
  // Overwrites figures not yet shown: only the newest matter, so a fast upload cannot fill the
  // loop with redraws.
  latest_ = progress;
  if (progressPending_) return;  // one redraw queued at a time, with the newest figures
  progressPending_ = true;
  g_idle_add([](gpointer data) {
    static_cast<UploadWindow*>(data)->ShowProgress();
    return G_SOURCE_REMOVE;
  }, this);
}

void UploadWindow::ShowProgress() {
  Progress p;
  {
    // The lock covers only the copy and the flag, so the worker is not held up while widgets are
    // updated. Clearing the flag under the same lock means a report arriving afterwards queues a
    // new redraw.
    std::lock_guard<std::mutex> lock(progressLock_);
    p = latest_;
    progressPending_ = false;
  }
  const std::string text = std::to_string(p.filesDone) + " of " + std::to_string(p.filesTotal) + " files, " +
                           HumanSize(p.bytesDone) + " of " + HumanSize(p.bytesTotal);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progress_), text.c_str());
  // 512 of 2048 bytes gives 0.25. A total of 0, as with empty files, shows 0 instead of dividing
  // by it.
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_),
                                p.bytesTotal ? static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal) : 0.0);
  // Waits for the first bytes so that "Connecting to" stays visible until data flows, and leaves
  // the status alone once the upload has ended.
  if (uploader_ && !p.currentFile.empty() && p.bytesDone > 0) Say("Uploading " + p.currentFile + "…");
}

bool UploadWindow::Ask(const std::string& primary, const std::string& secondary, const char* acceptLabel) {
  if (closing_) return false;
  // The texts go in through "%s" because they contain words from the server, where a percent sign
  // must not be read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", primary.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, acceptLabel, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);  // refusing is the safe default
  // Escape or closing the dialog gives another response and so counts as refusal. The nested loop
  // keeps handling events, so closing_ may change meanwhile and is tested again below.
  const bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(dialog);
  return accepted && !closing_;
}

// Called on the uploading thread, which waits here while the user decides. There is no accepting
// for one session: trust also means remember.
HostKeyAnswer UploadWindow::UnknownHostKey(const HostKey& key) {
  return AskOnGuiThread<HostKeyAnswer>([this, key] {
    const bool accepted = Ask("Unknown server " + key.host + ":" + std::to_string(key.port),
                              "Your known hosts do not list this server yet. Its " + key.type + " key has the fingerprint\n\n" +
                                  key.fingerprint +
                                  "\n\nCompare it with the one your host publishes before you trust it.",
                              "_Trust and remember");
    return accepted ? HostKeyAnswer::AcceptAndRemember : HostKeyAnswer::Reject;
  });
}

// Blocks the uploading thread like the host key question. Only the yes or no is returned here; the
// pin to keep is fetched from the uploader in Finished.
bool UploadWindow::AcceptCertificate(const Certificate& c) {
  return AskOnGuiThread<bool>([this, c] {
    return Ask("Untrusted certificate for " + c.host + ":" + std::to_string(c.port),
               c.problem + "\n\nSubject: " + c.subject + "\nIssued by: " + c.issuer + "\nSHA-256 fingerprint:\n" +
                   c.fingerprint + "\n\nAccept it only if this is the fingerprint your host publishes.",
               "_Accept this certificate");
  });
}

}  // namespace

int RunUploadWindow(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_set_application_name(kTitle);
  gtk_window_set_default_icon_name("veilmark");
  // Read after gtk_init, which removes the options it knows from argv, so what is left in first
  // place is the offered path.
  std::string offered = argc > 1 ? argv[1] : "";
  {
    // The inner scope makes the destructor run, and with it the wait for a cancelled upload,
    // before the function returns.
    UploadWindow window(offered);
    // Ended by the session (SIGTERM, SIGHUP) or Ctrl-C: closed as by its Close button, so an
    // upload under way is cancelled and its temporary file removed from the server.
    std::vector<guint> sources;
    // GLib calls these handlers from the main loop and not inside the signal itself, so they may
    // use GTK.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
      sources.push_back(g_unix_signal_add(signal, +[](gpointer data) -> gboolean {
        static_cast<UploadWindow*>(data)->Close();
        // The source stays installed, so a repeated signal is handled too and the ids below are
        // still valid when removed.
        return G_SOURCE_CONTINUE;
      }, &window));
    gtk_widget_show_all(window.Window());
    gtk_main();
    // Removed while the window still exists, because the handlers hold its address and the
    // destructor turns the loop again.
    for (guint source : sources) g_source_remove(source);
  }
  return 0;
}

}  // namespace upload
