// TMainForm: the program's one window. A frame around the browser control: at creation it gives
// the browser a host that strips its chrome and supplies a style sheet made from the window's
// colours and font, unpacks the locking page and its banner into a private temp folder, and opens
// the page; once the page has loaded, the unpacked files are deleted. The bar at the bottom starts
// the upload program and closes the window.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Main Application/FolderDialog.h"
#include "Main Application/UContainer.h"
#include "lockcore/Files.h"
#include "platform/Graphics.h"
#include "platform/gtk/WebKitBrowser.h"

// The user's temp folder with a trailing "/".
std::string TempFolder();
// Where the page's private folder may go, in order, each with a trailing "/": the user's temp
// folder, then /tmp, then $XDG_RUNTIME_DIR.
std::vector<std::string> TempFolderCandidates();
// A new folder of mode 0700 in the first of the folders where one can be made, with a trailing
// "/"; throws, naming every folder tried and why it failed, when none can.
std::string MakePrivateFolder(const std::vector<std::string>& parents);
// The bytes of a page dropped onto the window: a regular file of at most maxSize bytes (by
// default as much as veilmark-cli reads), read in bounded pieces. Throws std::runtime_error
// saying, with the file's name, why it can't be read.
std::string ReadDroppedPage(const std::string& path, std::uint64_t maxSize = lockcore::kDefaultMaxPageSize);
// The page and its banner, unpacked side by side so that the page's relative reference to the
// banner resolves.
inline constexpr char kPageFileName[] = "Veilmark.html";
inline constexpr char kBannerFileName[] = "Header.jpg";
// Makes the page's private folder in the first usable parent and unpacks the page and banner
// blocks into it; returns the folder, with a trailing "/".
std::string UnpackPage(const std::vector<std::string>& parents);
// Deletes the unpacked files and their folder; what is gone already does not matter.
void DeleteUnpackedPage(const std::string& folder);
// "#RRGGBB", upper-case hex, system colours resolved.
std::string ColorToHtml(TColor color);
// The host style sheet, lines joined with CR LF and no break after the last.
std::string HostStyleSheet(const std::string& background, const std::string& textColor,
                           const std::string& fontName, int fontSizePt,
                           const std::string& inactiveCaption);

class TMainForm {
 public:
  TMainForm();  // builds the window as stored, then runs FormCreate
  ~TMainForm();  // runs FormDestroy
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  void Show();
  GtkWidget* Handle() const { return window_; }
  // Called after a locked page is saved: the uploader is offered that page's folder.
  void SetLastSavedPage(const std::string& path);

  // The stored form.
  static constexpr int kWidth = 800, kHeight = 649;
  static constexpr TColor Color = 0xEBEBEB;
  static constexpr char FontName[] = "Verdana";
  static constexpr int FontSize = 8;
  static constexpr TColor FontColor = clWindowText;

  TWebKitBrowser WebBrowser1;
  GtkWidget* Panel1 = nullptr;
  GtkWidget* Button1 = nullptr;  // "Close": the default and the cancel button
  GtkWidget* Button2 = nullptr;  // "Upload Your Locked Pages"
  GtkWidget* Button3 = nullptr;  // "Lock a folder…": the folder job's dialog

 private:
  void FormCreate();
  void FormDestroy();
  void WebBrowser1DocumentComplete(TWebKitBrowser& sender, const std::string& url);
  // A local file dropped onto the page becomes the page to lock, as if chosen in it.
  void WebBrowser1FileDropped(const std::string& path);
  void Button1Click();
  void Button2Click();
  void ShowUploaderMissing(const std::string& folder);
  void Button3Click();
  // The locking page's "Save Locked Page": the program's own Save dialog, then an atomic write.
  void SaveLockedPage(const std::string& suggestedName, const std::string& text);

  std::string PageFile() const { return FPageFolder + kPageFileName; }
  void DeleteUnpackedFiles();

  static void on_button1_clicked(GtkButton*, gpointer self);
  static void on_button2_clicked(GtkButton*, gpointer self);
  static void on_button3_clicked(GtkButton*, gpointer self);
  static void on_save_response(GtkDialog* dialog, gint response, gpointer self);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_key_press_event(GtkWidget*, GdkEventKey* event, gpointer self);

  GtkWidget* window_ = nullptr;
  std::unique_ptr<TWBContainer> FBrowserHost;
  std::string FPageFolder;  // private folder under TempFolder(), with a trailing "/"
  std::string FSaveFolder;    // where the last locked page was saved
  std::string FChosenFolder;  // the folder of the page last chosen in the page
  GtkWidget* FSaveDialog = nullptr;  // the open Save dialog, if any
  std::string FPendingSave;          // the locked page it saves
  std::string FLastSavedFolder;      // folder of the last page saved, for the uploader
  std::unique_ptr<TFolderDialog> FFolderDialog;  // made on first use
};

// Shows an error in the window's standard message box; the program carries on.
void ShowException(GtkWindow* owner, const std::string& message);
