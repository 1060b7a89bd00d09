#!/usr/bin/env bash
# promtool check metrics (lint included) on the output of `zirori --sim
# metrics` for a healthy printer, an offline one and a mixed set of ports.
# Usage: promtool_check.sh WORK_FOLDER TOOL_COMMAND...
set -uo pipefail
work=$1
shift
command -v promtool >/dev/null ||
  { echo "error: promtool is missing (Debian package prometheus; scripts/setup.sh installs it)" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"
export ZIRORI_SIM_STATE="$work/state.json"
failed=0

# Runs the tool on a state file, checks its exit status, the output with
# promtool and the lines the output must hold.
check() {
  local name=$1 state=$2 status=$3 ports=$4
  shift 4
  rm -f "$ZIRORI_SIM_STATE"
  [ -n "$state" ] && printf '%s\n' "$state" >"$ZIRORI_SIM_STATE"
  local out="$work/$name.prom"
  # shellcheck disable=SC2086
  "${tool[@]}" --sim metrics $ports >"$out" 2>"$work/$name.err"
  local got=$?
  tr -d '\r' <"$out" >"$out.tmp" && mv "$out.tmp" "$out"
  if [ "$got" -ne "$status" ]; then
    echo "FAIL $name: exit status $got, not $status: $(cat "$work/$name.err")"
    failed=1
  fi
  if ! promtool check metrics <"$out" >"$work/$name.promtool" 2>&1; then
    echo "FAIL $name: promtool check metrics:"
    cat "$work/$name.promtool"
    failed=1
  fi
  local line
  for line in "$@"; do
    if ! grep -qxF -- "$line" "$out"; then
      echo "FAIL $name: no line: $line"
      failed=1
    fi
  done
  [ "$failed" -eq 0 ] && echo "ok   $name"
}

tool=("$@")
check healthy '' 0 '' \
  'zirori_up{port="USB001"} 1' \
  'zirori_status_info{port="USB001",class="Class1",state="0"} 1' \
  'zirori_printer_counts{port="USB001",counter="A"} 312' \
  'zirori_life_total{port="USB001"} 48210'

check offline '{"ports": {"USB001": {"faults": {"offline": true}}}}' 1 '' \
  'zirori_up{port="USB001"} 0' \
  'zirori_exchange_failures{port="USB001"} 1'

# ODD: a state the library does not know (its other queries are still
# sent) and a counter of -1 (left out: the interface's failure value); a
# number beyond 32 bits reads as no number, which the library gives as 0.
check mixed '{"ports": {
  "OFF": {"faults": {"offline": true}},
  "FU": {"firmware_mode": true, "firmware_state": 101},
  "MARKUP": {"texts": {"SERIAL_NUMBER": "<img src=x onerror=alert(1)>", "FVER": "say \"hi\" \\ back\nslash"}},
  "ODD": {"status": 4242, "numbers": {"CA": -1, "PQTY": 4294967296}}
}}' 1 '--port USB001 --port OFF --port FU --port MARKUP --port ODD' \
  'zirori_up{port="USB001"} 1' \
  'zirori_up{port="OFF"} 0' \
  'zirori_status_info{port="FU",class="ClassFU",state="FU101"} 1' \
  'zirori_printer_info{port="MARKUP",firmware_version="say \"hi\" \\ back'$'\xEF\xBF\xBD''slash",serial_number="<img src=x onerror=alert(1)>"} 1' \
  'zirori_up{port="ODD"} 0' \
  'zirori_printer_counts{port="ODD",counter="B"} 97' \
  'zirori_print_quantity_total{port="ODD"} 0'
! grep -q 'port="ODD",counter="A"' "$work/mixed.prom" || { echo "FAIL mixed: the counter A of -1 was written"; failed=1; }
! grep -q 'zirori_status_code{port="ODD"}' "$work/mixed.prom" || { echo "FAIL mixed: a code was written for the unknown state"; failed=1; }
! grep -q 'sensor_info=' "$work/mixed.prom" || { echo "FAIL mixed: the sensor text, which changes with the head, is a label"; failed=1; }

[ "$failed" -eq 0 ] || exit 1
echo "promtool accepted every exposition"
