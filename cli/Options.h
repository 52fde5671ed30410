// Reading veilmark-cli's command line: the pieces the page and the folder commands share, so an
// option means the same and is refused with the same words in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// The word after the option at arguments[k], moving k onto it; Failure (exit 2) saying that the
// option needs `what` when the command line ends there.
const std::string& OptionValue(const std::vector<std::string>& arguments, std::size_t& k, const char* what);

// --iterations' value: a whole number in lockcore's range; Failure (exit 2) with the reason.
std::uint32_t ParseIterations(const std::string& text);

// Refuses an option the command does not know; a password given on the command line (where any
// user of the machine could read it) is told where a password goes instead.
[[noreturn]] void RefuseOption(const std::string& argument);

}  // namespace cli
