// The families the benchmark measures: one call of each, the fixed reply the
// null transport gives it, the result that reply must give, and what the
// minimal hand-written exchange of the same family sends and reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ZiRori.h"

namespace zirori::bench {

extern const ZiRoriPortChar kPortName[];
extern PortHandle port;

struct Family {
  const char* label;
  std::string reply;  // the payload every query gets
  int32_t (*call)(PortHandle);
  int32_t expected;       // the call's result with that reply
  const char* block;      // the 32-byte block the minimal exchange sends
  std::size_t tag_length; // reply bytes before the number it reads
};

extern const Family kFamilies[5];

}  // namespace zirori::bench
