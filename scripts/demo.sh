#!/usr/bin/env bash
# Builds everything and runs the zirori tool against the simulated printer:
# the full report of a fresh default printer, whose state file lies in the
# build tree and is started anew on every run.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$ZIRORI_ROOT"

zirori_apt_install $(zirori_native_packages) $(zirori_python_packages)
zirori_build native
export ZIRORI_SIM_STATE="$ZIRORI_ROOT/build/native/demo-printer.json"
rm -f "$ZIRORI_SIM_STATE"
build/native/bin/zirori --sim report
