// The uploader's settings file (GKeyFile) and its passwords in the keyring (libsecret).
#include "upload/UploadSettings.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <libsecret/secret.h>

namespace upload {
namespace {

// Keeps the uploader's settings in one key file group and its password in the desktop keyring, so
// the password never reaches the file. Loading starts from the struct's defaults and fills in what
// the file holds; saving builds a new key file and replaces the old one whole. The three password
// functions share one schema and find an entry by the same server and user strings, so a lookup
// must pass exactly what was stored. GLib and libsecret errors are turned into plain strings for
// the caller.
constexpr char kGroup[] = "upload";

// Static because libsecret gets a pointer to it on each call. The entry with the null name ends
// the attribute list.
const SecretSchema* PasswordSchema() {
  static const SecretSchema schema = {
      "org.veilmark.Upload", SECRET_SCHEMA_NONE,
      {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of the error: the message is copied before the error is freed, so the pointer
// must not be used afterwards.
std::string Take(GError* error) {
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

// A missing group or key reads as an empty string, so callers cannot tell it from a value left
// blank.
std::string ReadString(GKeyFile* file, const char* key) {
  gchar* value = g_key_file_get_string(file, kGroup, key, nullptr);
  std::string result = value ? value : "";
  g_free(value);
  return result;
}

}  // namespace

std::string SettingsFile() {
  gchar* path = g_build_filename(g_get_user_config_dir(), "veilmark", "upload.ini", nullptr);
  std::string result = path;
  g_free(path);
  return result;
}

UploadSettings LoadSettings() {
  UploadSettings settings;
  GKeyFile* file = g_key_file_new();
  // A missing or unreadable file is not an error here: the defaults of UploadSettings are
  // returned, as on a first run.
  if (g_key_file_load_from_file(file, SettingsFile().c_str(), G_KEY_FILE_NONE, nullptr)) {
    settings.server = ReadString(file, "server");
    settings.user = ReadString(file, "user");
    settings.localFolder = ReadString(file, "folder");
    settings.useSshKey = g_key_file_get_boolean(file, kGroup, "use-ssh-key", nullptr);
    settings.rememberPassword = g_key_file_get_boolean(file, kGroup, "remember-password", nullptr);
    settings.certificatePin = ReadString(file, "certificate-pin");
  }
  g_key_file_free(file);
  return settings;
}

bool SaveSettings(const UploadSettings& settings, std::string* error) {
  const std::string path = SettingsFile();
  gchar* folder = g_path_get_dirname(path.c_str());
  // An existing folder counts as success and keeps its mode; 0700 applies to the folders created
  // here.
  const bool made = g_mkdir_with_parents(folder, 0700) == 0;
  g_free(folder);
  if (!made) {
    if (error) *error = "cannot create the folder for " + path;
    return false;
  }
  GKeyFile* file = g_key_file_new();
  g_key_file_set_string(file, kGroup, "server", settings.server.c_str());
  g_key_file_set_string(file, kGroup, "user", settings.user.c_str());
  g_key_file_set_string(file, kGroup, "folder", settings.localFolder.c_str());
  g_key_file_set_boolean(file, kGroup, "use-ssh-key", settings.useSshKey);
  g_key_file_set_boolean(file, kGroup, "remember-password", settings.rememberPassword);
  // The key file starts empty, so leaving the key out also drops a pin saved earlier.
  if (!settings.certificatePin.empty())
    g_key_file_set_string(file, kGroup, "certificate-pin", settings.certificatePin.c_str());
  GError* failure = nullptr;
  const bool saved = g_key_file_save_to_file(file, path.c_str(), &failure);  // written atomically
  g_key_file_free(file);
  // Take frees the error; when the caller wants no reason, the branch below frees it instead.
  if (!saved && error) *error = Take(failure);
  else if (failure) g_error_free(failure);
  return saved;
}

bool StorePassword(const std::string& server, const std::string& user, const std::string& password,
                   std::string* error) {
  GError* failure = nullptr;
  const std::string label = "Veilmark upload: " + user + " at " + server;
  // Storing again under the same server and user replaces the earlier password instead of adding a
  // second one. The label is what keyring tools show.
  const bool stored = secret_password_store_sync(PasswordSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 password.c_str(), nullptr, &failure, "server", server.c_str(),
                                                 "user", user.c_str(), nullptr);
  if (!stored && error) *error = Take(failure);
  else if (failure) g_error_free(failure);
  return stored;
}

std::optional<std::string> LookUpPassword(const std::string& server, const std::string& user, std::string* error) {
  GError* failure = nullptr;
  gchar* password = secret_password_lookup_sync(PasswordSchema(), nullptr, &failure, "server", server.c_str(),
                                                "user", user.c_str(), nullptr);
  if (!password) {
    // A null password without an error means the keyring answered but has no such entry, so the
    // reason is written here.
    if (error) *error = failure ? Take(failure) : "no password kept for " + user + " at " + server;
    else if (failure) g_error_free(failure);
    return std::nullopt;
  }
  std::string result = password;
  secret_password_free(password);
  return result;
}

// Failure is not reported: neither the result nor an error is passed on.
void ForgetPassword(const std::string& server, const std::string& user) {
  secret_password_clear_sync(PasswordSchema(), nullptr, nullptr, "server", server.c_str(), "user", user.c_str(),
                             nullptr);
}

}  // namespace upload
