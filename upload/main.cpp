// veilmark-upload: with --cli, the scriptable uploader; otherwise its window, offered the folder
// given as the one argument (the main window passes the folder of the page saved last).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "upload/UploadCli.h"
#include "upload/UploadWindow.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--cli") {
    const std::vector<std::string> args(argv + 2, argv + argc);
    return upload::RunUploadCli(args, std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
  }
  return upload::RunUploadWindow(argc, argv);
}
