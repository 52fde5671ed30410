// veilmark-cli audit OUT_DIR: which files of a published folder still show text of the pages
// locked there (lockcore's leak audit), for people or as JSON lines.
#pragma once

#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/CommandLine.h"

namespace cli {

// Runs it. Exit codes: 0 nothing leaks, 1 a file shows locked text, 2 a usage error or what
// could not be audited (a folder, a file, a locked page's text): an audit that did not read
// everything is never taken for a clean one.
int RunAuditCommand(const Settings& settings, Streams& streams);

}  // namespace cli
