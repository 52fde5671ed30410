// veilmark-upload: with --cli, the scriptable uploader; otherwise its window, offered the folder
// given as the one argument (the main window passes the folder of the page saved last).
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
  if (argc > 1 && std::string(argv[1]) == "--cli") {
    const std::vector<std::string> args(argv + 2, argv + argc);
    return upload::RunUploadCli(args, std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
  }
  return upload::RunUploadWindow(argc, argv);
}
