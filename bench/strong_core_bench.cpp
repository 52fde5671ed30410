// Prints how long lockcore takes to lock and unlock one page in the strong format (version 1,
// 600,000 iterations): key derivation, sealing and opening, each the best of a few runs. Built
// for Linux and for Windows, so the same page can be timed natively and under Wine.
// Usage: strong_core_bench PAGE [RUNS]   (default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "lockcore/StrongPage.h"

namespace {

template <typename F>
double BestOf(int runs, F&& work) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: strong_core_bench PAGE [RUNS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  lockcore::StrongParams params;
  params.salt = lockcore::NewStrongSalt();
  lockcore::StrongKey key{};
  const double derive = BestOf(runs, [&] { key = lockcore::DeriveStrongKey("correct horse", params.salt, params.iterations); });
  std::string locked;
  const double seal = BestOf(runs, [&] { locked = lockcore::StrongLockedPageText(page, key, params); });
  const auto fields = lockcore::StrongLockedFields(locked);
  if (!fields) return 1;
  std::string opened;
  const double open = BestOf(runs, [&] { opened = lockcore::UnlockStrongPage(*fields, key); });
  if (opened != page) return 1;
  std::printf("page %zu bytes: key derivation %.1f ms, lock %.1f ms, unlock %.1f ms (best of %d)\n", page.size(), derive,
              seal, open, runs);
}
