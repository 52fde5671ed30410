// Writing a whole file so that a crash never leaves half of it: the bytes go to a hidden
// temporary file in the same folder (".veilmark-XXXXXX.part"), which is then renamed into place.
// SIGINT, SIGTERM and SIGHUP during the write remove the temporary file; what SIGKILL or a crash
// leaves behind, a later write into that folder removes once it is an hour old.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lockcore/FileError.h"

namespace lockcore {

// Writes the file. Without `overwrite`, an existing file is left alone and EFileExists thrown;
// other failures throw EFileError naming the file and the reason. New files get mode 0644
// (less the umask); a replaced file keeps its mode.
void WriteFileAtomically(const std::string& path, std::string_view bytes, bool overwrite);

// Removes this user's temporary files of ours in the folder that were last written over an hour
// ago (a write still going on keeps its file fresh).
void RemoveStaleTemporaryFiles(const std::string& folder);

// The same for content made piece by piece: `produce` hands each piece to the writer it is given.
// If it throws, nothing is left behind and the exception goes on.
using PieceWriter = std::function<void(std::string_view piece)>;
void WriteFileAtomicallyFrom(const std::string& path, const std::function<void(const PieceWriter&)>& produce,
                             bool overwrite);

}  // namespace lockcore
