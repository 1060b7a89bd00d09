// The layout of a sim_state fuzz input: a first byte that picks what the
// rest is, then that rest.
//   kStateFile: the content of a state file, loaded and checked as an
//               exchange does, every port then answering every query
//   kSetValues: lines of `zirori sim set` assignments (KEY=VALUE), applied
//               one after the other to the default printer's port
//   kExchanges: records of an op byte, a size byte and that many bytes,
//               exchanged one after the other with the default printer's
//               port: a query block, a write piece (kExchangeWrite) or a
//               `sim set` assignment (kExchangeSet)
#pragma once

#include <cstdint>
#include <string>

namespace zirori::fuzz {

enum SimStateInput : uint8_t { kStateFile = 0, kSetValues = 1, kExchanges = 2 };
constexpr uint8_t kExchangeWrite = 1, kExchangeSet = 2;

// Runs the records of a kExchanges input against the reference (sim_exchanges.cpp).
void RunExchanges(const std::string& records);

}  // namespace zirori::fuzz
