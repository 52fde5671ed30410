// veilmark-cli's folder job: `lock SRC_DIR -o OUT_DIR [-r]`, `lock a.html b.html -o OUT_DIR`, and
// `unlock` of a folder, on the job engine the window uses too.
#pragma once

#include <string>
#include <vector>

#include "cli/Cli.h"

namespace cli {

// Whether the command line asks for a folder job: a folder or several inputs, or an option only
// folder jobs have (-r, --inline-assets, --inline-limit, --quiet).
bool IsFolderCommand(const std::vector<std::string>& arguments);

// Runs it; `showProgress` when standard error is a terminal. Exit codes as for Run.
int RunFolderCommand(const std::vector<std::string>& arguments, Streams streams, bool showProgress);

extern const char kFolderUsage[];

}  // namespace cli
