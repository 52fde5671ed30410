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
#include "Main Application/LookSetting.h"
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
// A page dropped onto the window (or named on the command line), opened for reading: a regular
// file of at most maxSize bytes. Throws std::runtime_error saying, with the file's name, why it
// can't be read.
class TDroppedPage {
 public:
  explicit TDroppedPage(const std::string& path, std::uint64_t maxSize = lockcore::kDefaultMaxPageSize);
  ~TDroppedPage();
  TDroppedPage(const TDroppedPage&) = delete;
  TDroppedPage& operator=(const TDroppedPage&) = delete;
  // The file's name as a person reads it.
  const std::string& Name() const { return name_; }
  // The next piece of at most `size` bytes; empty at the end. Throws as the constructor does
  // (a file that grew past maxSize since it was looked at, a read error).
  std::string ReadPiece(std::size_t size);

 private:
  std::string name_, tooLarge_;
  std::uint64_t maxSize_ = 0, read_ = 0;
  GInputStream* stream_ = nullptr;
};
// The bytes of such a page, whole (by default as much as veilmark-cli reads).
std::string ReadDroppedPage(const std::string& path, std::uint64_t maxSize = lockcore::kDefaultMaxPageSize);
// Whether two paths name the same file (the same device and inode: links and other spellings
// of a path count); false when either cannot be looked at.
bool SameFile(const std::string& a, const std::string& b);
// The window's own settings file (GKeyFile): ~/.config/veilmark/veilmark.ini.
std::string WindowSettingsFile();
// The locked page format last chosen in the window ("strong" or "classic"), as the settings
// file keeps it; Strong when nothing (or nothing valid) is kept.
std::string ReadFormatSetting(const std::string& file);
// Keeps the format in the settings file, leaving its other keys as they are. Throws on failure.
void WriteFormatSetting(const std::string& file, const std::string& format);
// Whether the folder dialog's pages offer "Remember on this device", as last chosen there;
// lockcore's default when nothing is kept.
bool ReadRememberSetting(const std::string& file);
void WriteRememberSetting(const std::string& file, bool remember);
// The window's answer to the look panel (LookAnswer in the page): the question's number and
// action, the setting, and the look ready for the page's writer, or `error` (or why the look
// cannot be used) with an empty look.
std::string LookAnswer(const std::string& asked, const std::string& action, const TLookSetting& setting,
                       const std::string& error = {});
// The folder dialog's key ring file, as last used there; empty when none.
std::string ReadKeyRingSetting(const std::string& file);
void WriteKeyRingSetting(const std::string& file, const std::string& keyRing);
// A path for people to read: the home folder as "~".
std::string ShortPath(const std::string& path);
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
  // Builds the window as stored, then runs FormCreate; the window's settings live in
  // `settingsFile`, and `pageToChoose`, when given, is the page chosen once the page has loaded.
  explicit TMainForm(std::string settingsFile = WindowSettingsFile(), std::string pageToChoose = {});
  ~TMainForm();  // runs FormDestroy
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  void Show();
  GtkWidget* Handle() const { return window_; }
  // Called after a locked page is saved, and after a folder job: the uploader is offered that
  // page's folder, or the job's output folder; the panel names it.
  void SetLastSavedPage(const std::string& path);
  void SetUploadFolder(const std::string& folder);
  // The folder the uploader is offered (empty before anything was saved).
  const std::string& UploadFolder() const { return FLastSavedFolder; }
  // Asks before closing when a locked page has not been saved; closes at once otherwise.
  void CloseAsked();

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
  GtkWidget* UploadLabel = nullptr;  // names the folder "Upload Your Locked Pages" offers
  TFolderDialog* FolderDialog() const { return FFolderDialog.get(); }

 private:
  void FormCreate();
  void FormDestroy();
  void WebBrowser1DocumentComplete(TWebKitBrowser& sender, const std::string& url);
  // A local file dropped onto the page becomes the page to lock, as if chosen in it.
  void WebBrowser1FileDropped(const std::string& path);
  // Hands the page's bytes to the page a piece at a time, each piece once the last is in.
  void FeedDroppedPage();
  void Button1Click();
  void Button2Click();
  void ShowUploaderMissing(const std::string& folder);
  void Button3Click();
  // The look panel's question (LookInPanel and an action): checked, a file chosen, or kept.
  void LookAsked(const TWebKitBrowser::ScriptMessage& message);
  // The locking page's "Save Locked Page": the program's own Save dialog, then an atomic write.
  void SaveLockedPage(const std::string& suggestedName, const std::string& text);

  std::string PageFile() const { return FPageFolder + kPageFileName; }
  void DeleteUnpackedFiles();

  static void on_button1_clicked(GtkButton*, gpointer self);
  static void on_button2_clicked(GtkButton*, gpointer self);
  static void on_button3_clicked(GtkButton*, gpointer self);
  static void on_save_response(GtkDialog* dialog, gint response, gpointer self);
  static GtkFileChooserConfirmation on_confirm_overwrite(GtkFileChooser* chooser, gpointer self);
  // Whether the path is the page that was locked (or the same file); says so over the dialog.
  bool RefuseOriginal(GtkWidget* dialog, const std::string& path);
  static void on_close_question_response(GtkDialog* dialog, gint response, gpointer self);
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
  std::string FSettingsFile;
  std::string FChosenPage;       // the page last chosen or dropped: never saved over
  std::string FPageToChoose;     // named on the command line; chosen once the page has loaded
  bool FUnsavedLock = false;     // the page holds a locked page that was not saved
  GtkWidget* FCloseQuestion = nullptr;  // "Close without saving?", when showing
  bool FLookShowing = false;     // the page shows its look panel
  bool FLookFromFolder = false;  // the look panel was opened from "Lock a folder"
  // The dropped page being handed to the page, if any; a newer drop replaces it.
  std::shared_ptr<TDroppedPage> FDropped;
};

// Shows an error in the window's standard message box; the program carries on.
void ShowException(GtkWindow* owner, const std::string& message);
