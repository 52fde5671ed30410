// What the uploader remembers between runs: server, user and local folder in
// $XDG_CONFIG_HOME/veilmark/upload.ini (never the password), and, only when the user asks, the
// password in the desktop's keyring.
#pragma once

#include <optional>
#include <string>

namespace upload {

struct UploadSettings {
  std::string server;  // the server address as typed
  std::string user;
  std::string localFolder;
  bool useSshKey = false;
  bool rememberPassword = false;  // the password itself is in the keyring, not here
  std::string certificatePin;     // FTPS: the certificate the user accepted for `server`
};

std::string SettingsFile();  // $XDG_CONFIG_HOME/veilmark/upload.ini
UploadSettings LoadSettings();
// False with a reason in *error when the file cannot be written.
bool SaveSettings(const UploadSettings& settings, std::string* error);

// The desktop keyring (Secret Service). Each returns false / nullopt with a reason when there is
// no keyring to talk to.
bool StorePassword(const std::string& server, const std::string& user, const std::string& password,
                   std::string* error);
std::optional<std::string> LookUpPassword(const std::string& server, const std::string& user, std::string* error);
void ForgetPassword(const std::string& server, const std::string& user);

}  // namespace upload
