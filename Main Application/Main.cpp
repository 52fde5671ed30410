#include "Main Application/Main.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "Main Application/ExeMod.h"
#include "Main Application/SettingsFile.h"
#include "lockcore/AtomicFile.h"
#include "lockcore/Json.h"
#include "lockcore/PageCipher.h"
#include "platform/System.h"

namespace {

// The upload program a user may place beside Veilmark; when present it is started as it is.
constexpr char kUploadProgram[] = "FTP.exe";
// The uploader that ships with Veilmark and is installed beside it.
constexpr char kCompanionUploader[] = "veilmark-upload";

// The host style sheet's template: "%0:s" is argument 0 as text, "%3:d" argument 3 as an integer.
constexpr const char* kHostCssLines[] = {
    "body {",
    "    background-color: %0:s;",
    "    color: %1:s;",
    "    font-family: \"%2:s\";",
    "    font-size: %3:dpt;",
    "    margin: 4px;",
    "}",
    "h1 {",
    "    font-size: %3:dpt;",
    "    font-weight: bold;",
    "    text-align: center;",
    "}",
    "input#button {",
    "    color: %1:s;",
    "    font-family: \"%2:s\";",
    "    font-size: %3:dpt;",
    "}",
    ".ruled {",
    "    border-bottom: %4:s solid 2px;",
    "    padding-bottom: 6px;",
    "}",
};

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string TempFolder() {
  std::string folder = platform::CurrentSystem().TempPath();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::vector<std::string> TempFolderCandidates() {
  std::vector<std::string> folders;
  const auto add = [&folders](std::string folder) {
    if (folder.empty()) return;
    if (folder.back() != '/') folder += '/';
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  };
  add(TempFolder());
  add("/tmp");
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  add(runtime ? runtime : "");
  return folders;
}

std::string MakePrivateFolder(const std::vector<std::string>& parents) {
  auto& system = platform::CurrentSystem();
  std::string reasons;
  for (const auto& parent : parents) {
    try {
      // Mode 0700: no other user can plant or read files in it.
      return system.CreatePrivateFolder(parent, "veilmark-") + "/";
    } catch (const platform::ESystemError& failure) {
      reasons += "\n\"" + parent + "\": " + failure.Reason();
    }
  }
  throw std::runtime_error("Cannot create a private folder for the page in any temp folder:" + reasons);
}

std::string UnpackPage(const std::vector<std::string>& parents) {
  const std::string folder = MakePrivateFolder(parents);
  ExtractBlockToFile("INDEX.HTML", folder + kPageFileName);
  ExtractBlockToFile("INDEX.GIF", folder + kBannerFileName);
  return folder;
}

void DeleteUnpackedPage(const std::string& folder) {
  auto& system = platform::CurrentSystem();
  // Not looked at: what is gone already stays gone, and a folder that is not empty stays.
  platform::Succeeded([&] { system.DeleteFile(folder + kPageFileName); });
  platform::Succeeded([&] { system.DeleteFile(folder + kBannerFileName); });
  platform::Succeeded([&] { system.RemoveFolder(folder); });
}

std::string ColorToHtml(TColor color) {
  const TColor rgb = platform::ColorToRGB(color);
  char html[8];
  std::snprintf(html, sizeof html, "#%02X%02X%02X", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
  return html;
}

std::string HostStyleSheet(const std::string& background, const std::string& textColor,
                           const std::string& fontName, int fontSizePt,
                           const std::string& inactiveCaption) {
  std::string css;
  for (const char* line : kHostCssLines) {
    if (!css.empty()) css += "\r\n";
    css += line;
  }
  ReplaceAll(css, "%0:s", background);
  ReplaceAll(css, "%1:s", textColor);
  ReplaceAll(css, "%2:s", fontName);
  ReplaceAll(css, "%3:d", std::to_string(fontSizePt));
  ReplaceAll(css, "%4:s", inactiveCaption);
  return css;
}

TDroppedPage::TDroppedPage(const std::string& path, std::uint64_t maxSize) : maxSize_(maxSize) {
  gchar* shown = g_filename_display_basename(path.c_str());
  name_ = shown;
  g_free(shown);
  tooLarge_ = " is larger than " + std::to_string(maxSize >> 20) + " MB, the most Veilmark reads";
  const auto refuse = [this](const std::string& why) { return std::runtime_error(name_ + why); };
  // Looked at before opening: opening a pipe would wait for a writer.
  GStatBuf info{};
  if (g_stat(path.c_str(), &info) != 0) throw refuse(std::string(": ") + g_strerror(errno));
  if (S_ISDIR(info.st_mode)) throw refuse(" is a folder, not a page");
  if (!S_ISREG(info.st_mode)) throw refuse(" is not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > maxSize) throw refuse(tooLarge_);
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (!stream) {
    const std::string why = std::string(": ") + error->message;
    g_error_free(error);
    throw refuse(why);
  }
  stream_ = G_INPUT_STREAM(stream);
}

TDroppedPage::~TDroppedPage() {
  if (stream_) g_object_unref(stream_);
}

std::string TDroppedPage::ReadPiece(std::size_t size) {
  std::string piece(size, '\0');
  std::size_t got = 0;
  GError* error = nullptr;
  while (got < size) {  // a short read is not the end
    const gssize n = g_input_stream_read(stream_, piece.data() + got, size - got, nullptr, &error);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (error) {
    const std::string why = std::string(": ") + error->message;
    g_error_free(error);
    throw std::runtime_error(name_ + why);
  }
  read_ += got;
  if (read_ > maxSize_) throw std::runtime_error(name_ + tooLarge_);  // it grew since it was looked at
  piece.resize(got);
  return piece;
}

std::string ReadDroppedPage(const std::string& path, std::uint64_t maxSize) {
  TDroppedPage page(path, maxSize);
  std::string bytes;
  for (std::string piece; !(piece = page.ReadPiece(1 << 16)).empty();) bytes += piece;
  return bytes;
}

bool SameFile(const std::string& a, const std::string& b) {
  GStatBuf first{}, second{};
  return g_stat(a.c_str(), &first) == 0 && g_stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::string WindowSettingsFile() {
  return std::string(g_get_user_config_dir()) + "/veilmark/veilmark.ini";
}

namespace {
constexpr char kSettingsGroup[] = "window";
constexpr char kFormatKey[] = "format";
}  // namespace

namespace {
constexpr char kRememberKey[] = "folder-remember";
constexpr char kKeyRingKey[] = "folder-keyring";

// A key of the window's group, or nullopt when the file or the key is not there.
std::optional<std::string> ReadSetting(const std::string& file, const char* key) {
  GKeyFile* keys = g_key_file_new();
  std::optional<std::string> value;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr)) {
    if (gchar* kept = g_key_file_get_string(keys, kSettingsGroup, key, nullptr)) {
      value = kept;
      g_free(kept);
    }
  }
  g_key_file_free(keys);
  return value;
}

// Keeps a key of the window's group, leaving the file's other keys as they are. Throws on failure.
void WriteSetting(const std::string& file, const char* key, const std::string& value) {
  EditSettingsFile(file, [&](GKeyFile* keys) { g_key_file_set_string(keys, kSettingsGroup, key, value.c_str()); });
}
}  // namespace

std::string ReadFormatSetting(const std::string& file) {
  return ReadSetting(file, kFormatKey) == std::optional<std::string>("classic") ? "classic" : "strong";
}

void WriteFormatSetting(const std::string& file, const std::string& format) { WriteSetting(file, kFormatKey, format); }

bool ReadRememberSetting(const std::string& file) {
  const auto kept = ReadSetting(file, kRememberKey);
  return kept ? *kept == "true" : lockcore::kRememberByDefault;
}

void WriteRememberSetting(const std::string& file, bool remember) {
  WriteSetting(file, kRememberKey, remember ? "true" : "false");
}

std::string LookAnswer(const std::string& asked, const std::string& action, const TLookSetting& setting,
                       const std::string& error) {
  std::string json = "{\"asked\":";
  lockcore::AppendJsonString(json, asked);
  json += ",\"action\":";
  lockcore::AppendJsonString(json, action);
  json += ",\"setting\":" + LookSettingJson(setting) + ",";
  std::string why = error;
  if (why.empty()) {
    try {
      const std::string look = PromptLookJson(MakePromptLook(setting));
      return json + look.substr(1, look.size() - 2) + ",\"error\":\"\"}";
    } catch (const std::exception& refused) {
      why = refused.what();
    }
  }
  json += "\"look\":{},\"frame\":null,\"error\":";
  lockcore::AppendJsonString(json, why);
  return json + "}";
}

std::string ReadKeyRingSetting(const std::string& file) { return ReadSetting(file, kKeyRingKey).value_or(""); }

void WriteKeyRingSetting(const std::string& file, const std::string& keyRing) { WriteSetting(file, kKeyRingKey, keyRing); }

std::string ShortPath(const std::string& path) {
  const std::string home = g_get_home_dir();
  if (home.size() > 1 && path.rfind(home, 0) == 0 && (path.size() == home.size() || path[home.size()] == '/'))
    return "~" + path.substr(home.size());
  return path;
}

void ShowException(GtkWindow* owner, const std::string& message) {
  GtkWidget* box = gtk_message_dialog_new(owner, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Veilmark");
  // A long path has no spaces to break at: let it break anywhere rather than widen the box.
  GList* labels = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))));
  for (GList* item = labels; item; item = item->next) {
    if (!GTK_IS_LABEL(item->data)) continue;
    gtk_label_set_line_wrap(GTK_LABEL(item->data), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(item->data), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(item->data), 60);
  }
  g_list_free(labels);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  // Shown from the loop, once the window it belongs to is on screen to be centred on.
  g_idle_add([](gpointer dialog) { gtk_widget_show(GTK_WIDGET(dialog)); return G_SOURCE_REMOVE; }, box);
}

TMainForm::TMainForm(std::string settingsFile, std::string pageToChoose)
    : FSettingsFile(std::move(settingsFile)), FPageToChoose(std::move(pageToChoose)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, "MainForm");
  gtk_window_set_title(GTK_WINDOW(window_), "Veilmark");
  gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

  GtkWidget* client = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), client);
  gtk_box_pack_start(GTK_BOX(client), WebBrowser1.Widget(), TRUE, TRUE, 0);

  Panel1 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_name(Panel1, "Panel1");
  gtk_widget_set_size_request(Panel1, -1, 41);
  gtk_box_pack_end(GTK_BOX(client), Panel1, FALSE, FALSE, 0);

  Button2 = gtk_button_new_with_label("Upload Your Locked Pages");
  gtk_widget_set_size_request(Button2, 193, 25);
  gtk_widget_set_margin_start(Button2, 8);
  gtk_widget_set_valign(Button2, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(Panel1), Button2, FALSE, FALSE, 0);

  UploadLabel = gtk_label_new("");
  gtk_widget_set_name(UploadLabel, "UploadLabel");
  gtk_label_set_ellipsize(GTK_LABEL(UploadLabel), PANGO_ELLIPSIZE_START);  // the folder's own name stays
  gtk_label_set_xalign(GTK_LABEL(UploadLabel), 0);
  gtk_widget_set_margin_start(UploadLabel, 8);
  gtk_box_pack_start(GTK_BOX(Panel1), UploadLabel, TRUE, TRUE, 0);

  Button1 = gtk_button_new_with_label("Close");
  gtk_widget_set_size_request(Button1, 95, 25);
  gtk_widget_set_margin_end(Button1, 9);  // anchored to the right edge
  gtk_widget_set_valign(Button1, GTK_ALIGN_CENTER);
  gtk_box_pack_end(GTK_BOX(Panel1), Button1, FALSE, FALSE, 0);
  gtk_widget_set_can_default(Button1, TRUE);
  gtk_window_set_default(GTK_WINDOW(window_), Button1);

  Button3 = gtk_button_new_with_label("Lock a folder…");
  gtk_widget_set_size_request(Button3, 120, 25);
  gtk_widget_set_margin_end(Button3, 8);
  gtk_widget_set_valign(Button3, GTK_ALIGN_CENTER);
  gtk_box_pack_end(GTK_BOX(Panel1), Button3, FALSE, FALSE, 0);
  g_signal_connect(Button3, "clicked", G_CALLBACK(on_button3_clicked), this);

  g_signal_connect(Button1, "clicked", G_CALLBACK(on_button1_clicked), this);
  g_signal_connect(Button2, "clicked", G_CALLBACK(on_button2_clicked), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press_event), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  WebBrowser1.OnDocumentComplete = [this](TWebKitBrowser& sender, const std::string& url) {
    WebBrowser1DocumentComplete(sender, url);
  };
  WebBrowser1.AddScriptMessageHandler("veilmarkSave", [this](const TWebKitBrowser::ScriptMessage& message) {
    const auto name = message.find("name"), text = message.find("text");
    if (name != message.end() && text != message.end()) SaveLockedPage(name->second, text->second);
  });
  // The format last chosen is the one the page starts with next time.
  // So is the look of the locked page, checked as it is now (a logo file gone says so).
  WebBrowser1.AddStartScript("var VeilmarkSettings = { format: " +
                             std::string(ReadFormatSetting(FSettingsFile) == "classic" ? "\"classic\"" : "\"strong\"") +
                             ", look: " + LookAnswer("", "", ReadLookSetting(FSettingsFile)) + " };");
  WebBrowser1.AddScriptMessageHandler("veilmarkLook", [this](const TWebKitBrowser::ScriptMessage& message) {
    LookAsked(message);
  });
  WebBrowser1.AddScriptMessageHandler("veilmarkFormat", [this](const TWebKitBrowser::ScriptMessage& message) {
    const auto format = message.find("format");
    if (format == message.end() || (format->second != "strong" && format->second != "classic")) return;
    try {
      WriteFormatSetting(FSettingsFile, format->second);
    } catch (const std::exception& error) {
      g_warning("The format chosen is not kept: %s", error.what());  // the window works on without it
    }
  });
  WebBrowser1.AddScriptMessageHandler("veilmarkLocked", [this](const TWebKitBrowser::ScriptMessage& message) {
    const auto unsaved = message.find("unsaved");
    FUnsavedLock = unsaved != message.end() && unsaved->second == "1";
  });
  // The page cannot reach the desktop's clipboard on its own.
  WebBrowser1.AddScriptMessageHandler("veilmarkCopy", [](const TWebKitBrowser::ScriptMessage& message) {
    const auto text = message.find("text");
    if (text != message.end())
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->second.c_str(),
                             static_cast<gint>(text->second.size()));
  });
  WebBrowser1.OnFileDropped = [this](const std::string& path) { WebBrowser1FileDropped(path); };
  WebBrowser1.OnFilesChosen = [this](const std::vector<std::string>& paths) {
    FDropped.reset();  // a choice made since wins over a drop still being handed over
    FChosenPage = paths.front();
    gchar* folder = g_path_get_dirname(paths.front().c_str());
    FChosenFolder = folder;
    g_free(folder);
  };
  gtk_widget_grab_focus(GTK_WIDGET(WebBrowser1.View()));  // first in tab order

  try {
    FormCreate();
  } catch (const std::exception& error) {
    ShowException(GTK_WINDOW(window_), error.what());
  }
}

TMainForm::~TMainForm() {
  FDropped.reset();
  if (FCloseQuestion) gtk_widget_destroy(FCloseQuestion);
  if (FSaveDialog) gtk_widget_destroy(FSaveDialog);
  FFolderDialog.reset();  // cancels a running folder job and waits for it
  FormDestroy();
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(WebBrowser1.Widget())),
                       WebBrowser1.Widget());
  gtk_widget_destroy(window_);
}

void TMainForm::Show() { gtk_widget_show_all(window_); }

void TMainForm::FormCreate() {
  const std::string css = HostStyleSheet(ColorToHtml(Color), ColorToHtml(FontColor), FontName,
                                         FontSize, ColorToHtml(clInactiveCaption));
  FBrowserHost = std::make_unique<TWBContainer>(&WebBrowser1);
  FBrowserHost->CustomContextMenu = true;  // and the control has no popup menu: no menu at all
  FBrowserHost->BorderVisible = false;
  FBrowserHost->ScrollBarsVisible = false;
  FBrowserHost->TextSelectable = false;
  FBrowserHost->HostCss = css;

  FPageFolder = UnpackPage(TempFolderCandidates());
  WebBrowser1.Navigate(PageFile());
}

void TMainForm::FormDestroy() {
  FBrowserHost.reset();  // detaches from the browser first
  DeleteUnpackedFiles();
}

void TMainForm::DeleteUnpackedFiles() {
  if (!FPageFolder.empty()) DeleteUnpackedPage(FPageFolder);
}

void TMainForm::WebBrowser1DocumentComplete(TWebKitBrowser&, const std::string&) {
  // Whichever document finished: the page has read its files by now, and deleting files that
  // are already gone is harmless.
  DeleteUnpackedFiles();
  if (!FPageToChoose.empty()) {
    const std::string page = std::move(FPageToChoose);
    FPageToChoose.clear();
    WebBrowser1FileDropped(page);
  }
}

void TMainForm::WebBrowser1FileDropped(const std::string& path) {
  FDropped.reset();
  try {
    FDropped = std::make_shared<TDroppedPage>(path);
  } catch (const std::exception& error) {
    WebBrowser1.CallScript("ShowMessage", {std::string("The page could not be read: ") + error.what()});
    return;
  }
  FChosenPage = path;
  gchar* folder = g_path_get_dirname(path.c_str());
  FChosenFolder = folder;  // saved beside it, as a chosen page is
  g_free(folder);
  WebBrowser1.CallScript("DroppedFileStart", {FDropped->Name()});
  FeedDroppedPage();
}

// A piece at a time, and the next only once the page has taken the last: the page's text never
// sits whole in one script, nor do many pieces wait in line for the page at once.
void TMainForm::FeedDroppedPage() {
  constexpr std::size_t kPieceSize = std::size_t{4} << 20;
  const std::shared_ptr<TDroppedPage> page = FDropped;
  std::string piece;
  try {
    piece = page->ReadPiece(kPieceSize);
  } catch (const std::exception& error) {
    FDropped.reset();
    WebBrowser1.CallScript("ShowMessage", {std::string("The page could not be read: ") + error.what()});
    return;
  }
  if (piece.empty()) {
    FDropped.reset();
    WebBrowser1.CallScript("DroppedFileEnd", {});
    return;
  }
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(piece.data()), piece.size());
  piece = std::string();
  const std::weak_ptr<TDroppedPage> current = page;
  WebBrowser1.CallScript("DroppedFilePiece", {encoded}, [this, current] {
    // A newer drop or choice, or the window's end, has replaced this one: nothing more to hand.
    if (auto still = current.lock(); still && still == FDropped) FeedDroppedPage();
  });
  g_free(encoded);
}

void TMainForm::Button1Click() { CloseAsked(); }

void TMainForm::CloseAsked() {
  if (!FUnsavedLock) {
    gtk_main_quit();  // closing the main window ends the program
    return;
  }
  if (FCloseQuestion) {
    gtk_window_present(GTK_WINDOW(FCloseQuestion));
    return;
  }
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "Close without saving the locked page?");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box),
                                           "The page you locked has not been saved; closing loses it.");
  gtk_window_set_title(GTK_WINDOW(box), "Veilmark");
  gtk_dialog_add_buttons(GTK_DIALOG(box), "_Keep Open", GTK_RESPONSE_CANCEL, "Close _Without Saving",
                         GTK_RESPONSE_CLOSE, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);  // Esc or Enter keeps the page
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  FCloseQuestion = box;
  g_signal_connect(box, "response", G_CALLBACK(on_close_question_response), this);
  gtk_widget_show(box);
}

void TMainForm::on_close_question_response(GtkDialog* dialog, gint response, gpointer self) {
  auto* form = static_cast<TMainForm*>(self);
  form->FCloseQuestion = nullptr;
  g_signal_handlers_disconnect_by_data(dialog, form);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (response == GTK_RESPONSE_CLOSE) gtk_main_quit();
}

void TMainForm::Button2Click() {
  auto& system = platform::CurrentSystem();
  const std::string executable = system.ExecutablePath();
  const std::string folder = executable.substr(0, executable.rfind('/') + 1);
  // An "FTP.exe" beside the program wins and is given nothing; the companion uploader is given
  // the folder of the last saved page, to offer it for upload.
  const auto start = [&system](const std::string& path, const std::string& argument) {
    return system.FileExists(path) && platform::Succeeded([&] { system.Open(path, argument); });
  };
  if (start(folder + kUploadProgram, "")) return;
  if (start(folder + kCompanionUploader, FLastSavedFolder)) return;
  ShowUploaderMissing(folder);
}

void TMainForm::SetLastSavedPage(const std::string& path) {
  const auto slash = path.rfind('/');
  SetUploadFolder(slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash));
}

void TMainForm::SetUploadFolder(const std::string& folder) {
  FLastSavedFolder = folder;
  const std::string text = folder.empty() ? std::string() : "Upload offers " + ShortPath(folder);
  gtk_label_set_text(GTK_LABEL(UploadLabel), text.c_str());
  gtk_widget_set_tooltip_text(UploadLabel, folder.empty() ? nullptr : folder.c_str());
}

void TMainForm::ShowUploaderMissing(const std::string& folder) {
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT,
                                          GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "No upload program found");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(box), "Looked for \"%s\" and \"%s\" in %s, and could start neither.",
      kUploadProgram, kCompanionUploader, folder.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Veilmark");
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

void TMainForm::SaveLockedPage(const std::string& suggestedName, const std::string& text) {
  if (FSaveDialog) return;  // one Save dialog at a time
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Save Locked Page", GTK_WINDOW(window_),
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);  // asks before replacing
  g_signal_connect(dialog, "confirm-overwrite", G_CALLBACK(on_confirm_overwrite), this);
  // The name comes from the page: only its last part is a file name.
  const std::string name = suggestedName.substr(suggestedName.find_last_of('/') + 1);
  gtk_file_chooser_set_current_name(chooser, name.empty() ? "page-locked.html" : name.c_str());
  // Beside the page it was made from, so that the page's relative links still lead somewhere.
  const std::string folder = !FChosenFolder.empty() ? FChosenFolder
                             : !FSaveFolder.empty() ? FSaveFolder
                                                    : g_get_home_dir();
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  // Modal, but answered from the main loop (no nested loop), so ending the program still works
  // while the dialog is open.
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  FSaveDialog = dialog;
  FPendingSave = text;
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), this);
  gtk_widget_show(dialog);
}

void TMainForm::on_save_response(GtkDialog* dialog, gint response, gpointer self) {
  auto* form = static_cast<TMainForm*>(self);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gchar* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(chooser) : nullptr;
  if (path && form->RefuseOriginal(GTK_WIDGET(dialog), path)) {
    g_free(path);
    return;  // the dialog stays open for another name
  }
  if (path) {  // a dialog that gives no file name (a location that is no local file) is a Cancel
    if (gchar* folder = gtk_file_chooser_get_current_folder(chooser)) {
      form->FSaveFolder = folder;
      g_free(folder);
    }
    try {
      lockcore::WriteFileAtomically(path, form->FPendingSave, /*overwrite=*/true);  // replacing was confirmed
      form->SetLastSavedPage(path);
      form->FUnsavedLock = false;
      form->WebBrowser1.CallScript("Saved", {path});
    } catch (const std::exception& error) {
      form->WebBrowser1.CallScript("ShowMessage", {std::string("The locked page was not saved: ") + error.what()});
    }
  }
  g_free(path);
  form->FPendingSave.clear();
  form->FSaveDialog = nullptr;
  g_signal_handlers_disconnect_by_data(dialog, form);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The locked page never replaces the page it was made from: for the classic format only the
// body would survive, and the original could not be had back.
bool TMainForm::RefuseOriginal(GtkWidget* dialog, const std::string& path) {
  if (FChosenPage.empty() || (path != FChosenPage && !SameFile(path, FChosenPage))) return false;
  gchar* name = g_filename_display_basename(path.c_str());
  const std::string message = std::string("\"") + name + "\" is the page you locked. Saving over it would lose the original: choose another name.";
  g_free(name);
  WebBrowser1.CallScript("ShowMessage", {"Not saved: " + message});
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(dialog), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_OK, "Not saved over the original");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Veilmark");
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
  return true;
}

GtkFileChooserConfirmation TMainForm::on_confirm_overwrite(GtkFileChooser* chooser, gpointer self) {
  gchar* path = gtk_file_chooser_get_filename(chooser);
  // No "Replace?" for the original: it is refused, and the dialog stays for another name.
  const bool original = path && static_cast<TMainForm*>(self)->RefuseOriginal(GTK_WIDGET(chooser), path);
  g_free(path);
  return original ? GTK_FILE_CHOOSER_CONFIRMATION_SELECT_AGAIN : GTK_FILE_CHOOSER_CONFIRMATION_CONFIRM;
}

void TMainForm::on_button1_clicked(GtkButton*, gpointer self) {
  static_cast<TMainForm*>(self)->Button1Click();
}

void TMainForm::LookAsked(const TWebKitBrowser::ScriptMessage& message) {
  const auto field = [&](const char* name) {
    const auto value = message.find(name);
    return value == message.end() ? std::string() : value->second;
  };
  TLookSetting setting{field("title"),  field("instructions"), field("button"), field("wrong-password"), field("hint"),
                       field("lang"),   field("accent"),       field("background"), field("logo"), field("template")};
  const std::string action = field("action");
  if (action == "opened" || action == "closed") {
    FLookShowing = action == "opened";
    if (!FLookShowing && FLookFromFolder && FFolderDialog) FFolderDialog->Present();
    if (!FLookShowing) FLookFromFolder = false;
    return;
  }
  std::string error;
  if (action == "logo" || action == "template") {
    const bool logo = action == "logo";
    GtkWidget* chooser = gtk_file_chooser_dialog_new(logo ? "Logo of the locked page" : "Template of the locked page",
                                                     GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                     GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, logo ? "Images (PNG, JPEG, WebP, SVG)" : "HTML");
    for (const char* type : logo ? std::vector<const char*>{"image/png", "image/jpeg", "image/webp", "image/svg+xml"}
                                 : std::vector<const char*>{"text/html"})
      gtk_file_filter_add_mime_type(filter, type);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
        (logo ? setting.logoFile : setting.templateFile) = path;
        g_free(path);
      }
    }
    gtk_widget_destroy(chooser);
  }
  if (action == "keep") {
    try {
      MakePromptLook(setting);
      WriteLookSetting(FSettingsFile, setting);
    } catch (const std::exception& refused) {
      error = refused.what();
    }
  }
  WebBrowser1.CallScript("LookAnswer", {LookAnswer(field("asked"), action, setting, error)});
}

void TMainForm::Button3Click() {
  if (!FFolderDialog) {
    FFolderDialog = std::make_unique<TFolderDialog>(GTK_WINDOW(window_), FSettingsFile);
    // The folder a job wrote is what the uploader is offered next.
    FFolderDialog->OnFinished = [this](const std::string& outputFolder) { SetUploadFolder(outputFolder); };
    // The panel is the page's: the dialog steps aside while it shows, and comes back after.
    FFolderDialog->OnLook = [this] {
      FLookFromFolder = true;
      gtk_widget_hide(FFolderDialog->Handle());
      gtk_window_present(GTK_WINDOW(window_));
      WebBrowser1.CallScript("ShowLookPanel", {});
    };
  }
  FFolderDialog->Present();
}

void TMainForm::on_button3_clicked(GtkButton*, gpointer self) {
  static_cast<TMainForm*>(self)->Button3Click();
}

void TMainForm::on_button2_clicked(GtkButton*, gpointer self) {
  static_cast<TMainForm*>(self)->Button2Click();
}

// Closing the main window ends the program (once an unsaved locked page is let go); the window
// itself goes with this object.
gboolean TMainForm::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<TMainForm*>(self)->CloseAsked();
  return TRUE;
}

gboolean TMainForm::on_key_press_event(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* form = static_cast<TMainForm*>(self);
  if (event->keyval == GDK_KEY_Escape && form->FLookShowing) {
    form->WebBrowser1.CallScript("HideLookPanel", {});  // Esc leaves the look panel first
    return TRUE;
  }
  if (event->keyval == GDK_KEY_Escape) {
    gtk_button_clicked(GTK_BUTTON(form->Button1));  // the cancel button
    return TRUE;
  }
  // Ctrl+O and Ctrl+S are the page's (choose the file, save): from the bar under it too. The page
  // takes them as keys typed into it, so that opening its file chooser counts as the user's doing.
  const guint key = gdk_keyval_to_lower(event->keyval);
  if ((event->state & GDK_CONTROL_MASK) && (key == GDK_KEY_o || key == GDK_KEY_s)) {
    GtkWidget* view = GTK_WIDGET(form->WebBrowser1.View());
    if (!gtk_widget_has_focus(view)) gtk_widget_grab_focus(view);
    gtk_window_propagate_key_event(GTK_WINDOW(form->window_), event);
    return TRUE;
  }
  return FALSE;
}
