// Reading veilmark-cli's command line: the pieces the page and the folder commands share, so an
// option means the same and is refused with the same words in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace cli {


// --iterations' value: a whole number in lockcore's range; Failure (exit 2) with the reason.
std::uint32_t ParseIterations(const std::string& text);

// --max-size's value: "1000", "64K", "512M", "2G" (K, M, G are powers of 1024); Failure (exit 2)
// for anything else or 0.
std::uint64_t ParseMaxSize(const std::string& text);

// Text as it may be shown on a terminal: control characters (escape sequences among them), bytes
// that are not UTF-8 and the marks that reorder text are shown as \xNN or \uNNNN, so a file's
// name can neither move the cursor, colour the screen nor hide itself.
std::string Shown(std::string_view text);

// Writes "veilmark-cli: MESSAGE" as one line of its own, the message shown as above.
void Say(std::ostream& err, std::string_view message);

// --remember-days' value: 0 (the browser session) to lockcore's longest; Failure (exit 2) else.
int ParseRememberDays(const std::string& text);

// Refuses an option the command does not know; a password given on the command line (where any
// user of the machine could read it) is told where a password goes instead.
[[noreturn]] void RefuseOption(const std::string& argument);

}  // namespace cli
