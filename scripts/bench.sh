#!/usr/bin/env bash
# Builds the benchmark program (native, optimised as the shipped library) in
# build/bench and runs it; arguments go to Google Benchmark, for example
# --benchmark_filter=upload or --benchmark_min_time=2.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$ZIRORI_ROOT"

zirori_apt_install $(zirori_native_packages) $(zirori_bench_packages)
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRORI_BUILD_TESTS=OFF -DZIRORI_BENCH=ON >/dev/null
cmake --build build/bench --target zirori_bench
build/bench/bin/zirori_bench "$@"
