#!/usr/bin/env bash
# Builds the fuzz targets (the preset `fuzz`: clang, libFuzzer, ASan and UBSan) in build/fuzz
# and runs each of them on its checked-in corpus, fuzz/corpus/<target>.
#
#   scripts/fuzz.sh smoke            a fixed number of runs from a fixed seed (scripts/test.sh runs this)
#   scripts/fuzz.sh long [SECONDS]   fuzz each target for SECONDS (default 600), keeping what it
#                                    finds in build/fuzz/corpus/<target>; crashes go to build/fuzz/artifacts
#   scripts/fuzz.sh seeds            rewrite the checked-in seed corpus
#
# Both run modes first check that the checked-in seeds are what the seed
# writer gives now: the input layout follows the catalogue of operations.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$ZIRORI_ROOT"

mode=${1:-smoke}
seconds=${2:-600}
targets=(operations sim_state device_input recording names_and_numbers printer_reader)
smoke_runs=20000
build=build/fuzz

case "$mode" in
  smoke | long | seeds) ;;
  *) echo "usage: $0 smoke | long [SECONDS] | seeds" >&2; exit 2 ;;
esac

zirori_apt_install $(zirori_native_packages) $(zirori_fuzz_packages)
command -v clang++-14 >/dev/null || { echo "error: clang++-14 is missing (Debian package clang-14)" >&2; exit 1; }
cmake --preset fuzz >/dev/null
for target in "${targets[@]}"; do
  cmake --build "$build" --target "${target}_fuzzer" "${target}_seeds"
done

mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  seeds=fuzz/corpus/$target
  fresh=$build/seeds/$target
  rm -rf "$fresh" && mkdir -p "$fresh"
  "$build/fuzz/${target}_seeds" "$fresh"
  if [ "$mode" = seeds ]; then
    rm -rf "$seeds" && mkdir -p "$seeds" && cp "$fresh"/* "$seeds"/
    echo "wrote $seeds"
    continue
  fi
  diff -r "$fresh" "$seeds" >/dev/null ||
    { echo "error: $seeds is not what the seed writer gives now; run: bash scripts/fuzz.sh seeds" >&2; exit 1; }

  # New inputs go to the first corpus folder; the checked-in one is only read.
  if [ "$mode" = smoke ]; then
    found=$build/smoke/$target
    rm -rf "$found"
    limits=(-runs="$smoke_runs" -seed=1)
  else
    found=$build/corpus/$target
    limits=(-max_total_time="$seconds")
  fi
  mkdir -p "$found"
  echo "=== fuzz $target ($mode)"
  "$build/fuzz/${target}_fuzzer" "${limits[@]}" -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$found" "$seeds" 2>"$build/$target-$mode.log" ||
    { tail -n 40 "$build/$target-$mode.log" >&2; echo "error: fuzz target $target failed; log: $build/$target-$mode.log" >&2; exit 1; }
  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$build/$target-$mode.log"
done
