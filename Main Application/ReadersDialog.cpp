/*
 * Builds and runs a modal GTK window that lists the readers in a key ring file and changes them. A
 * click reaches a static handler, which casts its user data back to the object and calls the
 * matching click method. Changes to the ring go the same way: OpenRing reads or makes it with a
 * password, the ring object is altered, Write stores it, Refresh rereads the file into the list
 * and Say reports the result. Refresh must come before Say, because it can set the message itself.
 * Wipe and WipeEntry overwrite password text that is no longer needed.
 */
#include "Main Application/ReadersDialog.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "lockcore/Files.h"
#include "lockcore/StrongFormat.h"

namespace {

std::string EntryText(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

// Overwrites an entry's text before clearing it, so a password does not linger in its buffer.
void WipeEntry(GtkWidget* entry) {
  const std::string blank(static_cast<std::size_t>(gtk_entry_get_text_length(GTK_ENTRY(entry))), ' ');
  gtk_entry_set_text(GTK_ENTRY(entry), blank.c_str());
  gtk_entry_set_text(GTK_ENTRY(entry), "");
}

// Zeroes the characters in place and keeps the length: "abc" becomes three NUL characters, so
// empty() still answers false afterwards. Other copies of the text need a Wipe of their own.
void Wipe(std::string& secret) { std::fill(secret.begin(), secret.end(), '\0'); }

// One line of the form Ask builds. A secret field hides what is typed and has its entry wiped; the
// order of the fields is also the order of the texts in the answer.
struct Field {
  const char* label;
  bool secret;
};

// A small modal form: its fields' texts once OK is pressed, nullopt when it is cancelled. Secret
// fields are wiped from their entries before the form goes.
std::optional<std::vector<std::string>> Ask(GtkWindow* parent, const char* title, const std::string& text,
                                            const std::vector<Field>& fields, const char* ok) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(title, parent, GTK_DIALOG_MODAL, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  ok, GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* grid = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  GtkWidget* intro = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(intro), 0);
  gtk_label_set_line_wrap(GTK_LABEL(intro), TRUE);
  gtk_grid_attach(GTK_GRID(grid), intro, 0, 0, 2, 1);
  std::vector<GtkWidget*> entries;
  for (const Field& field : fields) {
    // Row 0 holds the intro text across both columns, so the first field gets 0 + 1 = row 1 and
    // the second row 2.
    const int row = static_cast<int>(entries.size()) + 1;
    GtkWidget* label = gtk_label_new(field.label);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_hexpand(entry, TRUE);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    if (field.secret) {
      gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
      gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    }
    gtk_grid_attach(GTK_GRID(grid), entry, 1, row, 1, 1);
    entries.push_back(entry);
  }
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
  // gtk_dialog_run shows the dialog but not the widgets packed into it, so they are shown here
  // first.
  gtk_widget_show_all(dialog);
  std::optional<std::vector<std::string>> answer;
  // Closing the window by its title bar gives another response than OK, so it counts as a cancel
  // and answer stays empty.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    answer.emplace();
    for (GtkWidget* entry : entries) answer->push_back(EntryText(entry));
  }
  // Runs after a cancel too, since a password may already have been typed. It must come before the
  // destroy, which leaves the pointers in entries dangling.
  for (std::size_t k = 0; k < entries.size(); ++k)
    if (fields[k].secret) WipeEntry(entries[k]);
  gtk_widget_destroy(dialog);
  return answer;
}

bool Confirm(GtkWindow* parent, const std::string& question, const char* yes) {
  // The question goes through "%s" because it may contain a folder path, where a percent sign
  // would otherwise be read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             question.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, yes, GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  const bool answer = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  gtk_widget_destroy(dialog);
  return answer;
}

// A new reader's password, typed twice; the reason when it cannot be taken.
std::optional<std::string> NewPasswordFault(const std::string& password, const std::string& again) {
  if (password.empty()) return "Type a password.";
  if (password != again) return "The two passwords differ.";
  return std::nullopt;
}

// How the published pages come to follow a change: the Relock button when the folder written is
// known, else veilmark-cli's way.
std::string FollowHint(const TReadersDialog::Site& site) {
  std::error_code error;
  if (!site.outputFolder.empty() && std::filesystem::is_directory(site.outputFolder, error))
    return "the pages in " + site.outputFolder + " follow once they are locked again with this key ring or relocked (Relock pages)";
  return lockcore::KeyRingRelockHint(site.keyRing);
}

}  // namespace

TReadersDialog::TReadersDialog(GtkWindow* owner, Site site) : site_(std::move(site)) {
  dialog_ = gtk_dialog_new_with_buttons("Readers", owner, GTK_DIALOG_MODAL, "_Close", GTK_RESPONSE_CLOSE, nullptr);
  gtk_widget_set_name(dialog_, "ReadersDialog");
  gtk_window_set_default_size(GTK_WINDOW(dialog_), 560, 380);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);

  GtkWidget* title = gtk_label_new(("Readers of the key ring " + site_.keyRing).c_str());
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_START);
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);

  // The three columns are name, kind and creation time, in the order of the headings below;
  // Refresh and SelectedName use the same numbers. The view takes its own reference to the store,
  // and the one held here is dropped in the destructor.
  readers_ = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  ReadersView = gtk_tree_view_new_with_model(GTK_TREE_MODEL(readers_));
  gtk_widget_set_name(ReadersView, "ReadersList");
  const char* const columns[] = {"Name", "Kind", "Created (UTC)"};
  for (int column = 0; column < 3; ++column) {
    GtkTreeViewColumn* viewColumn =
        gtk_tree_view_column_new_with_attributes(columns[column], gtk_cell_renderer_text_new(), "text", column, nullptr);
    gtk_tree_view_column_set_expand(viewColumn, column == 0);
    gtk_tree_view_append_column(GTK_TREE_VIEW(ReadersView), viewColumn);
  }
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(scroller, -1, 140);
  gtk_container_add(GTK_CONTAINER(scroller), ReadersView);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_pack_start(GTK_BOX(row), scroller, TRUE, TRUE, 0);
  GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  // Each button carries this as its user data, so the object must stay at one address while the
  // dialog lives; the deleted copy operations keep it so.
  const auto action = [&](const char* label, GCallback clicked) {
    GtkWidget* button = gtk_button_new_with_mnemonic(label);
    g_signal_connect(button, "clicked", clicked, this);
    gtk_box_pack_start(GTK_BOX(actions), button, FALSE, FALSE, 0);
    return button;
  };
  action("_Add…", G_CALLBACK(on_add_clicked));
  action("_Remove", G_CALLBACK(on_remove_clicked));
  action("Make _link…", G_CALLBACK(on_link_clicked));
  action("_New content key…", G_CALLBACK(on_rekey_clicked));
  RelockButton = action("Relock _pages", G_CALLBACK(on_relock_clicked));
  gtk_widget_set_tooltip_text(RelockButton, site_.outputFolder.empty()
                                                ? "Choose the folder to write in the folder dialog to relock its pages"
                                                : ("Relocks the pages in " + site_.outputFolder).c_str());
  std::error_code error;
  // Decided once, when the dialog is built, so RelockClick tests the folder again. An empty path
  // is no directory and leaves the button greyed.
  gtk_widget_set_sensitive(RelockButton, std::filesystem::is_directory(site_.outputFolder, error));
  gtk_box_pack_start(GTK_BOX(row), actions, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, TRUE, TRUE, 0);

  // A new link's fragment, shown once: selectable, and a button that copies it.
  LinkBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  LinkEntry = gtk_entry_new();
  gtk_widget_set_name(LinkEntry, "ReadersLink");
  gtk_editable_set_editable(GTK_EDITABLE(LinkEntry), FALSE);
  gtk_widget_set_hexpand(LinkEntry, TRUE);
  GtkWidget* copy = gtk_button_new_with_mnemonic("C_opy");
  g_signal_connect(copy, "clicked", G_CALLBACK(on_copy_clicked), this);
  gtk_box_pack_start(GTK_BOX(LinkBox), LinkEntry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(LinkBox), copy, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), LinkBox, FALSE, FALSE, 0);

  MessageLabel = gtk_label_new("");
  gtk_widget_set_name(MessageLabel, "ReadersMessage");
  gtk_label_set_xalign(GTK_LABEL(MessageLabel), 0);
  gtk_label_set_line_wrap(GTK_LABEL(MessageLabel), TRUE);
  gtk_label_set_selectable(GTK_LABEL(MessageLabel), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(MessageLabel), 70);
  gtk_box_pack_start(GTK_BOX(box), MessageLabel, FALSE, FALSE, 0);

  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog_))), box);
  gtk_widget_show_all(box);
  // show_all has just shown this row as well; it stays hidden until LinkClick has a link to put in
  // it.
  gtk_widget_hide(LinkBox);
  Refresh();
}

TReadersDialog::~TReadersDialog() {
  if (readers_) g_object_unref(readers_);
  if (dialog_) gtk_widget_destroy(dialog_);
}

void TReadersDialog::Run() {
  gtk_widget_grab_focus(ReadersView);
  // The action buttons sit in the content area and send no dialog response, so clicking them
  // leaves this loop running; Close ends it.
  gtk_dialog_run(GTK_DIALOG(dialog_));
  gtk_widget_hide(dialog_);
}

void TReadersDialog::Say(const std::string& message) { gtk_label_set_text(GTK_LABEL(MessageLabel), message.c_str()); }

// Clears the list first, so a missing or unreadable file leaves it empty with the reason in the
// message. After a good read the message is left alone, and callers then set their own.
void TReadersDialog::Refresh() {
  gtk_list_store_clear(readers_);
  if (!lockcore::KeyRingFileExists(site_.keyRing)) {
    Say("There is no key ring at " + site_.keyRing + " yet: Lock, Add or Make link makes it, its first reader named " +
        lockcore::kFirstReaderName + " with the password typed in the folder dialog.");
    return;
  }
  try {
    for (const lockcore::KeyRingSlot& slot : lockcore::ReadKeyRingFile(site_.keyRing).slots) {
      GtkTreeIter row;
      gtk_list_store_append(readers_, &row);
      gtk_list_store_set(readers_, &row, 0, slot.name.c_str(), 1, lockcore::SlotKindName(slot.slot.kind).c_str(), 2,
                         slot.created.c_str(), -1);
    }
  } catch (const lockcore::EKeyRing& refused) {
    Say(site_.keyRing + ": " + refused.what());
  } catch (const std::exception& failure) {
    Say(failure.what());
  }
  // Puts the cursor on the first row, which also selects it, so a refresh does not keep the
  // earlier choice.
  GtkTreePath* first = gtk_tree_path_new_first();
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(ReadersView), first, nullptr, FALSE);
  gtk_tree_path_free(first);
}

std::string TReadersDialog::SelectedName() const {
  GtkTreeModel* model = nullptr;
  GtkTreeIter row;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(ReadersView)), &model, &row)) return {};
  gchar* name = nullptr;
  gtk_tree_model_get(model, &row, 0, &name, -1);
  std::string selected = name ? name : "";
  g_free(name);
  return selected;
}

// Takes the password typed in the folder dialog if there is one and asks for it otherwise. made is
// filled only when a new ring was created; AddClick and LinkClick put it in front of their
// message, so the user hears of the new file even if the ring then refuses the change.
std::optional<lockcore::KeyRing> TReadersDialog::OpenRing(bool mayCreate, std::string& made) {
  const std::string& path = site_.keyRing;
  std::string password = site_.typedPassword ? site_.typedPassword() : std::string();
  const auto forget = [&] { Wipe(password); };
  try {
    if (!lockcore::KeyRingFileExists(path)) {
      if (!mayCreate) {
        Say("There is no key ring at " + path + " yet: Add or Make link makes it.");
        return std::nullopt;
      }
      if (password.empty()) {
        auto typed = Ask(GTK_WINDOW(dialog_), "New key ring",
                         "A new key ring: the password of its first reader, " + std::string(lockcore::kFirstReaderName) + ".",
                         {{"Password:", true}, {"Password again:", true}}, "_Make");
        if (!typed) return std::nullopt;
        // Both texts must be compared before they are wiped; password keeps the only copy needed
        // from here on.
        const auto fault = NewPasswordFault((*typed)[0], (*typed)[1]);
        password = (*typed)[0];
        Wipe((*typed)[0]);
        Wipe((*typed)[1]);
        if (fault) {
          forget();
          Say(*fault);
          return std::nullopt;
        }
      }
      // The ring is created with its first reader before the caller makes its own change, so that
      // reader stays even if the change is refused.
      lockcore::KeyRing ring =
          lockcore::CreateKeyRingFile(path, password, lockcore::kFirstReaderName, lockcore::kDefaultIterations);
      forget();
      made = lockcore::KeyRingMadeLine(path, lockcore::kFirstReaderName) + "; ";
      return ring;
    }
    // Read before any password is asked for, so a file that cannot be read is reported without
    // troubling the user for one.
    lockcore::KeyRingFile file = lockcore::ReadKeyRingFile(path);
    if (password.empty()) {
      auto typed = Ask(GTK_WINDOW(dialog_), "Password", "The password of a reader of " + path + ":",
                       {{"Password:", true}}, "_Open");
      if (!typed) return std::nullopt;
      password = (*typed)[0];
      Wipe((*typed)[0]);
    }
    lockcore::KeyRing ring = lockcore::KeyRing::Open(std::move(file), password);
    forget();
    return ring;
  } catch (const lockcore::EKeyRing& refused) {
    forget();
    Say(path + ": " + refused.what());
  } catch (const std::exception& failure) {
    forget();
    Say(failure.what());
  }
  return std::nullopt;
}

// Stores the ring's present state in the key ring file. On false the reason has already been
// shown, so the callers return without a message or a refresh.
bool TReadersDialog::Write(const lockcore::KeyRing& ring) {
  try {
    lockcore::WriteKeyRingFile(site_.keyRing, ring.File(), false);
    return true;
  } catch (const std::exception& failure) {
    Say(failure.what());
    return false;
  }
}

void TReadersDialog::AddClick() {
  auto typed = Ask(GTK_WINDOW(dialog_), "Add a reader", "A new reader of the site, with a password of their own.",
                   {{"Name:", false}, {"Password:", true}, {"Password again:", true}}, "_Add");
  if (!typed) return;
  std::string name = (*typed)[0], password = (*typed)[1];
  // The fault is worked out now, while both typed passwords are intact, but reported only after
  // the name check.
  const auto fault = NewPasswordFault(password, (*typed)[2]);
  Wipe((*typed)[1]);
  Wipe((*typed)[2]);
  const auto done = [&](const std::string& message) {
    Wipe(password);
    Say(message);
  };
  // The name and password are checked before OpenRing, which could otherwise create a key ring
  // file for an entry that is then turned down.
  if (!lockcore::IsReaderName(name)) return done(std::string(lockcore::kReaderNameRule) + ", not \"" + name + "\"");
  if (fault) return done(*fault);
  std::string made;
  auto ring = OpenRing(true, made);
  if (!ring) return Wipe(password);
  try {
    ring->AddPassword(name, password);
  } catch (const lockcore::EKeyRing& refused) {
    // OpenRing may have just made the file, so the list is reread even though the addition failed.
    Refresh();
    return done(made + site_.keyRing + ": " + refused.what());
  }
  Wipe(password);
  if (!Write(*ring)) return;
  Refresh();
  Say(made + "added " + name + " to " + site_.keyRing + "; " + FollowHint(site_));
}

void TReadersDialog::RemoveClick() {
  const std::string name = SelectedName();
  if (name.empty()) return Say("Choose a reader in the list.");
  std::string made;
  auto ring = OpenRing(false, made);
  if (!ring) return;
  try {
    ring->Remove(name);
  } catch (const lockcore::EKeyRing& refused) {
    return Say(site_.keyRing + ": " + refused.what());
  }
  if (!Write(*ring)) return;
  Refresh();
  // As the message says, removal alone does not shut out someone who kept the key; that takes
  // RekeyClick and then a relock.
  Say("removed " + name + " from " + site_.keyRing + "; " + FollowHint(site_) + ". A key that " + name +
      " kept (a remembered key) opens them until a new content key and a relock");
}

void TReadersDialog::LinkClick() {
  auto typed = Ask(GTK_WINDOW(dialog_), "Make a link",
                   "A link opens the site without a password; it is shown only now. Its name in the list:",
                   {{"Name:", false}}, "_Make");
  if (!typed) return;
  const std::string name = (*typed)[0];
  if (!lockcore::IsReaderName(name)) return Say(std::string(lockcore::kReaderNameRule) + ", not \"" + name + "\"");
  std::string made;
  auto ring = OpenRing(true, made);
  if (!ring) return;
  // Declared outside the try because it is shown only after the write succeeds; a link missing
  // from the stored ring would be of no use.
  lockcore::LinkToken token{};
  try {
    token = ring->AddLink(name);
  } catch (const lockcore::EKeyRing& refused) {
    Refresh();
    return Say(made + site_.keyRing + ": " + refused.what());
  }
  if (!Write(*ring)) return;
  Refresh();
  // A token text of "abc" would appear as "#k=abc". The row then stays visible until the dialog
  // goes, and a later link replaces the text.
  gtk_entry_set_text(GTK_ENTRY(LinkEntry), ("#k=" + lockcore::LinkTokenText(token)).c_str());
  gtk_widget_show(LinkBox);
  Say(made + "added the link " + name + " to " + site_.keyRing +
      "; put the text above after any page's address (it is shown only now; whoever has the link can read the site, "
      "until the link is removed); " + FollowHint(site_));
}

void TReadersDialog::RekeyClick() {
  if (!Confirm(GTK_WINDOW(dialog_),
               "Give the site a new content key? Keys that readers' browsers remember, and keys of removed readers, "
               "stop opening the pages once they are relocked.",
               "_New content key"))
    return;
  std::string made;
  auto ring = OpenRing(false, made);
  if (!ring) return;
  ring->Rekey();
  if (!Write(*ring)) return;
  Refresh();
  // One slot gives "1 reader", three give "3 readers".
  const std::size_t readers = ring->File().slots.size();
  Say("a new content key for the " + std::to_string(readers) + " reader" + (readers == 1 ? "" : "s") + " of " +
      site_.keyRing + "; " + FollowHint(site_) + ", and until then open with the earlier key");
  // The new key is already stored, so declining leaves the pages as they are. Accepting relocks
  // with the ring still open, without asking for the password again.
  std::error_code error;
  if (!site_.outputFolder.empty() && std::filesystem::is_directory(site_.outputFolder, error) &&
      Confirm(GTK_WINDOW(dialog_), "Relock the pages in " + site_.outputFolder + " now, under the new content key?",
              "_Relock"))
    Relock(*ring);
}

void TReadersDialog::RelockClick() {
  std::error_code error;
  if (site_.outputFolder.empty() || !std::filesystem::is_directory(site_.outputFolder, error))
    return Say("There is no folder " + site_.outputFolder + " to relock; " + lockcore::KeyRingRelockHint(site_.keyRing));
  std::string made;
  if (auto ring = OpenRing(false, made)) Relock(*ring);
}

void TReadersDialog::Relock(const lockcore::KeyRing& ring) {
  std::string notes;
  try {
    // The callback puts a line break before each line, so the notes follow the summary, one below
    // another: "a" and "b" give the summary, then a, then b.
    const lockcore::RelockCounts counts =
        lockcore::RelockPages(ring, site_.outputFolder, site_.recursive, lockcore::kDefaultMaxPageSize,
                              [&](const std::string& line) { notes += "\n" + line; });
    Say("The pages in " + site_.outputFolder + ": " + lockcore::RelockLine(counts) + notes);
  } catch (const std::exception& failure) {
    Say(failure.what());
  }
}

void TReadersDialog::CopyClick() {
  // This is the clipboard that Ctrl+V pastes from, not the X11 primary selection. -1 means the
  // text ends at its NUL, and GTK keeps a copy of its own.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), EntryText(LinkEntry).c_str(), -1);
}

void TReadersDialog::on_add_clicked(GtkButton*, gpointer self) { static_cast<TReadersDialog*>(self)->AddClick(); }
void TReadersDialog::on_remove_clicked(GtkButton*, gpointer self) { static_cast<TReadersDialog*>(self)->RemoveClick(); }
void TReadersDialog::on_link_clicked(GtkButton*, gpointer self) { static_cast<TReadersDialog*>(self)->LinkClick(); }
void TReadersDialog::on_rekey_clicked(GtkButton*, gpointer self) { static_cast<TReadersDialog*>(self)->RekeyClick(); }
void TReadersDialog::on_relock_clicked(GtkButton*, gpointer self) { static_cast<TReadersDialog*>(self)->RelockClick(); }
void TReadersDialog::on_copy_clicked(GtkButton*, gpointer self) { static_cast<TReadersDialog*>(self)->CopyClick(); }
