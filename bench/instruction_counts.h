// Instructions per call, counted by valgrind's callgrind: per family, the
// library's call and a minimal exchange written here, both against the null
// transport with the family's reply. Each is run kCalls times between a
// reset of callgrind's counters and a dump labelled "library <family>" or
// "minimal <family>"; scripts/bench.sh divides the dumps' totals by kCalls.
#pragma once

namespace zirori::bench {

constexpr int kCalls = 1000;

// Runs the measured calls; fails when not run under callgrind.
int CountInstructions();

}  // namespace zirori::bench
