#!/usr/bin/env bash
# zirori serve on a loopback port, against the simulated printer: the
# answers to /metrics, /status.json, the page, unknown paths, other
# methods and oversized requests; requests during a slow exchange; the
# exchange counts of the simulated printer (requests share scrapes); and a
# clean stop on SIGTERM (Linux; a Windows build is ended by Wine's kill).
# Usage: serve_check.sh WORK_FOLDER linux|windows TOOL_COMMAND...
set -uo pipefail
work=$1 platform=$2
shift 2
tool=("$@")
rm -rf "$work" && mkdir -p "$work"
export ZIRORI_SIM_STATE="$work/state.json"
export ZIRORI_TIMEOUT_MS=400  # the longest a request waits for a scrape it starts
failed=0
fail() { echo "FAIL $*"; failed=1; }

# SLOW answers nothing in time: its status query waits 4 s and fails.
printf '%s\n' '{"ports": {"SLOW": {"faults": {"delay_ms": 9000, "timeout_ms": 4000}},
  "MARKUP": {"texts": {"SERIAL_NUMBER": "<img src=x onerror=alert(1)>"}, "status": 4242}}}' >"$ZIRORI_SIM_STATE"
"${tool[@]}" --sim serve --listen 127.0.0.1:0 --interval 1 --port FAST --port SLOW --port MARKUP \
  >"$work/serve.out" 2>"$work/serve.err" &
service=$!
port=""
for _ in $(seq 100); do
  port=$(tr -d '\r' <"$work/serve.out" | sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p')
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { fail "the service did not say where it listens: $(cat "$work/serve.err")"; kill "$service"; exit 1; }
echo "listening on port $port"

# One request on its own connection; the whole answer into $work/$1.
request() {
  local name=$1 head=$2
  timeout 10 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0" && printf "%b" "$1" >&3 && cat <&3' "$port" "$head" \
    >"$work/$name" 2>/dev/null
  tr -d '\r' <"$work/$name" >"$work/$name.txt"
  sed '1,/^$/d' "$work/$name.txt" >"$work/$name.body"
}
status_of() { head -n 1 "$work/$1.txt" | cut -d' ' -f2; }
header_of() { sed -n "1,/^\$/{s/^$2: //Ip}" "$work/$1.txt"; }
body_of() { cat "$work/$1.body"; }
# grep OPTIONS... on the body of one answer. grep reads a file, not a pipe:
# under pipefail, a grep -q that stops at its first match would fail the
# writer of a pipe with SIGPIPE whenever the body is longer than one write.
body_has() { local name=$1; shift; grep "$@" "$work/$name.body"; }
get() { request "$1" "$3 $2 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"; }

expect() {  # name status [content type]
  local got
  got=$(status_of "$1")
  [ "$got" = "$2" ] || fail "$1: HTTP status $got, not $2"
  [ -z "${3:-}" ] || [ "$(header_of "$1" Content-Type)" = "$3" ] || fail "$1: Content-Type $(header_of "$1" Content-Type)"
}

# The first requests wait at most the bound: SLOW's first scrape takes
# longer, and MARKUP comes after it.
for _ in $(seq 100); do
  get metrics /metrics GET
  [ "$(body_has metrics -c '^zirori_up{')" -eq 3 ] && break
  sleep 0.1
done
expect metrics 200 "text/plain; version=0.0.4; charset=utf-8"
for line in 'zirori_up{port="FAST"} 1' 'zirori_up{port="SLOW"} 0' 'zirori_up{port="MARKUP"} 0' \
  'zirori_printer_counts{port="FAST",counter="A"} 312'; do
  body_has metrics -qxF "$line" || fail "metrics: no line $line"
done
body_has metrics -q '^zirori_scrape_age_seconds{port="FAST"} ' || fail "metrics: no scrape age"
if command -v promtool >/dev/null; then
  body_of metrics | promtool check metrics || fail "metrics: promtool refuses the service's exposition"
fi

get status /status.json GET
expect status 200 "application/json; charset=utf-8"
body_has status -q '"serial_number": "<img src=x onerror=alert(1)>"' || fail "status.json: the markup text"
body_has status -q "\"reason\": \"no reply within" || fail "status.json: no reason for SLOW"
body_has status -qF '"reason": "the printer answered a state the library does not know: \"4242\""' ||
  fail "status.json: no reason for the unknown state of MARKUP"
get page / GET
expect page 200 "text/html; charset=utf-8"
grep -q "script-src 'self'" <<<"$(header_of page Content-Security-Policy)" || fail "page: no script policy"
get script /status.js GET
expect script 200 "text/javascript; charset=utf-8"
get head /metrics HEAD
expect head 200 "text/plain; version=0.0.4; charset=utf-8"
[ -z "$(body_of head)" ] || fail "HEAD: a body came"
get unknown /nothing-here GET
expect unknown 404
get almost /statusXjson GET
expect almost 404
get post /metrics POST
expect post 405
[ "$(header_of post Allow)" = "GET, HEAD" ] || fail "POST: Allow $(header_of post Allow)"
get delete / DELETE
expect delete 405
request badline "NONSENSE\r\n\r\n"
expect badline 400
request longline "GET /$(head -c 9000 /dev/zero | tr '\0' a) HTTP/1.1\r\nHost: x\r\n\r\n"
expect longline 414
many=""
for i in $(seq 80); do many+="X-Filler-$i: $(head -c 100 /dev/zero | tr '\0' b)\r\n"; done
request manyheaders "GET /metrics HTTP/1.1\r\nHost: x\r\n${many}\r\n"
expect manyheaders 431
big=""
for i in $(seq 30); do big+="X-Big-$i: $(head -c 1000 /dev/zero | tr '\0' c)\r\n"; done
request bighead "GET /metrics HTTP/1.1\r\nHost: x\r\n${big}\r\n"
expect bighead 431
request endless "GET /metrics HTTP/1.1\r\nX-Endless: $(head -c 40000 /dev/zero | tr '\0' d)"
expect endless 431
request body "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
expect body 400

# A client that never ends its headers holds its connection 5 s at most;
# the service answers others meanwhile (the requests below).
stalled_start=$(date +%s%N)
(timeout 20 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0" && printf "GET / HTTP/1.1\r\nX-Slow: 1\r\n" >&3 && cat <&3 >/dev/null' "$port"
 echo $((($(date +%s%N) - stalled_start) / 1000000)) >"$work/stalled.ms") &
stalled=$!

# Requests while SLOW holds the worker: each gets an answer within the
# bound, the last scrape of SLOW with its age, and none starts a scrape of
# its own.
sleep 1.2
timed() {
  local start
  start=$(date +%s%N)
  get "$1" /metrics GET
  echo $((($(date +%s%N) - start) / 1000000)) >"$work/$1.ms"
}
for i in $(seq 12); do timed "burst$i" & done
wait $(jobs -p | grep -vx "$service" | grep -vx "$stalled")
longest=$(cat "$work"/burst*.ms | sort -n | tail -n 1)
echo "12 concurrent requests during a 4 s exchange: the longest took $longest ms"
[ "$longest" -lt 2000 ] || fail "a request took $longest ms during a 4 s exchange (the bound is 400 ms)"
for i in $(seq 12); do
  expect "burst$i" 200
  body_has "burst$i" -qxF 'zirori_up{port="FAST"} 1' || fail "burst$i: no FAST"
  body_has "burst$i" -q '^zirori_scrape_age_seconds{port="SLOW"} ' || fail "burst$i: no age of SLOW"
done
sleep 4.5  # the scrape under way ends
wait "$stalled"
stalled_ms=$(cat "$work/stalled.ms")
echo "the stalled client was closed after $stalled_ms ms"
[ "$stalled_ms" -ge 4500 ] && [ "$stalled_ms" -lt 8000 ] || fail "the stalled client was held $stalled_ms ms, not 5 s"

# The simulated printer's exchange counts: a scrape sends 29 queries to a
# port that answers (and one more to MARKUP, whose state the library does
# not know) and 1 to a port whose status exchange fails; the 25 requests
# above caused only a few scrapes.
exchanges() { awk -v want="$1" '/^    "[^"]+": \{/ { split($0, q, "\""); port = q[2] } port == want && /^      "exchanges": / { gsub(/[^0-9]/, ""); print }' "$ZIRORI_SIM_STATE"; }
fast=$(exchanges FAST) slow=$(exchanges SLOW) markup=$(exchanges MARKUP)
echo "exchanges: FAST $fast, SLOW $slow, MARKUP $markup"
[ -n "$fast" ] && [ -n "$slow" ] || fail "no exchange counts in the state file"
if [ -n "$fast" ] && [ -n "$slow" ]; then
  [ $((fast % 29)) -eq 0 ] || fail "FAST: $fast exchanges is not a whole number of scrapes"
  [ $((markup * 29)) -eq $((fast * 30)) ] || fail "FAST and MARKUP scraped unevenly: $fast and $markup"
  [ "$slow" -le 6 ] || fail "SLOW: $slow scrapes for 25 requests"
  [ $((fast / 29)) -ge "$slow" ] && [ $((fast / 29)) -le $((slow + 1)) ] || fail "FAST and SLOW scraped unevenly: $fast, $slow"
fi

# A second instance on the same port is refused, not given a share of it.
timeout 20 "${tool[@]}" --sim serve --listen "127.0.0.1:$port" --port FAST >"$work/second.out" 2>"$work/second.err"
code=$?
[ "$code" -eq 1 ] || fail "a second instance on port $port: exit status $code, not 1"
grep -q "cannot listen on 127.0.0.1:$port" "$work/second.err" || fail "second instance: $(cat "$work/second.err")"

if [ "$platform" = linux ]; then
  kill -TERM "$service"
  wait "$service"
  code=$?
  [ "$code" -eq 0 ] || fail "exit status $code after SIGTERM"
  grep -q "zirori: stopped" "$work/serve.out" || fail "no clean stop: $(cat "$work/serve.out")"
else
  kill "$service"
  wait "$service" 2>/dev/null
fi
[ "$failed" -eq 0 ] || exit 1
echo "the service answered as it should"
