// veilmark-cli's key ring: `readers list|add|remove|link KEYRING [NAME]`, `rekey KEYRING`,
// `relock LOCKED_DIR --keyring KEYRING [-r]`, and the key ring a `lock --keyring` seals with.
#pragma once

#include <optional>
#include <string>

#include "cli/Cli.h"
#include "cli/CommandLine.h"
#include "lockcore/StrongPageV2.h"

namespace cli {

int RunReadersCommand(const Settings& settings, Streams& streams);
int RunRekeyCommand(const Settings& settings, Streams& streams);
// Exit code 1 when any page failed (each named with its reason).
int RunRelockCommand(const Settings& settings, Streams& streams);

// lock --keyring: the key ring's site keys, the ring made first when the file is missing (asking
// for its first reader's password twice) and otherwise opened with a reader's password, which
// `password` gets; the pages offer remembering for `rememberDays`. Throws Failure with the reason.
lockcore::StrongSiteKeys KeyRingSiteKeys(const Settings& settings, Streams& streams, std::string& password,
                                         std::optional<int> rememberDays);

}  // namespace cli
