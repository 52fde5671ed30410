// TReadersDialog: the folder dialog's "Readers…" of a key ring file. It lists the ring's readers
// (name, kind, date) and adds a reader with a password, removes one, makes a link (its #k=
// fragment shown once, to copy) and gives the ring a new content key, each opening the ring with
// an existing reader's password, by the rules veilmark-cli's readers and rekey follow (lockcore's
// KeyRing holds them). After a change it offers to relock the folder the site was written to.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "lockcore/KeyRing.h"

class TReadersDialog {
 public:
  struct Site {
    std::string keyRing;       // the key ring file; made when missing (its first reader "owner")
    std::string outputFolder;  // where the site's locked pages are, if known: offered for relocking
    bool recursive = true;     // relocking goes into its sub-folders
    // The password typed in the folder dialog (both boxes, which must agree); empty: asked for.
    std::function<std::string()> typedPassword;
  };
  TReadersDialog(GtkWindow* owner, Site site);
  ~TReadersDialog();
  TReadersDialog(const TReadersDialog&) = delete;
  TReadersDialog& operator=(const TReadersDialog&) = delete;

  // Shows the dialog until it is closed.
  void Run();

 private:
  void Refresh();
  void Say(const std::string& message);
  // The ring read and opened with a reader's password (or, when `mayCreate` and the file is
  // missing, made with the first reader's); nullopt once the reason is shown or the ask cancelled.
  std::optional<lockcore::KeyRing> OpenRing(bool mayCreate, std::string& made);
  bool Write(const lockcore::KeyRing& ring);
  std::string SelectedName() const;

  void AddClick();
  void RemoveClick();
  void LinkClick();
  void RekeyClick();
  void RelockClick();
  void Relock(const lockcore::KeyRing& ring);  // the folder written, its pages as the ring has them now
  void CopyClick();

  static void on_add_clicked(GtkButton*, gpointer self);
  static void on_remove_clicked(GtkButton*, gpointer self);
  static void on_link_clicked(GtkButton*, gpointer self);
  static void on_rekey_clicked(GtkButton*, gpointer self);
  static void on_relock_clicked(GtkButton*, gpointer self);
  static void on_copy_clicked(GtkButton*, gpointer self);

  Site site_;
  GtkWidget* dialog_ = nullptr;
  GtkListStore* readers_ = nullptr;
  GtkWidget* ReadersView = nullptr;
  GtkWidget* MessageLabel = nullptr;
  GtkWidget* LinkBox = nullptr;
  GtkWidget* LinkEntry = nullptr;
  GtkWidget* RelockButton = nullptr;
};
