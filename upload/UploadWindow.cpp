// The uploader's GTK window and the hand-over between it and the uploading thread.
#include "upload/UploadWindow.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "upload/UploadEngine.h"
#include "upload/UploadSettings.h"

namespace upload {
namespace {

constexpr char kTitle[] = "Upload Your Locked Pages";

// Runs f on the GTK thread and waits for its answer (used from the uploading thread only).
template <typename T, typename F>
T AskOnGuiThread(F f) {
  struct Call {
    F f;
    std::promise<T> answer;
  } call{std::move(f), {}};
  auto future = call.answer.get_future();
  g_idle_add(
      [](gpointer data) {
        auto* c = static_cast<Call*>(data);
        c->answer.set_value(c->f());
        return G_SOURCE_REMOVE;
      },
      &call);
  return future.get();
}

class UploadWindow : public UploadObserver {
 public:
  explicit UploadWindow(const std::string& offeredFolder);
  ~UploadWindow() override;
  GtkWidget* Window() const { return window_; }

  // UploadObserver, called on the uploading thread.
  void OnProgress(const Progress& progress) override;
  HostKeyAnswer UnknownHostKey(const HostKey& key) override;
  bool AcceptCertificate(const Certificate& certificate) override;

 private:
  void Row(GtkGrid* grid, int row, const char* label, GtkWidget* field, GtkWidget* target);
  void StartUpload();
  void Finished(const UploadReport& report);
  void ShowProgress();
  void SetRunning(bool running);
  void Say(const std::string& text);
  void ChooseLocal(bool folder);
  bool Ask(const std::string& primary, const std::string& secondary, const char* acceptLabel);

  GtkWidget* window_ = nullptr;
  GtkWidget *server_, *user_, *password_, *useKey_, *remember_, *local_;
  GtkWidget *chooseFolder_, *chooseFiles_, *upload_, *cancel_, *close_;
  GtkWidget *progress_, *status_, *results_;
  std::vector<std::string> chosenFiles_;  // several files picked at once
  std::string chosenText_;                // how they are shown in the local field

  UploadSettings settings_;
  std::unique_ptr<Uploader> uploader_;
  std::thread worker_;
  std::mutex progressLock_;
  Progress latest_;
  bool progressPending_ = false;
  bool closing_ = false;
};

UploadWindow::UploadWindow(const std::string& offeredFolder) : settings_(LoadSettings()) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window_), 620, 460);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_container_add(GTK_CONTAINER(window_), box);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);

  server_ = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(server_), "sftp://example.com/www  (or ftps://, ftp://)");
  user_ = gtk_entry_new();
  password_ = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(password_), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(password_), GTK_INPUT_PURPOSE_PASSWORD);
  for (GtkWidget* entry : {server_, user_, password_})  // Enter in any box presses Upload
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  useKey_ = gtk_check_button_new_with_label("Log in with my SSH key or agent (SFTP; the password box is then the key's passphrase)");
  remember_ = gtk_check_button_new_with_label("Remember password (in the desktop keyring)");
  local_ = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(local_), TRUE);
  GtkWidget* localBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  chooseFolder_ = gtk_button_new_with_mnemonic("_Folder…");
  chooseFiles_ = gtk_button_new_with_mnemonic("F_iles…");
  gtk_box_pack_start(GTK_BOX(localBox), local_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(localBox), chooseFolder_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(localBox), chooseFiles_, FALSE, FALSE, 0);

  Row(GTK_GRID(grid), 0, "_Server:", server_, server_);
  Row(GTK_GRID(grid), 1, "_User:", user_, user_);
  Row(GTK_GRID(grid), 2, "_Password:", password_, password_);
  gtk_grid_attach(GTK_GRID(grid), useKey_, 1, 3, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), remember_, 1, 4, 1, 1);
  Row(GTK_GRID(grid), 5, "_Local:", localBox, local_);

  progress_ = gtk_progress_bar_new();
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(progress_), TRUE);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progress_), "");
  gtk_box_pack_start(GTK_BOX(box), progress_, FALSE, FALSE, 0);
  status_ = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(status_), 0);
  gtk_label_set_line_wrap(GTK_LABEL(status_), TRUE);
  gtk_label_set_selectable(GTK_LABEL(status_), TRUE);
  gtk_box_pack_start(GTK_BOX(box), status_, FALSE, FALSE, 0);
  results_ = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(results_), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(results_), GTK_WRAP_WORD_CHAR);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroller), results_);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);

  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 6);
  upload_ = gtk_button_new_with_mnemonic("_Upload");
  cancel_ = gtk_button_new_with_mnemonic("_Cancel");
  close_ = gtk_button_new_with_mnemonic("C_lose");
  gtk_container_add(GTK_CONTAINER(buttons), cancel_);
  gtk_container_add(GTK_CONTAINER(buttons), close_);
  gtk_container_add(GTK_CONTAINER(buttons), upload_);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  gtk_widget_set_can_default(upload_, TRUE);
  gtk_window_set_default(GTK_WINDOW(window_), upload_);

  // What was used last time, and the folder the main window offers if it offers one.
  gtk_entry_set_text(GTK_ENTRY(server_), settings_.server.c_str());
  gtk_entry_set_text(GTK_ENTRY(user_), settings_.user.c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(useKey_), settings_.useSshKey);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(remember_), settings_.rememberPassword);
  gtk_entry_set_text(GTK_ENTRY(local_), (!offeredFolder.empty() ? offeredFolder : settings_.localFolder).c_str());
  if (settings_.rememberPassword && !settings_.server.empty()) {
    std::string problem;
    if (auto password = LookUpPassword(settings_.server, settings_.user, &problem))
      gtk_entry_set_text(GTK_ENTRY(password_), password->c_str());
    else
      Say("The remembered password could not be read from the keyring: " + problem);
  }
  gtk_widget_grab_focus(settings_.server.empty() ? server_ : settings_.user.empty() ? user_ : password_);
  SetRunning(false);

  g_signal_connect_swapped(upload_, "clicked", G_CALLBACK(+[](UploadWindow* self) { self->StartUpload(); }), this);
  g_signal_connect_swapped(cancel_, "clicked", G_CALLBACK(+[](UploadWindow* self) {
                             if (self->uploader_) self->uploader_->Cancel();
                             self->Say("Cancelling…");
                           }), this);
  g_signal_connect_swapped(close_, "clicked", G_CALLBACK(+[](UploadWindow* self) { gtk_window_close(GTK_WINDOW(self->window_)); }), this);
  g_signal_connect_swapped(chooseFolder_, "clicked", G_CALLBACK(+[](UploadWindow* self) { self->ChooseLocal(true); }), this);
  g_signal_connect_swapped(chooseFiles_, "clicked", G_CALLBACK(+[](UploadWindow* self) { self->ChooseLocal(false); }), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<UploadWindow*>(data);
                     self->closing_ = true;
                     if (self->uploader_) self->uploader_->Cancel();
                     gtk_main_quit();
                     return TRUE;
                   }), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     auto* self = static_cast<UploadWindow*>(data);
                     if (event->keyval != GDK_KEY_Escape) return FALSE;
                     gtk_button_clicked(GTK_BUTTON(self->uploader_ ? self->cancel_ : self->close_));
                     return TRUE;
                   }), this);
}

UploadWindow::~UploadWindow() {
  // An upload still under way is cancelled; the loop keeps turning until it has ended, since the
  // thread may wait on a question to the window, and Finished() joins it.
  closing_ = true;
  if (uploader_) uploader_->Cancel();
  while (uploader_) g_main_context_iteration(nullptr, TRUE);
  gtk_widget_destroy(window_);
}

void UploadWindow::Row(GtkGrid* grid, int row, const char* label, GtkWidget* field, GtkWidget* target) {
  GtkWidget* caption = gtk_label_new_with_mnemonic(label);
  gtk_label_set_xalign(GTK_LABEL(caption), 1);
  gtk_label_set_mnemonic_widget(GTK_LABEL(caption), target);
  gtk_widget_set_hexpand(field, TRUE);
  gtk_grid_attach(grid, caption, 0, row, 1, 1);
  gtk_grid_attach(grid, field, 1, row, 1, 1);
}

void UploadWindow::SetRunning(bool running) {
  for (GtkWidget* w : {server_, user_, password_, useKey_, remember_, local_, chooseFolder_, chooseFiles_, upload_, close_})
    gtk_widget_set_sensitive(w, !running);
  gtk_widget_set_sensitive(cancel_, running);
}

void UploadWindow::Say(const std::string& text) { gtk_label_set_text(GTK_LABEL(status_), text.c_str()); }

void UploadWindow::ChooseLocal(bool folder) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      folder ? "Folder to upload" : "Files to upload", GTK_WINDOW(window_),
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), !folder);
  const std::string current = gtk_entry_get_text(GTK_ENTRY(local_));
  if (!current.empty() && g_file_test(current.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), current.c_str());
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    chosenFiles_.clear();
    for (GSList* n = names; n; n = n->next) chosenFiles_.push_back(static_cast<char*>(n->data));
    g_slist_free_full(names, g_free);
    chosenText_.clear();
    for (const auto& name : chosenFiles_) chosenText_ += (chosenText_.empty() ? "" : "; ") + name;
    gtk_entry_set_text(GTK_ENTRY(local_), chosenText_.c_str());
  }
  gtk_widget_destroy(dialog);
}

void UploadWindow::StartUpload() {
  if (uploader_) return;
  std::string problem;
  const std::string url = gtk_entry_get_text(GTK_ENTRY(server_));
  const auto server = ParseServerUrl(url, &problem);
  if (!server) return Say(problem);
  const std::string local = gtk_entry_get_text(GTK_ENTRY(local_));
  const std::vector<std::string> paths =
      !chosenFiles_.empty() && local == chosenText_ ? chosenFiles_ : std::vector<std::string>{local};
  UploadJob job;
  job.server = *server;
  job.files = CollectFiles(local.empty() ? std::vector<std::string>{} : paths, &problem);
  if (job.files.empty()) return Say(problem);
  job.login.user = gtk_entry_get_text(GTK_ENTRY(user_));
  if (job.login.user.empty()) job.login.user = server->user;
  if (job.login.user.empty()) return Say("Type the user name the server knows you by.");
  job.login.password = gtk_entry_get_text(GTK_ENTRY(password_));
  job.login.useSshKey = server->protocol == Protocol::Sftp && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(useKey_));

  // Remember what was typed, the password only in the keyring and only when asked to.
  const bool remember = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(remember_));
  std::string note;
  if (remember && !job.login.password.empty()) {
    if (!StorePassword(url, job.login.user, job.login.password, &problem))
      note = "The password was not kept (no keyring: " + problem + "). ";
  } else if (!remember && settings_.rememberPassword) {
    ForgetPassword(settings_.server, settings_.user);
  }
  if (url != settings_.server) settings_.certificatePin.clear();
  settings_.server = url;
  settings_.user = job.login.user;
  if (paths.size() == 1 && g_file_test(paths[0].c_str(), G_FILE_TEST_IS_DIR)) {
    settings_.localFolder = paths[0];
  } else {
    gchar* folder = g_path_get_dirname(paths[0].c_str());
    settings_.localFolder = folder;
    g_free(folder);
  }
  settings_.useSshKey = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(useKey_));
  settings_.rememberPassword = remember;
  if (!SaveSettings(settings_, &problem)) note += "Settings not saved: " + problem + ". ";
  job.pinnedPublicKey = settings_.certificatePin;

  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(results_)), "", -1);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), 0);
  Say(note + "Connecting to " + server->host + "…");
  if (server->protocol == Protocol::Ftp)
    Say(note + "Connecting… (ftp:// sends your password and pages unencrypted)");
  SetRunning(true);
  uploader_ = std::make_unique<Uploader>();
  worker_ = std::thread([this, job] {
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

void UploadWindow::Finished(const UploadReport& report) {
  worker_.join();
  if (!uploader_->AcceptedPin().empty()) {
    settings_.certificatePin = uploader_->AcceptedPin();
    SaveSettings(settings_, nullptr);
  }
  uploader_.reset();
  SetRunning(false);
  std::string text;
  std::size_t uploaded = 0;
  for (const auto& file : report.files) {
    if (file.uploaded) ++uploaded;
    text += (file.uploaded ? "✔ " : "✘ ") + file.remotePath + (file.uploaded ? "" : ": " + file.reason) + "\n";
  }
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(results_)), text.c_str(), -1);
  std::string summary = std::to_string(uploaded) + " of " + std::to_string(report.files.size()) + " files uploaded.";
  if (report.cancelled) summary = "Cancelled. " + summary;
  else if (report.AllUploaded()) summary = "Done. " + summary;
  else summary += " See below for what failed and why.";
  Say(summary);
  if (!report.cancelled && !report.files.empty())
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), report.AllUploaded() ? 1.0 : gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress_)));
}

void UploadWindow::OnProgress(const Progress& progress) {
  std::lock_guard<std::mutex> lock(progressLock_);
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
    std::lock_guard<std::mutex> lock(progressLock_);
    p = latest_;
    progressPending_ = false;
  }
  const std::string text = std::to_string(p.filesDone) + " of " + std::to_string(p.filesTotal) + " files, " +
                           HumanSize(p.bytesDone) + " of " + HumanSize(p.bytesTotal);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(progress_), text.c_str());
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_),
                                p.bytesTotal ? static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal) : 0.0);
  if (uploader_ && !p.currentFile.empty()) Say("Uploading " + p.currentFile + "…");
}

bool UploadWindow::Ask(const std::string& primary, const std::string& secondary, const char* acceptLabel) {
  if (closing_) return false;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", primary.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, acceptLabel, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);  // refusing is the safe default
  const bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(dialog);
  return accepted && !closing_;
}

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
  std::string offered = argc > 1 ? argv[1] : "";
  {
    UploadWindow window(offered);
    gtk_widget_show_all(window.Window());
    gtk_main();
  }
  return 0;
}

}  // namespace upload
