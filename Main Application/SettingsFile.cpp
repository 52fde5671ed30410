#include "Main Application/SettingsFile.h"

#include "lockcore/AtomicFile.h"

void EditSettingsFile(const std::string& file, const std::function<void(GKeyFile*)>& edit) {
  GKeyFile* keys = g_key_file_new();
  g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);  // none yet is fine
  edit(keys);
  gsize length = 0;
  gchar* text = g_key_file_to_data(keys, &length, nullptr);
  g_key_file_free(keys);
  const std::string bytes(text, length);
  g_free(text);
  // The folder is the user's own: made private, as the file's contents are theirs.
  gchar* folder = g_path_get_dirname(file.c_str());
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  lockcore::WriteFileAtomically(file, bytes, /*overwrite=*/true);
}
