/*
 * Builds a GTK window that asks how a folder of pages is to be locked, runs the job on a worker
 * thread and shows the outcome. The constructor makes one stack with three pages, "form",
 * "progress" and "summary", and ShowPage switches between them. LockClick checks the form, plans
 * the job, prepares keys and cipher and starts the thread; the thread queues idle callbacks, which
 * call ShowProgress and at the end ShowSummary on the main loop. The dialog, the worker and every
 * queued callback share one JobState through shared_ptr, its progress guarded by a mutex. Closing
 * the window only hides it; the destructor is what cancels a job and joins the thread.
 */
#include "Main Application/FolderDialog.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "Main Application/Main.h"
#include "Main Application/ReadersDialog.h"
#include "lockcore/Audit.h"
#include "lockcore/FolderJob.h"
#include "lockcore/KeyRing.h"
#include "lockcore/PageCipher.h"
#include "lockcore/StrongPage.h"
#include "lockcore/Unicode.h"

// One job's state, made anew by each accepted Lock. It is held by shared_ptr because a queued idle
// callback can run after the dialog has gone: the callback then still finds valid memory, sees a
// null dialog pointer and does nothing more.
struct TFolderDialog::JobState {
  TFolderDialog* dialog = nullptr;  // main thread only; cleared when the dialog goes
  // Set on the main thread and handed by address to RunFolderJob on the worker, so it is atomic
  // and needs no mutex.
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  lockcore::FolderJobProgress progress;  // guarded by mutex
  bool progressPosted = false;           // guarded by mutex
  lockcore::FolderJobSummary summary;    // the worker's, read once it has posted the end
  // Like summary, written by the worker before it posts the end and read by ShowSummary after the
  // join, so it is not guarded. Empty means that RunFolderJob returned without throwing.
  std::string failure;                   // a job that could not run at all
  // Set before the thread starts and cleared by the end callback on the main loop, so the worker
  // never touches it.
  bool running = false;
};

namespace {

GtkWidget* Label(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  return label;
}

// Copies the text: the pointer GTK returns belongs to the entry and does not outlast the next
// edit.
std::string EntryText(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

// Overwrites an entry's text before clearing it, so the password does not linger in its buffer.
void WipeEntry(GtkWidget* entry) {
  const std::string blank(static_cast<std::size_t>(gtk_entry_get_text_length(GTK_ENTRY(entry))), ' ');
  gtk_entry_set_text(GTK_ENTRY(entry), blank.c_str());
  gtk_entry_set_text(GTK_ENTRY(entry), "");
}

}  // namespace

// Builds all three pages at once and reads two starting values, the remember tick and the key ring
// path, from the settings file. The window itself stays hidden until Present. Every signal gets
// this as its data, so the window must not outlive the dialog.
TFolderDialog::TFolderDialog(GtkWindow* owner, std::string settingsFile)
    : owner_(owner), settingsFile_(std::move(settingsFile)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, "FolderDialog");
  gtk_window_set_title(GTK_WINDOW(window_), "Lock a folder");
  gtk_window_set_transient_for(GTK_WINDOW(window_), owner);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_default_size(GTK_WINDOW(window_), 560, -1);
  gtk_container_set_border_width(GTK_CONTAINER(window_), 12);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press_event), this);

  stack_ = gtk_stack_new();
  gtk_container_add(GTK_CONTAINER(window_), stack_);

  // The form.
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  // Takes the entry by reference to the pointer, so that the row's new widget lands in the member
  // that the click handlers and LockClick read later.
  const auto folderRow = [&](int row, const char* text, GtkWidget*& entry, GCallback choose) {
    gtk_grid_attach(GTK_GRID(grid), Label(text), 0, row, 1, 1);
    entry = gtk_entry_new();
    gtk_widget_set_hexpand(entry, TRUE);
    gtk_grid_attach(GTK_GRID(grid), entry, 1, row, 1, 1);
    GtkWidget* button = gtk_button_new_with_label("Choose…");
    g_signal_connect(button, "clicked", choose, this);
    gtk_grid_attach(GTK_GRID(grid), button, 2, row, 1, 1);
  };
  folderRow(0, "Folder to lock:", SourceEntry, G_CALLBACK(on_choose_source_clicked));
  folderRow(1, "Folder to write:", OutputEntry, G_CALLBACK(on_choose_output_clicked));
  const auto passwordRow = [&](int row, const char* text, GtkWidget*& entry) {
    gtk_grid_attach(GTK_GRID(grid), Label(text), 0, row, 1, 1);
    entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    // Enter in a password box presses the window's default button, which ShowPage sets to Lock.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_grid_attach(GTK_GRID(grid), entry, 1, row, 2, 1);
  };
  passwordRow(2, "Password:", PasswordEntry);
  passwordRow(3, "Password again:", PasswordAgainEntry);

  gtk_grid_attach(GTK_GRID(grid), Label("Format:"), 0, 4, 1, 1);
  GtkWidget* formats = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  // The first button of a radio group starts out active, so the strong format is the default.
  StrongRadio = gtk_radio_button_new_with_mnemonic(nullptr, "Stro_ng (AES-256)");
  ClassicRadio = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(StrongRadio), "Cl_assic");
  gtk_box_pack_start(GTK_BOX(formats), StrongRadio, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(formats), ClassicRadio, FALSE, FALSE, 0);
  GtkWidget* lookButton = gtk_button_new_with_label("Look of the locked page…");
  gtk_widget_set_name(lookButton, "FolderDialogLook");
  g_signal_connect(lookButton, "clicked", G_CALLBACK(on_look_clicked), this);
  gtk_box_pack_end(GTK_BOX(formats), lookButton, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(grid), formats, 1, 4, 2, 1);

  RecursiveCheck = gtk_check_button_new_with_mnemonic("Include _sub-folders");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(RecursiveCheck), TRUE);
  gtk_grid_attach(GTK_GRID(grid), RecursiveCheck, 1, 5, 2, 1);
  InlineCheck = gtk_check_button_new_with_mnemonic("Put style sheets, scripts and images into the pages (_inline assets)");
  PrivateAssetsCheck = gtk_check_button_new_with_label("Lock images, style sheets and other files too (for sites served over https)");
  GtkWidget* assets = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_box_pack_start(GTK_BOX(assets), InlineCheck, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(assets), PrivateAssetsCheck, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(grid), assets, 1, 6, 2, 1);
  ReplaceCheck = gtk_check_button_new_with_mnemonic("_Replace files that exist in the folder to write");
  gtk_grid_attach(GTK_GRID(grid), ReplaceCheck, 1, 7, 2, 1);
  RememberCheck = gtk_check_button_new_with_mnemonic("The pages offer \"Re_member on this device\" (strong format)");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(RememberCheck), ReadRememberSetting(settingsFile_));
  gtk_grid_attach(GTK_GRID(grid), RememberCheck, 1, 8, 2, 1);
  gtk_grid_attach(GTK_GRID(grid),
                  Label("All pages get one key: a reader who unlocks one page and lets the browser remember it\n"
                        "opens them all. Without a key ring, whoever has the password has every page; with one,\n"
                        "each reader has a password of their own (Readers…)."),
                  0, 9, 3, 1);

  ErrorLabel = Label("");
  gtk_label_set_line_wrap(GTK_LABEL(ErrorLabel), TRUE);
  gtk_widget_set_name(ErrorLabel, "FolderDialogError");
  gtk_grid_attach(GTK_GRID(grid), ErrorLabel, 0, 10, 3, 1);

  GtkWidget* formButtons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(formButtons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(formButtons), 6);
  GtkWidget* formCancel = gtk_button_new_with_mnemonic("_Cancel");
  g_signal_connect(formCancel, "clicked", G_CALLBACK(on_close_clicked), this);
  LockButton = gtk_button_new_with_mnemonic("_Lock");
  // Needed before ShowPage makes this the window's default button; GTK accepts only a widget that
  // can be the default.
  gtk_widget_set_can_default(LockButton, TRUE);
  g_signal_connect(LockButton, "clicked", G_CALLBACK(on_lock_clicked), this);
  gtk_container_add(GTK_CONTAINER(formButtons), formCancel);
  gtk_container_add(GTK_CONTAINER(formButtons), LockButton);
  gtk_grid_attach(GTK_GRID(grid), formButtons, 0, 11, 3, 1);

  // The key ring, under the passwords: readers with passwords of their own, and one content key
  // that every rebuild of the site keeps.
  gtk_grid_insert_row(GTK_GRID(grid), 4);
  // Each insert at 4 pushes the rows from 4 on down by one, so the two together free rows 4 and 5.
  // The format row moves from 4 to 6 and the buttons from 11 to 13; the row numbers used above
  // this point are therefore not the final ones.
  gtk_grid_insert_row(GTK_GRID(grid), 4);
  GtkWidget* keyRingLabel = gtk_label_new_with_mnemonic("_Key ring (optional):");
  gtk_widget_set_halign(keyRingLabel, GTK_ALIGN_START);
  gtk_grid_attach(GTK_GRID(grid), keyRingLabel, 0, 4, 1, 1);
  KeyRingEntry = gtk_entry_new();
  gtk_widget_set_name(KeyRingEntry, "FolderDialogKeyRing");
  gtk_entry_set_placeholder_text(GTK_ENTRY(KeyRingEntry), "none: one password for every reader");
  gtk_label_set_mnemonic_widget(GTK_LABEL(keyRingLabel), KeyRingEntry);
  gtk_entry_set_text(GTK_ENTRY(KeyRingEntry), ReadKeyRingSetting(settingsFile_).c_str());
  gtk_grid_attach(GTK_GRID(grid), KeyRingEntry, 1, 4, 1, 1);
  GtkWidget* chooseKeyRing = gtk_button_new_with_label("Choose…");
  g_signal_connect(chooseKeyRing, "clicked", G_CALLBACK(on_choose_keyring_clicked), this);
  gtk_grid_attach(GTK_GRID(grid), chooseKeyRing, 2, 4, 1, 1);
  GtkWidget* keyRingHint = Label("Made on the first Lock, its first reader \"owner\" with the password above.");
  gtk_widget_set_sensitive(keyRingHint, FALSE);
  gtk_grid_attach(GTK_GRID(grid), keyRingHint, 1, 5, 1, 1);
  ReadersButton = gtk_button_new_with_mnemonic("Rea_ders…");
  g_signal_connect(ReadersButton, "clicked", G_CALLBACK(on_readers_clicked), this);
  gtk_grid_attach(GTK_GRID(grid), ReadersButton, 2, 5, 1, 1);
  // Set by hand here, since the entry got its stored text before the "changed" handler was
  // connected; from then on on_keyring_changed keeps the button in step.
  gtk_widget_set_sensitive(ReadersButton, !EntryText(KeyRingEntry).empty());
  g_signal_connect(KeyRingEntry, "changed", G_CALLBACK(on_keyring_changed), this);
  gtk_stack_add_named(GTK_STACK(stack_), grid, "form");

  // The running job.
  GtkWidget* running = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_box_pack_start(GTK_BOX(running), Label("Locking the folder…"), FALSE, FALSE, 0);
  ProgressBar = gtk_progress_bar_new();
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(ProgressBar), TRUE);
  gtk_box_pack_start(GTK_BOX(running), ProgressBar, FALSE, FALSE, 0);
  CurrentLabel = Label("");
  // A long path loses its beginning, so the name of the file being worked on stays in view.
  gtk_label_set_ellipsize(GTK_LABEL(CurrentLabel), PANGO_ELLIPSIZE_START);
  gtk_box_pack_start(GTK_BOX(running), CurrentLabel, FALSE, FALSE, 0);
  GtkWidget* runningButtons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(runningButtons), GTK_BUTTONBOX_END);
  JobCancelButton = gtk_button_new_with_mnemonic("_Cancel");
  g_signal_connect(JobCancelButton, "clicked", G_CALLBACK(on_cancel_clicked), this);
  gtk_container_add(GTK_CONTAINER(runningButtons), JobCancelButton);
  gtk_box_pack_end(GTK_BOX(running), runningButtons, FALSE, FALSE, 0);
  gtk_stack_add_named(GTK_STACK(stack_), running, "progress");

  // The summary.
  GtkWidget* done = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  SummaryLabel = Label("");
  gtk_box_pack_start(GTK_BOX(done), SummaryLabel, FALSE, FALSE, 0);
  // What the leak audit found in the written folder: a line, then one row per finding.
  AuditLabel = Label("");
  gtk_label_set_line_wrap(GTK_LABEL(AuditLabel), TRUE);
  gtk_label_set_xalign(GTK_LABEL(AuditLabel), 0);
  gtk_widget_set_name(AuditLabel, "FolderDialogAudit");
  gtk_box_pack_start(GTK_BOX(done), AuditLabel, FALSE, FALSE, 0);
  // The four text columns go in the order of findingColumns below, and ShowFindings fills them by
  // the same numbers 0 to 3; a change to one needs the others changed too.
  GtkListStore* findings = gtk_list_store_new(4, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  FindingsView = gtk_tree_view_new_with_model(GTK_TREE_MODEL(findings));
  // The view holds its own reference, so the store now lives as long as the view, and ShowFindings
  // gets it back from there.
  g_object_unref(findings);
  gtk_widget_set_name(FindingsView, "FolderDialogFindings");
  // The file's name gives way at its start (its own name stays); the other columns are shown
  // whole, the list scrolling sideways where they do not fit.
  const char* const findingColumns[] = {"File", "Line", "Shows text of", "Text"};
  for (int column = 0; column < 4; ++column) {
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    if (column == 0) g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_START, "width-chars", 24, nullptr);
    GtkTreeViewColumn* viewColumn =
        gtk_tree_view_column_new_with_attributes(findingColumns[column], cell, "text", column, nullptr);
    gtk_tree_view_column_set_resizable(viewColumn, TRUE);
    gtk_tree_view_column_set_expand(viewColumn, column == 0);
    gtk_tree_view_append_column(GTK_TREE_VIEW(FindingsView), viewColumn);
  }
  FindingsScroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(FindingsScroller, -1, 160);
  gtk_container_add(GTK_CONTAINER(FindingsScroller), FindingsView);
  gtk_box_pack_start(GTK_BOX(done), FindingsScroller, TRUE, TRUE, 0);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(scroller, -1, 140);
  ReportView = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(ReportView), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(ReportView), GTK_WRAP_WORD_CHAR);
  gtk_container_add(GTK_CONTAINER(scroller), ReportView);
  gtk_box_pack_start(GTK_BOX(done), scroller, TRUE, TRUE, 0);
  GtkWidget* doneButtons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(doneButtons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(doneButtons), 6);
  OpenFolderButton = gtk_button_new_with_mnemonic("_Open folder");
  g_signal_connect(OpenFolderButton, "clicked", G_CALLBACK(on_open_folder_clicked), this);
  GtkWidget* closeButton = gtk_button_new_with_mnemonic("C_lose");
  g_signal_connect(closeButton, "clicked", G_CALLBACK(on_close_clicked), this);
  gtk_container_add(GTK_CONTAINER(doneButtons), OpenFolderButton);
  gtk_container_add(GTK_CONTAINER(doneButtons), closeButton);
  gtk_box_pack_end(GTK_BOX(done), doneButtons, FALSE, FALSE, 0);
  gtk_stack_add_named(GTK_STACK(stack_), done, "summary");

  // The stack switches only to a child that is visible, so this must come before ShowPage. It is
  // called on the stack and not on the window, which would put the window on the screen already.
  gtk_widget_show_all(stack_);
  ShowPage("form");
}

// The order matters. The cancel flag goes first so that the join need not wait for the whole job,
// and the dialog pointer is cleared so that callbacks still in the queue leave this object alone.
// The join cannot deadlock on the main loop, because the worker only queues callbacks and does not
// wait for them. A std::thread destroyed while joinable would end the program.
TFolderDialog::~TFolderDialog() {
  if (job_) {
    job_->cancel = true;
    job_->dialog = nullptr;
  }
  if (worker_.joinable()) worker_.join();
  if (window_) gtk_widget_destroy(window_);
}

// Brings the window up, for the first time or again. While a job runs, the progress page is left
// as it is; when none runs and the summary is still up, the form comes back, ready for the next
// folder.
void TFolderDialog::Present() {
  if (!(job_ && job_->running) && std::string(gtk_stack_get_visible_child_name(GTK_STACK(stack_))) == "summary")
    ShowPage("form");
  gtk_window_present(GTK_WINDOW(window_));
}

// The name must be one of the three given to gtk_stack_add_named in the constructor. Only the form
// has a default button and a first field, so only there are the two set.
void TFolderDialog::ShowPage(const char* name) {
  gtk_stack_set_visible_child_name(GTK_STACK(stack_), name);
  if (std::string(name) == "form") {
    gtk_window_set_default(GTK_WINDOW(window_), LockButton);
    gtk_widget_grab_focus(SourceEntry);
  }
}

// Shared by both folder rows. The action for writing lets the user make a new folder in the
// chooser; the one for the source only picks a folder that exists.
void TFolderDialog::ChooseFolder(GtkWidget* entry, bool forWriting) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      forWriting ? "Folder to write" : "Folder to lock", GTK_WINDOW(window_),
      forWriting ? GTK_FILE_CHOOSER_ACTION_CREATE_FOLDER : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  if (!EntryText(entry).empty()) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), EntryText(entry).c_str());
  // A modal dialog runs its own loop here; the job, if any, goes on meanwhile on its threads.
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    // The name is null when the choice has no local path, and the entry then keeps its text. The
    // string is ours to free, and g_free takes null.
    if (folder) gtk_entry_set_text(GTK_ENTRY(entry), folder);
    g_free(folder);
  }
  gtk_widget_destroy(chooser);
}

void TFolderDialog::on_look_clicked(GtkButton*, gpointer self) {
  auto* dialog = static_cast<TFolderDialog*>(self);
  // Does nothing while no handler has been assigned.
  if (dialog->OnLook) dialog->OnLook();
}

void TFolderDialog::ChooseKeyRing() {
  // Saving, so that a file that is not there yet can be named (Lock makes it).
  GtkWidget* chooser = gtk_file_chooser_dialog_new("Key ring", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                   "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  const std::string kept = EntryText(KeyRingEntry);
  // A ring that exists is preselected; for an empty box or a path with no file yet, only a name is
  // suggested. The chooser writes nothing itself: picking an existing ring just names it, and
  // LockClick then opens it instead of making a new one.
  if (!kept.empty() && lockcore::KeyRingFileExists(kept)) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), kept.c_str());
  } else {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "site.vmkeys");
  }
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    // Setting the text fires "changed", which in turn enables the Readers button.
    if (file) gtk_entry_set_text(GTK_ENTRY(KeyRingEntry), file);
    g_free(file);
  }
  gtk_widget_destroy(chooser);
}

// Hands the readers dialog a picture of the form as it is now, without the checks that LockClick
// makes.
void TFolderDialog::ReadersClick() {
  TReadersDialog::Site site;
  site.keyRing = EntryText(KeyRingEntry);
  site.outputFolder = EntryText(OutputEntry);
  site.recursive = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(RecursiveCheck));
  // The form's password opens the ring when both boxes agree; else the dialog asks.
  site.typedPassword = [this] {
    // Read from the boxes whenever the function is called, not when the site is put together.
    // Boxes that differ give an empty string, the same as boxes left empty.
    const std::string password = EntryText(PasswordEntry);
    return password == EntryText(PasswordAgainEntry) ? password : std::string();
  };
  try {
    // Must stay ahead of the std::move of site below, which leaves keyRing without a dependable
    // value.
    WriteKeyRingSetting(settingsFile_, site.keyRing);
  } catch (const std::exception&) {
    // Not kept for next time; the readers are shown all the same.
  }
  TReadersDialog readers(GTK_WINDOW(window_), std::move(site));
  readers.Run();
}

// Goes from the cheap checks to the lasting steps: the form, the plan, the key ring, the settings,
// the look, the cipher, then the thread. Any refusal returns before the password boxes are wiped
// and before job_ is replaced, so the user can correct one thing and press Lock again.
void TFolderDialog::LockClick() {
  // Returns void, so that a check can show its message and leave the method in one statement;
  // called with an empty text further down, it removes the message of an earlier try.
  const auto refuse = [&](const std::string& message) { gtk_label_set_text(GTK_LABEL(ErrorLabel), message.c_str()); };
  lockcore::FolderJobOptions options;
  options.sources = {EntryText(SourceEntry)};
  options.outputFolder = EntryText(OutputEntry);
  options.recursive = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(RecursiveCheck));
  options.inlineAssets = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(InlineCheck));
  options.force = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ReplaceCheck));
  options.privateAssets = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(PrivateAssetsCheck));
  const std::string password = EntryText(PasswordEntry);
  // With an error_code, is_directory answers false for a path that is missing or cannot be looked
  // at, where the other overload may throw.
  std::error_code error;
  if (options.sources[0].empty() || !std::filesystem::is_directory(options.sources[0], error))
    return refuse("Choose the folder to lock.");
  if (options.outputFolder.empty()) return refuse("Choose the folder to write the locked pages to.");
  if (password.empty()) return refuse("Type a password.");
  if (password != EntryText(PasswordAgainEntry)) return refuse("The two passwords differ.");

  if (options.privateAssets && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ClassicRadio)))
    return refuse("Only the strong format locks images, style sheets and other files: choose Strong.");
  const std::string keyRing = EntryText(KeyRingEntry);
  if (!keyRing.empty() && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ClassicRadio)))
    return refuse("A key ring is for the strong format: choose Strong.");

  // Planned before the key ring is touched, so a folder that cannot be locked does not leave a new
  // ring file behind.
  lockcore::FolderJobPlan plan;
  try {
    plan = lockcore::PlanFolderJob(options);
  } catch (const lockcore::EOutputsExist& refused) {
    // Caught apart from the other failures because the form has a remedy for it, the Replace box.
    return refuse(std::string(refused.what()) + ". Tick \"Replace files that exist\" to replace them.");
  } catch (const std::exception& refused) {
    return refuse(refused.what());
  }
  const bool classic = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ClassicRadio));
  const bool remember = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(RememberCheck));
  // The key ring's site: made now when missing (before any page is sealed with it), else opened
  // with the password typed, which must be one of its readers'.
  std::optional<lockcore::StrongSiteKeys> siteKeys;
  // A note from the last job must not show up in this one's report; it is set again only when this
  // click makes a ring.
  keyRingNote_.clear();
  if (!keyRing.empty()) {
    try {
      if (!lockcore::KeyRingFileExists(keyRing)) {
        siteKeys = lockcore::CreateKeyRingFile(keyRing, password, lockcore::kFirstReaderName, lockcore::kDefaultIterations)
                       .SiteKeys(lockcore::RememberDays(remember));
        keyRingNote_ = lockcore::KeyRingMadeLine(keyRing, lockcore::kFirstReaderName);
      } else {
        // An existing ring is opened and not rewritten here. That is also the way taken when a
        // ring was made by an earlier click that was refused at a later step.
        siteKeys = lockcore::KeyRing::Open(lockcore::ReadKeyRingFile(keyRing), password)
                       .SiteKeys(lockcore::RememberDays(remember));
      }
    } catch (const lockcore::EKeyRing& refused) {
      // The ring's path goes in front, since the message is about that file and not about the
      // folder being locked.
      return refuse(keyRing + ": " + refused.what());
    } catch (const std::exception& failure) {
      return refuse(failure.what());
    }
  }
  refuse("");
  try {
    WriteRememberSetting(settingsFile_, remember);
    WriteKeyRingSetting(settingsFile_, keyRing);
  } catch (const std::exception&) {
    // Not kept for next time; the job goes on with the choice made now.
  }
  lockcore::CipherChoice choice;
  choice.classic = classic;
  choice.rememberDays = lockcore::RememberDays(remember);
  // Strong pages carry the look kept by "Look of the locked page…", checked as it is now.
  if (!classic) {
    // Still on the main thread and before the cipher is made, so an unusable look is a refusal on
    // the form and not a failed job. A classic job does not read the setting and is not held up by
    // it.
    try {
      TPromptLook look = MakePromptLook(ReadLookSetting(settingsFile_));
      choice.look = std::move(look.look);
      choice.frame = std::move(look.frame);
    } catch (const std::exception& refused) {
      return refuse(std::string("The look of the locked page cannot be used: ") + refused.what());
    }
  }
  // With a key ring, its site: the same content key, site id and salt as every earlier build.
  choice.keys = std::move(siteKeys);
  choice.passwordUtf8 = password;
  // The thread's lambda takes a share, which keeps the cipher alive after this method has returned
  // and until the worker is through.
  auto cipher = std::shared_ptr<lockcore::PageCipher>(lockcore::MakeCipher(choice));
  // Has to follow MakeCipher, which takes the password from this field.
  std::fill(choice.passwordUtf8.begin(), choice.passwordUtf8.end(), '\0');
  // Left until the last refusal is behind: a refused Lock keeps both boxes as typed.
  WipeEntry(PasswordEntry);
  WipeEntry(PasswordAgainEntry);

  // Assigning to a std::thread that is still joinable ends the program. As a rule ShowSummary has
  // joined already and this does nothing.
  if (worker_.joinable()) worker_.join();  // the last job's thread has ended; its summary was shown
  // A fresh state gives the new job a cleared cancel flag, no posted progress and an empty summary
  // and failure.
  job_ = std::make_shared<JobState>();
  job_->dialog = this;
  job_->running = true;
  // The totals come from the plan, so the ShowProgress call below has something to show before the
  // worker's first report: with 12 pages planned it reads "0 / 12 pages".
  job_->progress.pages = plan.pages;
  job_->progress.files = plan.items.size();
  outputFolder_ = plan.outputFolder;
  ShowProgress();
  ShowPage("progress");
  // CancelClick switched it off if the job before was cancelled.
  gtk_widget_set_sensitive(JobCancelButton, TRUE);

  // The lambda owns or shares all it uses and does not capture this. The dialog is reached only
  // through job->dialog, and only inside the idle callbacks, which run on the main loop, where GTK
  // calls belong.
  worker_ = std::thread([job = job_, plan = std::move(plan), options, cipher] {
    const auto post = [&job](GSourceFunc function) {
      // Each callback gets a shared_ptr of its own on the heap. The callback takes it into a
      // unique_ptr at once, so it is freed also when the dialog has gone.
      g_idle_add(function, new std::shared_ptr<JobState>(job));
    };
    try {
      job->summary = lockcore::RunFolderJob(
          plan, options, *cipher,
          [&](const lockcore::FolderJobProgress& progress) {
            std::lock_guard<std::mutex> guard(job->mutex);
            job->progress = progress;
            // At most one progress callback waits at a time. If 50 reports come in before the main
            // loop gets its turn, the first posts and the other 49 only overwrite progress, so the
            // one callback shows the 50th and the queue does not fill up.
            if (job->progressPosted) return;
            job->progressPosted = true;
            post([](gpointer data) {
              std::unique_ptr<std::shared_ptr<JobState>> state(static_cast<std::shared_ptr<JobState>*>(data));
              if ((*state)->dialog) (*state)->dialog->ShowProgress();
              return G_SOURCE_REMOVE;
            });
          },
          &job->cancel);
    } catch (const std::exception& failure) {
      // An exception that left the thread's function would end the program, so its text is kept
      // for ShowSummary instead.
      job->failure = failure.what();
    }
    // The thread's last step, taken after success, cancel and failure alike; without it the dialog
    // would stay on the progress page. Idle callbacks of equal priority run in the order they were
    // added, so a waiting progress callback comes before this one.
    post([](gpointer data) {
      std::unique_ptr<std::shared_ptr<JobState>> state(static_cast<std::shared_ptr<JobState>*>(data));
      (*state)->running = false;
      if ((*state)->dialog) (*state)->dialog->ShowSummary();
      return G_SOURCE_REMOVE;
    });
  });
}

// Called once directly by LockClick, before the thread exists, and after that from the posted
// callbacks. It takes a copy under the lock and works on the widgets after letting go, so the
// worker is not kept waiting for GTK.
void TFolderDialog::ShowProgress() {
  lockcore::FolderJobProgress progress;
  {
    std::lock_guard<std::mutex> guard(job_->mutex);
    progress = job_->progress;
    // Cleared under the same lock as the copy. A report that comes later finds the flag down and
    // posts again, so the newest state is not lost.
    job_->progressPosted = false;
  }
  // The bar counts files while its text counts pages: with 20 files, 5 of them pages, 10 files
  // done make 0.5 whatever the page count says. No files at all gives a full bar and avoids a
  // division by zero.
  const double fraction = progress.files ? static_cast<double>(progress.filesDone) / progress.files : 1.0;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(ProgressBar), fraction);
  const std::string text = std::to_string(progress.pagesDone) + " / " + std::to_string(progress.pages) + " pages";
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(ProgressBar), text.c_str());
  gtk_label_set_text(GTK_LABEL(CurrentLabel),
                     progress.auditing ? "Looking for the pages' text in the other files…" : progress.current.c_str());
}

void TFolderDialog::ShowSummary() {
  // The end callback was the thread's last act, so this hardly waits. After the join, summary and
  // failure can be read without a lock.
  if (worker_.joinable()) worker_.join();
  std::string report;
  const auto& summary = job_->summary;
  std::string line = job_->failure.empty() ? lockcore::SummaryLine(summary, lockcore::FolderJobMode::Lock)
                                           : "The job could not run: " + job_->failure;
  // A click on Cancel is not enough for the word; the summary must say as well that the job was
  // cancelled.
  if (job_->cancel && summary.cancelled) line = "Cancelled: " + line;
  if (!keyRingNote_.empty()) report += keyRingNote_ + "\n";
  for (const std::string& reportLine : lockcore::ReportLines(summary)) report += reportLine + "\n";
  // Comes before the report is put into the text view, because it adds the audit's errors to that
  // same string.
  ShowFindings(summary.audit, report);
  gtk_label_set_text(GTK_LABEL(SummaryLabel), line.c_str());
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(ReportView)), report.c_str(), -1);
  ShowPage("summary");
  gtk_widget_grab_focus(OpenFolderButton);
  // Skipped only when the job threw; a cancelled job that returned its summary is announced too.
  // The folder is the one from the plan.
  if (job_->failure.empty() && OnFinished) OnFinished(outputFolder_);
}

void TFolderDialog::ShowFindings(const lockcore::AuditReport& audit, std::string& report) {
  GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(FindingsView)));
  // The store outlives a job, so the rows of the last one have to go first.
  gtk_list_store_clear(store);
  for (const lockcore::LeakFinding& finding : audit.findings) {
    std::string where = std::to_string(finding.line);
    if (!finding.compression.empty()) where += " (" + finding.compression + ")";
    if (finding.places > 1) where += ", " + std::to_string(finding.places) + " places";
    std::string page = finding.page;
    // sharedBy includes the page named here, so 3 reads "and 2 more" and 1 adds nothing.
    if (finding.sharedBy > 1) page += " and " + std::to_string(finding.sharedBy - 1) + " more";
    if (finding.kind == lockcore::LeakKind::kTitle) page = "title of " + page;
    GtkTreeIter row;
    gtk_list_store_append(store, &row);
    // String columns store copies, so the temporary with the quoted excerpt may go at the end of
    // the statement. The -1 ends the list of column and value pairs.
    gtk_list_store_set(store, &row, 0, finding.file.c_str(), 1, where.c_str(), 2, page.c_str(), 3,
                       ("\"" + finding.excerpt + "\"").c_str(), -1);
  }
  const std::size_t leaking = audit.LeakingFiles().size();
  // The noun and the verb both follow the number: "1 file in the folder written still shows", "2
  // files in the folder written still show".
  const std::string line = std::to_string(leaking) + (leaking == 1 ? " file" : " files") +
                           " in the folder written still " + (leaking == 1 ? "shows" : "show") +
                           " text of the locked pages; leave them out or remove them before publishing:";
  gtk_label_set_text(GTK_LABEL(AuditLabel), line.c_str());
  // The constructor's show_all made both widgets visible, so they are hidden here when nothing was
  // found and shown again when a later job finds something.
  gtk_widget_set_visible(AuditLabel, leaking > 0);
  gtk_widget_set_visible(FindingsScroller, leaking > 0);
  // Errors go into the report and not the list, so they are seen even when the list is hidden.
  for (const std::string& error : audit.errors) report += "the leak audit: " + error + "\n";
}

// Only asks: the progress page stays until the worker has noticed the flag and posted its end, and
// ShowSummary takes over from there. The button goes grey so that the request shows as taken.
void TFolderDialog::CancelClick() {
  if (!job_ || !job_->running) return;
  job_->cancel = true;
  gtk_widget_set_sensitive(JobCancelButton, FALSE);
  gtk_label_set_text(GTK_LABEL(CurrentLabel), "Cancelling…");
}

// Uses the folder kept when the job started, not the entry, whose text may have been changed
// since.
void TFolderDialog::OpenFolderClick() {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(outputFolder_.c_str(), nullptr, nullptr);
  // Without a URI the second call is not made and error stays null, so the message falls back to
  // the folder's path.
  if (!uri || !gtk_show_uri_on_window(GTK_WINDOW(window_), uri, GDK_CURRENT_TIME, &error)) {
    const std::string message = std::string("Cannot open the folder: ") + (error ? error->message : outputFolder_);
    gtk_label_set_text(GTK_LABEL(SummaryLabel), message.c_str());
  }
  if (error) g_error_free(error);
  g_free(uri);
}

// GTK calls plain C functions, so each signal has a static handler that turns its data pointer
// back into the dialog.
void TFolderDialog::on_lock_clicked(GtkButton*, gpointer self) { static_cast<TFolderDialog*>(self)->LockClick(); }
void TFolderDialog::on_cancel_clicked(GtkButton*, gpointer self) { static_cast<TFolderDialog*>(self)->CancelClick(); }
// Serves the form's Cancel and the summary's Close. Neither ends anything: the widgets and their
// contents are kept for the next Present.
void TFolderDialog::on_close_clicked(GtkButton*, gpointer self) {
  gtk_widget_hide(static_cast<TFolderDialog*>(self)->window_);
}
void TFolderDialog::on_open_folder_clicked(GtkButton*, gpointer self) {
  static_cast<TFolderDialog*>(self)->OpenFolderClick();
}
void TFolderDialog::on_choose_source_clicked(GtkButton*, gpointer self) {
  auto* dialog = static_cast<TFolderDialog*>(self);
  dialog->ChooseFolder(dialog->SourceEntry, false);
}
void TFolderDialog::on_choose_output_clicked(GtkButton*, gpointer self) {
  auto* dialog = static_cast<TFolderDialog*>(self);
  dialog->ChooseFolder(dialog->OutputEntry, true);
}
void TFolderDialog::on_choose_keyring_clicked(GtkButton*, gpointer self) {
  static_cast<TFolderDialog*>(self)->ChooseKeyRing();
}
void TFolderDialog::on_readers_clicked(GtkButton*, gpointer self) { static_cast<TFolderDialog*>(self)->ReadersClick(); }
// Runs for typed text and for text set by ChooseKeyRing alike.
void TFolderDialog::on_keyring_changed(GtkEditable*, gpointer self) {
  auto* dialog = static_cast<TFolderDialog*>(self);
  gtk_widget_set_sensitive(dialog->ReadersButton, !EntryText(dialog->KeyRingEntry).empty());
}
// Esc closes the dialog as its window's close button does.
gboolean TFolderDialog::on_key_press_event(GtkWidget*, GdkEventKey* event, gpointer self) {
  // FALSE passes every other key on, without which nothing could be typed into the entries.
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  gtk_widget_hide(static_cast<TFolderDialog*>(self)->window_);
  return TRUE;
}

gboolean TFolderDialog::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  // Closing the dialog hides it; a running job goes on and its summary shows when asked for.
  gtk_widget_hide(static_cast<TFolderDialog*>(self)->window_);
  // TRUE stops GTK's own answer to the close button, which would destroy the window and leave
  // window_ dangling.
  return TRUE;
}
