// Prints the CPU time of the strong pages' password hash (PBKDF2-HMAC-SHA256, 32 bytes) as
// lockcore runs it, next to OpenSSL's PKCS5_PBKDF2_HMAC for the same inputs: min and median of
// rotated rounds, process CPU time so that other work on the machine weighs less.
// Usage: kdf_bench [ITERATIONS] [ROUNDS]   (defaults 600000 and 9)
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "lockcore/Crypto.h"
#include "lockcore/StrongPage.h"

namespace {

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void Print(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("  %-34s min %6.1f ms  median %6.1f ms\n", name, ms.front(), ms[ms.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const auto iterations = static_cast<std::uint32_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 600000);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const std::string password = "Kingfish";
  const lockcore::StrongSalt salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<double> ours, openssl;
  unsigned char reference[32];
  for (int round = 0; round < rounds; ++round) {
    double start = CpuSeconds();
    const auto key = lockcore::Pbkdf2HmacSha256(password, salt, iterations, 32);
    ours.push_back((CpuSeconds() - start) * 1e3);
    start = CpuSeconds();
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), salt.size(),
                      static_cast<int>(iterations), EVP_sha256(), 32, reference);
    openssl.push_back((CpuSeconds() - start) * 1e3);
    if (!std::equal(key.begin(), key.end(), reference)) {
      std::puts("the two keys differ");
      return 1;
    }
  }
  std::printf("PBKDF2-HMAC-SHA256, %u iterations, 32 bytes, CPU time over %d rounds:\n", iterations, rounds);
  Print("lockcore (Pbkdf2HmacSha256)", ours);
  Print("OpenSSL PKCS5_PBKDF2_HMAC", openssl);
  return 0;
}
