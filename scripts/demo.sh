#!/usr/bin/env bash
# Builds the library and runs the example host against a transport module.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$ZIRORI_ROOT"

zirori_apt_install $(zirori_native_packages)
zirori_build native
LD_LIBRARY_PATH="$ZIRORI_ROOT/build/native/transports/script" build/native/bin/print_status USB001
