#!/usr/bin/env bash
# zirori serve and metrics against printers that answer only in part:
# zirori-printer answering only its status (through the device transport)
# gets zirori_up 1 and its status published while its other queries still
# wait, and a second scrape that does not wait for them again; a port
# scrape's deadline in `metrics`; a printer whose lock another process holds
# shows busy with its last values; SIGTERM during a slow exchange ends the
# service within 1 s; ten ports are taken, eleven refused; a bad setting is
# refused before anything is sent. Linux (zirori-printer, flock).
# Usage: scrape_check.sh WORK_FOLDER TOOL PRINTER DEVICE_TRANSPORT
set -uo pipefail
work=$1 tool=$2 printer=$3 device=$4
rm -rf "$work" && mkdir -p "$work"
export ZIRORI_SIM_STATE="$work/state.json"
failed=0
fail() { echo "FAIL $*"; failed=1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done' EXIT

# Starts `zirori ARGS... serve --listen 127.0.0.1:0 SERVE_ARGS...` as $1; sets $port and $service.
start_service() {
  local name=$1
  shift
  "$tool" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  service=$!
  pids+=("$service")
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/$name.out")
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  fail "$name did not start: $(cat "$work/$name.err")"
  return 1
}
# GET $2 of the service into $work/$1 (the body only).
get() {
  timeout 10 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0" && printf "GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" "$1" >&3 && cat <&3' \
    "$port" "$2" | tr -d '\r' | sed '1,/^$/d' >"$work/$1"
}
has() { grep -qxF -- "$2" "$work/$1" || fail "$1: no line $2"; }
lacks() { ! grep -qF -- "$2" "$work/$1" || fail "$1: $2"; }
unanswered() { grep -c ': no reply (fault only=PSTATUS)' "$work/printer.err"; }
exchanges() { sed -n 's/^      "exchanges": \([0-9]*\).*/\1/p' "$ZIRORI_SIM_STATE" | head -n 1; }

# --- A printer that answers only its status, on a pty, through the device transport.
"$printer" --no-tcp --fault only=PSTATUS </dev/null >"$work/printer.out" 2>"$work/printer.err" &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$work/printer.out" && break; sleep 0.05; done
pty=$(sed -n 's/^pty //p' "$work/printer.out")
[ -n "$pty" ] || { fail "zirori-printer did not start: $(cat "$work/printer.err")"; exit 1; }
# 28 queries of 200 ms each after the status: the first scrape takes 5.6 s.
export ZIRORI_TIMEOUT_MS=200 ZIRORI_SCRAPE_DEADLINE_MS=20000
started=$(now_ms)
start_service only-status --transport "$device" serve --listen 127.0.0.1:0 --interval 1 --port "$pty" || exit 1
sleep "$(awk -v left=$((1000 - ($(now_ms) - started))) 'BEGIN { print (left > 0 ? left : 0) / 1000 }')"
get first-metrics /metrics
get first-status /status.json
has first-metrics "zirori_up{port=\"$pty\"} 1"
has first-metrics "zirori_status_code{port=\"$pty\"} 65537"
has first-metrics "zirori_busy{port=\"$pty\"} 0"
grep -q "^zirori_scrape_age_seconds{port=\"$pty\"} " "$work/first-metrics" || fail "first-metrics: no age"
lacks first-metrics "zirori_printer_counts{"
grep -q '"pending": \[$' "$work/first-status" || fail "first-status: no queries pending one second in"
grep -q '"not_answered_since": ' "$work/first-status" || fail "first-status: no query said not answered"
grep -q '"scrape": null' "$work/first-status" && fail "first-status: no scrape although the status answered"
echo "one second in: the status is published, $(unanswered) queries not answered so far"

for _ in $(seq 100); do
  get pending /status.json
  grep -q '"pending": \[\]' "$work/pending" && break
  sleep 0.1
done
sent=$(unanswered) before=$(exchanges)
[ "$sent" -eq 28 ] || fail "the first scrape sent $sent of the 28 queries after the status"
for scrape in 2 3; do
  sleep 1.1  # the interval has passed: this request starts a scrape and waits for it
  start=$(now_ms)
  get "scrape$scrape-metrics" /metrics
  took=$(($(now_ms) - start))
  echo "scrape $scrape: $took ms"
  [ "$took" -lt 150 ] || fail "scrape $scrape took $took ms: it waited for queries not answered before"
done
get scrape3-status /status.json
after=$(exchanges)
[ "$(unanswered)" -eq "$sent" ] || fail "later scrapes asked the queries not answered again: $(unanswered) > $sent"
[ $((after - before)) -eq 2 ] || fail "two scrapes made $((after - before)) exchanges with the printer, not 2 (the status each)"
has scrape3-metrics "zirori_up{port=\"$pty\"} 1"
has scrape3-metrics "zirori_queries_not_answered{port=\"$pty\"} 28"
has scrape3-metrics "zirori_exchange_failures{port=\"$pty\"} 0"
grep -q '"next_try_at": ' "$work/scrape3-status" || fail "scrape3-status: no next try"
kill -TERM "$service"
wait "$service"

# --- zirori metrics: the same printer, a deadline of 1 s for the port's scrape.
before=$(unanswered)
start=$(now_ms)
ZIRORI_TIMEOUT_MS=300 ZIRORI_SCRAPE_DEADLINE_MS=1000 "$tool" --transport "$device" metrics --port "$pty" \
  >"$work/deadline.prom" 2>"$work/deadline.err"
code=$? took=$(($(now_ms) - start)) asked=$(($(unanswered) - before))
echo "metrics with a deadline of 1000 ms and 300 ms an exchange: $took ms, $asked queries not answered"
[ "$code" -eq 1 ] || fail "metrics past its deadline: exit status $code, not 1"
[ "$took" -ge 1000 ] && [ "$took" -lt 1600 ] || fail "metrics took $took ms: the bound is 1000 ms and one exchange of 300"
[ "$asked" -eq 4 ] || fail "metrics sent $asked queries that got no answer within 1000 ms, not 4 (at 0, 300, 600, 900 ms)"
grep -q "queries were not sent: a port's scrape sends none after ZIRORI_SCRAPE_DEADLINE_MS=1000 ms" "$work/deadline.err" ||
  fail "deadline.err: $(cat "$work/deadline.err")"
has deadline.prom "zirori_up{port=\"$pty\"} 1"
kill "${pids[0]}"  # the printer

# --- A printer whose lock another process holds: busy, with its last values.
unset ZIRORI_SCRAPE_DEADLINE_MS
export ZIRORI_TIMEOUT_MS=1000 ZIRORI_SIM_LOCK_TIMEOUT_MS=200
rm -f "$ZIRORI_SIM_STATE"
start_service busy --sim serve --listen 127.0.0.1:0 --interval 1 --port HELD || exit 1
for _ in $(seq 50); do  # the first scrape ends
  get busy-before /metrics
  grep -q '^zirori_life_total{port="HELD"} ' "$work/busy-before" && break
  sleep 0.1
done
has busy-before 'zirori_up{port="HELD"} 1'
flock "$ZIRORI_SIM_STATE.lock" sleep 3 &
holder=$!
sleep 1.2
get busy-metrics /metrics
get busy-status /status.json
has busy-metrics 'zirori_busy{port="HELD"} 1'
has busy-metrics 'zirori_up{port="HELD"} 1'
has busy-metrics 'zirori_life_total{port="HELD"} 48210'
age=$(sed -n 's/^zirori_scrape_age_seconds{port="HELD"} \([0-9]*\)\..*/\1/p' "$work/busy-metrics")
[ "${age:-0}" -ge 1 ] || fail "busy-metrics: the last values' age is ${age:-none}, not over 1 s"
grep -q '"busy": true' "$work/busy-status" || fail "busy-status: not busy"
grep -q '"busy_reason": "busy: gave up waiting for the lock on ' "$work/busy-status" || fail "busy-status: no reason"
grep -q '"reason": ".*busy: ' "$work/busy-status" && fail "busy-status: a busy printer is listed as a failure"
wait "$holder"
sleep 1.1
get busy-after /metrics
has busy-after 'zirori_busy{port="HELD"} 0'
kill -TERM "$service"
wait "$service"
unset ZIRORI_SIM_LOCK_TIMEOUT_MS

# --- SIGTERM while the worker waits 4 s in an exchange.
printf '%s\n' '{"ports": {"SLOW": {"faults": {"delay_ms": 9000, "timeout_ms": 4000}}}}' >"$ZIRORI_SIM_STATE"
start_service slow --sim serve --listen 127.0.0.1:0 --port SLOW || exit 1
sleep 0.5
start=$(now_ms)
kill -TERM "$service"
wait "$service"
code=$? took=$(($(now_ms) - start))
echo "SIGTERM during a 4 s exchange: the service ended after $took ms"
[ "$code" -eq 0 ] || fail "exit status $code after SIGTERM"
[ "$took" -lt 1000 ] || fail "the service took $took ms to stop"
grep -q "zirori: stopped; the exchange under way was abandoned" "$work/slow.out" || fail "slow.out: $(cat "$work/slow.out")"

# --- Ten ports, as many as the library registers, and one more.
rm -f "$ZIRORI_SIM_STATE"
ten=() eleven=()
for i in $(seq 10); do ten+=(--port "P$i"); done
eleven=("${ten[@]}" --port P11)
"$tool" --sim metrics "${ten[@]}" >"$work/ten.prom" 2>"$work/ten.err"
code=$?
[ "$code" -eq 0 ] || fail "metrics with ten ports: exit status $code: $(cat "$work/ten.err")"
[ "$(grep -c '^zirori_up{port="P[0-9]*"} 1$' "$work/ten.prom")" -eq 10 ] || fail "metrics with ten ports: not ten up"
start_service ten --sim serve --listen 127.0.0.1:0 "${ten[@]}" && grep -q "serving 10 ports" "$work/ten.out" ||
  fail "serve with ten ports: $(cat "$work/ten.out" "$work/ten.err")"
kill -TERM "$service"
wait "$service"
for command in metrics "serve --listen 127.0.0.1:0"; do
  # shellcheck disable=SC2086
  timeout 10 "$tool" --sim $command "${eleven[@]}" >"$work/eleven.out" 2>"$work/eleven.err" </dev/null
  code=$?
  [ "$code" -eq 2 ] || fail "$command with eleven ports: exit status $code, not 2"
  grep -q -- "--port names 11 ports; one process serves at most 10" "$work/eleven.err" ||
    fail "$command with eleven ports: $(cat "$work/eleven.err")"
done

# --- A bad setting is refused in one line, before anything is sent.
while read -r name value command; do
  rm -f "$ZIRORI_SIM_STATE"
  env "$name=$value" "$tool" --sim "$command" --port USB001 >"$work/bad.out" 2>"$work/bad.err" </dev/null
  code=$?
  [ "$code" -eq 2 ] || fail "$name=$value $command: exit status $code, not 2"
  [ "$(wc -l <"$work/bad.err")" -eq 1 ] && grep -q "$name=$value is refused" "$work/bad.err" ||
    fail "$name=$value $command: $(cat "$work/bad.err")"
  [ ! -e "$ZIRORI_SIM_STATE" ] || fail "$name=$value $command: the printer was asked"
done <<'CASES'
ZIRORI_TIMEOUT_MS 0 serve
ZIRORI_TIMEOUT_MS 99999999999999999999 serve
ZIRORI_TIMEOUT_MS 5s metrics
ZIRORI_SCRAPE_DEADLINE_MS 99 metrics
ZIRORI_SCRAPE_DEADLINE_MS -1 serve
CASES

[ "$failed" -eq 0 ] || exit 1
echo "partial answers, deadlines, busy printers and stops as they should be"
