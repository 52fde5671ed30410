// veilmark-cli's folder job: `lock SRC_DIR -o OUT_DIR [-r]`, `lock a.html b.html -o OUT_DIR`, and
// `unlock` of a folder, on the job engine the window uses too.
#pragma once

#include "cli/Cli.h"
#include "cli/CommandLine.h"

namespace cli {

// Runs the job the settings describe (a folder mode), with a progress line when the streams ask
// for one. Returns the exit code (1 when any page failed); throws what stops the job as a whole.
int RunFolderCommand(const Settings& settings, Streams& streams);

}  // namespace cli
