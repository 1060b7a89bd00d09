#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every suite:
# native, native under ASan+UBSan, and Windows i686 and x86_64 under Wine.
# Then the native suites once more under valgrind's memcheck, and a short
# fuzz run of every fuzz target on its checked-in corpus.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$ZIRORI_ROOT"

zirori_apt_install $(zirori_native_packages) $(zirori_python_packages) $(zirori_windows_packages) \
  $(zirori_memcheck_packages) $(zirori_fuzz_packages)
zirori_apt_install $(zirori_metrics_test_packages)
zirori_start_wine
trap zirori_stop_wine EXIT

start=$(date +%s)
for preset in native sanitize win32 win64; do
  echo "=== $preset"
  zirori_build "$preset"
  ctest --preset "$preset"
done
echo "=== native suites under memcheck"
zirori_memcheck build/native
echo "=== fuzz smoke run"
bash scripts/fuzz.sh smoke
echo "all suites passed in $(( $(date +%s) - start )) s"
