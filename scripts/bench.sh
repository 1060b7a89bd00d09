#!/usr/bin/env bash
# Builds the benchmark program (the preset `bench`: native, optimised as the
# shipped library) in build/bench and runs it; arguments go to Google
# Benchmark, for example --benchmark_filter=upload or --benchmark_min_time=2.
#
#   scripts/bench.sh instructions   instructions per call under valgrind's
#                                   callgrind: per family the library, a
#                                   minimal exchange written in the benchmark,
#                                   and their ratio, from one run
#   scripts/bench.sh serve          zirori serve (--sim) beside Debian's
#                                   node exporter: stalled clients and
#                                   requests per second (bench/serve_bench.py)
#   scripts/bench.sh device         the device transport against zirori-printer
#                                   and a trivial peer on loopback: a status
#                                   exchange with a connection per command
#                                   beside one kept connection, and a report
#                                   (bench/device_bench.py)
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$ZIRORI_ROOT"

zirori_apt_install $(zirori_native_packages) $(zirori_bench_packages)
cmake --preset bench >/dev/null
if [ "${1:-}" = serve ]; then
  cmake --build build/bench --target zirori
  exec python3 bench/serve_bench.py build/bench/bin/zirori
fi
if [ "${1:-}" = device ]; then
  cmake --build build/bench --target zirori zirori-printer device_transport
  exec python3 bench/device_bench.py build/bench/bin build/bench/transports/device/libtumonio.so
fi
cmake --build build/bench --target zirori_bench

if [ "${1:-}" != instructions ]; then
  exec build/bench/bin/zirori_bench "$@"
fi

# Each measured family leaves one dump; its "desc: Trigger" line carries the
# label and its "totals" line the instructions of all its calls.
dumps=build/bench/callgrind
rm -rf "$dumps" && mkdir -p "$dumps"
valgrind -q --tool=callgrind --callgrind-out-file="$dumps/out" build/bench/bin/zirori_bench --instructions
calls=$(sed -n 's/^constexpr int kCalls = \([0-9]*\);/\1/p' bench/instruction_counts.h)
for dump in $(ls -v "$dumps"/out.*); do
  sed -n -e 's/^desc: Trigger: Client Request: \(library\|minimal\) \(.*\)/\1\t\2/p' "$dump" | tr '\n' '\t'
  sed -n 's/^totals: \([0-9]*\).*/\1/p' "$dump"
done | awk -F'\t' -v calls="$calls" '
  { count[$2, $1] = $3 / calls; if (!($2 in seen)) { seen[$2] = 1; order[n++] = $2 } }
  END {
    printf "%-34s %14s %14s %8s\n", "call", "library instr", "minimal instr", "ratio"
    for (i = 0; i < n; ++i) {
      f = order[i]
      printf "%-34s %14.0f %14.0f %8.2f\n", f, count[f, "library"], count[f, "minimal"], count[f, "library"] / count[f, "minimal"]
    }
  }'
