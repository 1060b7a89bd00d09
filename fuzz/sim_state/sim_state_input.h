// The layout of a sim_state fuzz input: a first byte that picks what the
// rest is, then that rest.
//   kStateFile: the content of a state file, loaded and checked as an
//               exchange does, every port then answering every query
//   kSetValues: lines of `zirori sim set` assignments (KEY=VALUE), applied
//               one after the other to the default printer's port
#pragma once

#include <cstdint>

namespace zirori::fuzz {

enum SimStateInput : uint8_t { kStateFile = 0, kSetValues = 1 };

}  // namespace zirori::fuzz
