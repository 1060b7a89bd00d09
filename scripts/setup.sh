# Sourced by the other scripts: installs what the build needs when it is
# missing (Debian packages), and sets up Wine for the Windows test runs.

ZIRORI_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

zirori_apt_install() {
  local missing=()
  local package
  for package in "$@"; do
    [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" = "install ok installed" ] || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" ||
    { echo "error: could not install ${missing[*]}" >&2; return 1; }
}

# What the native build, its tests and the tools need.
zirori_native_packages() {
  echo cmake ninja-build g++ make pkgconf libgtest-dev googletest libcli11-dev nlohmann-json3-dev
  echo libboost-dev  # zirori serve: Boost.Beast and Boost.Asio, header-only
  echo libusb-1.0-0-dev  # the device transport's libusb path (optional to the build)
  echo umockdev libumockdev-dev  # fake USB printers for the tests of that path
}

# What the Python package's suite needs: Debian's python3 with pytest and mypy, and
# pip and venv for the offline installs it checks (one in a venv without wheel).
zirori_python_packages() {
  echo python3 python3-pytest python3-pip python3-venv python3-mypy
}

# What the fuzz targets need: clang with libFuzzer and the sanitizer runtimes,
# and llvm-symbolizer for readable reports.
zirori_fuzz_packages() {
  echo clang-14 libclang-rt-14-dev llvm-14
}

# What the memcheck pass over the native suites needs.
zirori_memcheck_packages() {
  echo valgrind
}

# What the benchmarks need (valgrind counts their instructions; the serve
# benchmark runs Debian's node exporter beside zirori serve, under the same
# load: Python clients that stall, wrk for requests per second).
zirori_bench_packages() {
  echo libbenchmark-dev valgrind prometheus-node-exporter python3 wrk
}

# What the Windows builds and their test runs need.
zirori_windows_packages() {
  echo g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386
}

# One Wine prefix for the project, inside the build tree, and a persistent
# wineserver so that each test binary starts in well under a second.
zirori_start_wine() {
  export WINEPREFIX="$ZIRORI_ROOT/build/wine-prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  command -v wine >/dev/null && command -v wineserver >/dev/null ||
    { echo "error: wine is missing" >&2; return 1; }
  mkdir -p "$WINEPREFIX"
  # The persistent server comes first, so that every later program of the
  # prefix keeps it. -p fails when a server already runs: a persistent one
  # stays as it is; one that is about to exit is waited for and replaced.
  if ! wineserver -p 2>/dev/null; then
    timeout 15 wineserver -w 2>/dev/null || true
    wineserver -p 2>/dev/null || true
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 ||
      { echo "error: wineboot could not create $WINEPREFIX" >&2; return 1; }
  fi
  # Start the prefix's background services now, detached from any output
  # pipe: started by a test they would hold ctest's pipe open and hang it.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 ||
    { echo "error: wine cannot run programs in $WINEPREFIX" >&2; return 1; }
}

zirori_stop_wine() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null || true
}

# Configures and builds one preset.
zirori_build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1"
}

# Runs every test program of a native build tree once under valgrind's
# memcheck. Any memory error, and any block definitely, indirectly or possibly
# lost, fails it; blocks still reachable at exit (the dynamic loader's
# records of the modules loaded, GoogleTest's statics) are no error.
zirori_memcheck() {
  command -v valgrind >/dev/null || { echo "error: valgrind is missing (Debian package valgrind)" >&2; return 1; }
  local program ran=0
  for program in "$1"/tests/*; do
    [ -f "$program" ] && [ -x "$program" ] || continue
    echo "memcheck: $program"
    valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
      --suppressions="$ZIRORI_ROOT/tests/valgrind.supp" "$program" --gtest_brief=1 || { echo "error: $program failed under memcheck (see above)" >&2; return 1; }
    ran=$((ran + 1))
  done
  [ "$ran" -gt 0 ] || { echo "error: no test programs in $1/tests" >&2; return 1; }
}

# What the tests of zirori metrics and serve need: promtool (prometheus) to
# check the exposition, headless Chromium to load the status page, Python
# for the clients that hold connections open.
zirori_metrics_test_packages() {
  echo prometheus chromium python3
}
