// The window's settings file (a GLib key file) changed in place: what it holds is loaded, the
// caller changes its keys, and the whole file is written back atomically, other keys and comments
// kept. The one writer for every setting the window and its dialogs keep.
#pragma once

#include <glib.h>

#include <functional>
#include <string>

// Throws on failure to write; a file that does not exist yet is fine.
void EditSettingsFile(const std::string& file, const std::function<void(GKeyFile*)>& edit);
