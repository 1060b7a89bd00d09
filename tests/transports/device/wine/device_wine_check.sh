#!/usr/bin/env bash
# TUMONIO.DLL of transports/device under Wine against the Linux
# zirori-printer: a COM port of the Wine prefix linked to the printer's
# pseudo-terminal, its loopback TCP port, and a listener whose backlog is
# full. Each case is a run of the Windows test program with the line fault
# it needs set in the printer; then the zirori tool, a host bound to
# ZiRori.dll with this TUMONIO.DLL, over both lines.
# Usage: device_wine_check.sh WORK_FOLDER PRINTER_PROGRAM TEST_PROGRAM TOOL_PROGRAM
set -uo pipefail
work=$1 printer=$2 test=$3 tool=$4
[ -x "$printer" ] || {
  echo "FAIL no zirori-printer at $printer: build the native preset first (scripts/test.sh does), or name its tree in ZIRORI_NATIVE_BUILD"
  exit 1
}
rm -rf "$work" && mkdir -p "$work"
export ZIRORI_SIM_STATE="$work/state.json"
prefix=${WINEPREFIX:-$HOME/.wine}
failed=0
fail() { echo "FAIL $*"; failed=1; }

# The prefix's server must be up before the COM link is made: a link made
# before can give "file not found" on open.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || { echo "FAIL wine cannot run programs in $prefix"; exit 1; }

coproc PRINTER { exec "$printer" --log "$work/printer.log" 2>"$work/printer.err"; }
printer_pid=$PRINTER_PID
pty="" tcp=""
while IFS= read -r -t 10 line <&"${PRINTER[0]}"; do
  case $line in
    pty\ *) pty=${line#pty } ;;
    tcp\ *) tcp=${line#tcp } ;;
    ready) break ;;
  esac
done
[ -n "$pty" ] && [ -n "$tcp" ] || { echo "FAIL zirori-printer did not start: $(cat "$work/printer.err")"; exit 1; }
# A COM port of this run's own, so that runs in one prefix do not meet.
number=$((100 + $$ % 150))
link="$prefix/dosdevices/com$number"
listener=""
cleanup() {
  rm -f "$link"
  kill "$printer_pid" 2>/dev/null
  [ -z "$listener" ] || kill "$listener" 2>/dev/null
}
trap cleanup EXIT
ln -sfn "$pty" "$link"
echo "COM$number is $pty; the printer's TCP port is $tcp"

export ZIRORI_WINE_COM="COM$number" ZIRORI_WINE_TCP="$tcp" ZIRORI_WINE_LOG="Z:$work/printer.log" ZIRORI_WINE_WORK="Z:$work"
export ZIRORI_TIMEOUT_MS=400

fault() {
  local answer
  echo "fault $1" >&"${PRINTER[1]}"
  IFS= read -r -t 10 answer <&"${PRINTER[0]}"
  case $answer in faults\ *) ;; *) fail "the printer refused the fault $1: $answer" ;; esac
}
# Runs the cases matching FILTER with FAULT set; none may be skipped.
run() {
  local fault=$1 filter=$2
  fault none  # faults add up
  fault "$fault"
  ZIRORI_WINE_FAULT=$fault timeout 120 wine "$test" --gtest_filter="$filter" >"$work/run.out" 2>&1 ||
    fail "$filter with the fault $fault: $(cat "$work/run.out")"
  ! grep -q '^\[  SKIPPED \]' "$work/run.out" || fail "$filter with the fault $fault: skipped: $(grep SKIPPED "$work/run.out")"
  grep -q '^\[  PASSED  \]' "$work/run.out" || fail "$filter with the fault $fault: nothing passed"
  grep '^measured:' "$work/run.out"
}
run none 'WineDeviceTest.Writes*:WineDeviceTest.AnExchangeWaits*:WineDeviceTest.APayload*'
for line_fault in unsolicited long; do
  run "$line_fault" 'WineDeviceTest.StaleBytes*'
done
for line_fault in cut garbage delay=1200; do
  run "$line_fault" 'WineDeviceTest.ALineFault*'
done
# The printer serves one exchange at a time: its delayed replies go out first.
sleep 3

# A listener that never accepts, its backlog filled: a connect to it waits.
python3 -c '
import socket, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(0)
fillers = []
for _ in range(4):
    filler = socket.socket()
    filler.setblocking(False)
    filler.connect_ex(server.getsockname())
    fillers.append(filler)
print(server.getsockname()[1], flush=True)
time.sleep(60)
' >"$work/full.port" &
listener=$!
for _ in $(seq 50); do [ -s "$work/full.port" ] && break; sleep 0.1; done
ZIRORI_WINE_FULL=$(cat "$work/full.port") run none 'WineDeviceTest.AConnection*'

# A host program: zirori.exe, bound to ZiRori.dll, which binds this TUMONIO.DLL.
before=$(wc -l <"$work/printer.log")
timeout 60 wine "$tool" --device -p "COM$number" status >"$work/status.out" 2>&1
tr -d '\r' <"$work/status.out" | grep -q '^  code           0x00010001 (65537)$' ||
  fail "zirori.exe --device -p COM$number status: $(cat "$work/status.out")"
timeout 60 wine "$tool" --device -p "IP_$tcp" report >"$work/report.out" 2>&1 ||
  fail "zirori.exe --device -p IP_$tcp report: $(cat "$work/report.out")"
received=$(tail -n +"$((before + 1))" "$work/printer.log" | grep -c '^received ')
others=$(tail -n +"$((before + 1))" "$work/printer.log" | grep -vc '^received ')
echo "zirori.exe: status over COM$number and report over TCP: $received commands received whole, $others not"
[ "$received" -ge 30 ] && [ "$others" -eq 0 ] || fail "the printer's log after the tool: $(tail -n +"$((before + 1))" "$work/printer.log")"

# zirori ports finds the COM port, which is only a link in the prefix, and
# the port map name that reaches it.
printf 'LINE COM%s\n' "$number" >"$work/ports.conf"
ZIRORI_PORTS="Z:$work/ports.conf" timeout 60 wine "$tool" ports >"$work/ports.out" 2>&1 ||
  fail "zirori.exe ports: $(cat "$work/ports.out")"
tr -d '\r' <"$work/ports.out" | grep -Eq "^  COM$number +port map LINE\$" ||
  fail "zirori.exe ports does not list COM$number as the port map's LINE: $(cat "$work/ports.out")"

# Last: a hang-up leaves the printer on a new pty, which COM$number does not reach.
run hangup 'WineDeviceTest.ALineFault*'

[ "$failed" -eq 0 ] || exit 1
echo "the Windows device transport reached the printer as it should"
