// veilmark-upload: with --cli, the scriptable uploader; --help, its help (never a window);
// otherwise its window, offered the folder or file given as the one argument (the main window
// passes the folder of the page saved last).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "generated/Version.h"
#include "upload/UploadCli.h"
#include "upload/UploadWindow.h"

int main(int argc, char** argv) {
  // Answered before anything else, the window's GTK included: it needs no display.
  for (int k = 1; k < argc; ++k) {
    if (std::string(argv[k]) == "--version") {
      std::cout << "veilmark-upload " << veilmark::kVersionText << '\n';
      return 0;
    }
  }
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--cli") {
    const std::vector<std::string> args(argv + 2, argv + argc);
    return upload::RunUploadCli(args, std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
  }
  if (first == "--help" || first == "-h") {
    std::cout << upload::UploadHelp();
    return 0;
  }
  // Anything else that looks like an option is a mistake to say, not a folder to offer.
  if (argc > 2 || (first.size() > 1 && first[0] == '-')) {
    std::cerr << "veilmark-upload: "
              << (first[0] == '-' ? "unknown option " + first + " (options other than --help need --cli first)"
                                  : std::string("the window takes one folder or file"))
              << "\n" << upload::UploadHelp();
    return 1;
  }
  return upload::RunUploadWindow(argc, argv);
}
