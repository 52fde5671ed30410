// Build-time packer: copies the linked executable and appends named blocks to it, in the order
// given, in the format the program reads back (AppendedBlock.h).
//   appendblocks INPUT OUTPUT NAME=FILE [NAME=FILE ...]
// It refuses an input that already holds a start or end tag, since the program's block search
// starts at the first byte of its file and would find that one instead.
//   appendblocks --print IMAGE NAME
// writes the named block's content to standard output, found as the program finds it; tests
// outside C++ read the packed page through it instead of knowing the format.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "Main Application/AppendedBlock.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Print(const std::string& imagePath, const std::string& name) {
  const std::string image = ReadAll(imagePath);
  const std::string_view content = FindBlock(image, name);
  if (content.empty()) throw std::runtime_error("no block " + name + " in " + imagePath);
  std::cout.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!std::cout.flush()) throw std::runtime_error("cannot write the block to standard output");
  return 0;
}

int Pack(int argc, char** argv) {
  const std::string input = argv[1], output = argv[2];
  std::string image = ReadAll(input);
  for (const std::string& tag : {BlockStartTag(), BlockEndTag()}) {
    if (image.find(tag) != std::string::npos)
      throw std::runtime_error(input + " already holds the tag " + tag +
                               "; the program must form its tags at run time");
  }
  for (int i = 3; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto eq = argument.find('=');
    if (eq == std::string::npos || eq == 0) throw std::runtime_error("expected NAME=FILE: " + argument);
    const std::string name = argument.substr(0, eq);
    const std::string content = ReadAll(argument.substr(eq + 1));
    if (content.empty()) throw std::runtime_error("empty block " + name);
    if (content.find(BlockEndMarker(name)) != std::string::npos)
      throw std::runtime_error("block " + name + " holds its own end tag");
    image += PackBlock(name, content);
  }
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary);
  }
  ::chmod(temporary.c_str(), 0755);
  if (std::rename(temporary.c_str(), output.c_str()) != 0)
    throw std::runtime_error("cannot rename " + temporary + " to " + output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc == 4 && std::string(argv[1]) == "--print") return Print(argv[2], argv[3]);
  if (argc < 4) {
    std::cerr << "usage: appendblocks INPUT OUTPUT NAME=FILE [NAME=FILE ...]\n"
                 "       appendblocks --print IMAGE NAME\n";
    return 2;
  }
  return Pack(argc, argv);
} catch (const std::exception& error) {
  std::cerr << "appendblocks: " << error.what() << '\n';
  return 1;
}
