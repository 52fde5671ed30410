// Prints how fast ReadBlock finds a block at the end of a large executable image.
// Usage: readblock_bench [MEGABYTES]   (default 100)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "Main Application/AppendedBlock.h"
#include "Main Application/ExeMod.h"

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  std::mt19937_64 random(42);
  SelfImage.resize(megabytes << 20);
  for (std::size_t i = 0; i + 8 <= SelfImage.size(); i += 8) {
    const auto word = random();
    SelfImage.replace(i, 8, reinterpret_cast<const char*>(&word), 8);
  }
  const std::string content = "<html>benchmark</html>";
  const std::string tail = PackBlock("INDEX.HTML", content);
  SelfImage.replace(SelfImage.size() - tail.size(), tail.size(), tail);

  // SelfImage is loaded already (with made-up bytes), so ReadBlock reads no file.
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const std::string found = ReadBlock("INDEX.HTML");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (found != content) {
      std::fprintf(stderr, "block not found\n");
      return 1;
    }
    best = std::min(best, seconds);
  }
  // ReadBlock makes two passes over the image: one for each tag.
  std::printf("ReadBlock over %zu MB, block at the end: best of 5 %.1f ms, %.0f MB/s per pass\n",
              megabytes, best * 1000, 2.0 * static_cast<double>(megabytes) / best);
  return 0;
}
