#include "cli/Options.h"

#include "cli/Password.h"
#include "lockcore/StrongPage.h"

namespace cli {

const std::string& OptionValue(const std::vector<std::string>& arguments, std::size_t& k, const char* what) {
  if (k + 1 >= arguments.size()) throw Failure(2, arguments[k] + " needs " + what);
  return arguments[++k];
}

std::uint32_t ParseIterations(const std::string& text) {
  std::uint64_t value = 0;
  const bool digits = !text.empty() && text.size() <= 12 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (digits) value = std::stoull(text);
  if (!digits) throw Failure(2, "--iterations needs a whole number, not " + text);
  if (value < lockcore::kMinIterations)
    throw Failure(2, "--iterations " + text + " is too few: at least 100000, or the password is cheap to guess");
  if (value > lockcore::kMaxIterations)
    throw Failure(2, "--iterations " + text + " is too many: at most 10000000, or the page takes minutes to open");
  return static_cast<std::uint32_t>(value);
}

void RefuseOption(const std::string& argument) {
  if (argument.rfind("--password", 0) == 0 || argument == "-p")
    throw Failure(2, "the password is never taken from the command line; use --password-stdin or --password-file");
  throw Failure(2, "unknown option " + argument + " (see --help)");
}

}  // namespace cli
