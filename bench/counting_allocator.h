// The benchmark program replaces the C allocator (malloc and its kin, which
// operator new also goes through) with one that counts every allocation, so
// that a benchmark can report the heap allocations of the calls it times.
#pragma once

#include <cstdint>

namespace zirori::bench {

uint64_t HeapAllocations();

}  // namespace zirori::bench
