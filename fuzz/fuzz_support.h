// What the fuzz targets and their seed writers share: a check that stops
// the fuzzer with the failed condition, and the main of a seed writer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#define ZIRORI_FUZZ_CHECK(condition)                                               \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

namespace zirori::fuzz {

struct Seed {
  const char* name;
  std::string bytes;
};

// Writes each seed to DIRECTORY/NAME, DIRECTORY being the one argument.
template <std::size_t N>
int WriteSeeds(int argc, char** argv, const Seed (&seeds)[N]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  for (const Seed& seed : seeds) {
    std::ofstream file(std::string(argv[1]) + "/" + seed.name, std::ios::binary);
    file << seed.bytes;
    if (!file) {
      std::fprintf(stderr, "cannot write %s/%s\n", argv[1], seed.name);
      return 1;
    }
  }
  return 0;
}

}  // namespace zirori::fuzz
