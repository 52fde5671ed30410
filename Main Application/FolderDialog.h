// TFolderDialog: the window's "Lock a folder…" job. A dialog of the program's own asks for the
// folder to lock, the folder to write, the password twice, an optional key ring file (its readers
// kept in a "Readers…" dialog), the format and whether to inline
// assets and whether the pages offer to remember their key; the job then runs on worker threads while a progress bar with Cancel shows how far it
// is, and a summary with "Open folder" ends it, with the files that the leak audit found still
// showing the pages' text listed under it. The main window stays responsive throughout.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lockcore/Audit.h"

class TFolderDialog {
 public:
  // `settingsFile` keeps the choice of "Remember on this device" and the key ring file from one
  // job to the next.
  TFolderDialog(GtkWindow* owner, std::string settingsFile);
  ~TFolderDialog();  // cancels a running job and waits for it
  TFolderDialog(const TFolderDialog&) = delete;
  TFolderDialog& operator=(const TFolderDialog&) = delete;

  // Shows the dialog: the form again once a job has ended, else as it is.
  void Present();
  GtkWidget* Handle() const { return window_; }
  // Raised when a job has ended, with the folder it wrote to (pages in it may have failed).
  std::function<void(const std::string& outputFolder)> OnFinished;
  // "Look of the locked page…": the window shows its panel (the look is kept in `settingsFile`
  // and used by the next strong job).
  std::function<void()> OnLook;

  struct JobState;  // shared with the worker thread

 private:
  void ShowPage(const char* name);
  void LockClick();
  void CancelClick();
  void OpenFolderClick();
  void ChooseFolder(GtkWidget* entry, bool forWriting);
  void ChooseKeyRing();
  void ReadersClick();
  void ShowProgress();
  void ShowSummary();
  void ShowFindings(const lockcore::AuditReport& audit, std::string& report);

  static void on_lock_clicked(GtkButton*, gpointer self);
  static void on_cancel_clicked(GtkButton*, gpointer self);
  static void on_close_clicked(GtkButton*, gpointer self);
  static void on_open_folder_clicked(GtkButton*, gpointer self);
  static void on_choose_source_clicked(GtkButton*, gpointer self);
  static void on_choose_output_clicked(GtkButton*, gpointer self);
  static void on_look_clicked(GtkButton*, gpointer self);
  static void on_choose_keyring_clicked(GtkButton*, gpointer self);
  static void on_readers_clicked(GtkButton*, gpointer self);
  static void on_keyring_changed(GtkEditable*, gpointer self);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_key_press_event(GtkWidget*, GdkEventKey* event, gpointer self);

  GtkWindow* owner_;
  std::string settingsFile_;
  GtkWidget* window_ = nullptr;
  GtkWidget* stack_ = nullptr;
  GtkWidget* SourceEntry = nullptr;
  GtkWidget* OutputEntry = nullptr;
  GtkWidget* PasswordEntry = nullptr;
  GtkWidget* PasswordAgainEntry = nullptr;
  GtkWidget* StrongRadio = nullptr;
  GtkWidget* ClassicRadio = nullptr;
  GtkWidget* RecursiveCheck = nullptr;
  GtkWidget* InlineCheck = nullptr;
  GtkWidget* PrivateAssetsCheck = nullptr;
  GtkWidget* ReplaceCheck = nullptr;
  GtkWidget* RememberCheck = nullptr;
  GtkWidget* KeyRingEntry = nullptr;  // optional: the site's key ring file
  GtkWidget* ReadersButton = nullptr;
  GtkWidget* ErrorLabel = nullptr;
  GtkWidget* LockButton = nullptr;
  GtkWidget* ProgressBar = nullptr;
  GtkWidget* CurrentLabel = nullptr;
  GtkWidget* JobCancelButton = nullptr;
  GtkWidget* SummaryLabel = nullptr;
  GtkWidget* ReportView = nullptr;
  GtkWidget* AuditLabel = nullptr;        // how many files still show the pages' text
  GtkWidget* FindingsScroller = nullptr;  // holds FindingsView
  GtkWidget* FindingsView = nullptr;      // one row per finding: file, where, locked page, text
  GtkWidget* OpenFolderButton = nullptr;

  std::shared_ptr<JobState> job_;
  std::thread worker_;
  std::string outputFolder_;
  std::string keyRingNote_;  // a key ring made for the job, told in its summary
};
