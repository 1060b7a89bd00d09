#!/usr/bin/env bash
# The status page of zirori serve loaded in headless Chromium: the rendered
# DOM shows each printer's state and counters, an offline printer as
# offline, one that has not answered yet as waiting (not offline), and
# texts that hold markup as text, with no script run; a screenshot of it is
# written beside.
# Usage: status_page_check.sh WORK_FOLDER TOOL [SCREENSHOT_COPY]
set -uo pipefail
work=$1 tool=$2 copy=${3:-}
command -v chromium >/dev/null ||
  { echo "error: chromium is missing (Debian package chromium; scripts/setup.sh installs it)" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"
export ZIRORI_SIM_STATE="$work/state.json"
failed=0
fail() { echo "FAIL $*"; failed=1; }

# A markup text that would mark the page if it ever ran as script.
printf '%s\n' '{"ports": {
  "LAB-1": {"status": 1100, "numbers": {"CA": 1234, "PQTY": 88412}},
  "LAB-2": {"faults": {"offline": true}},
  "FRONT-DESK": {"texts": {"SERIAL_NUMBER": "<img src=x onerror=\"document.body.dataset.ran=1\">",
                            "FVER": "<script>document.title=\"ran\"</script>1.0"}},
  "UPDATE": {"firmware_mode": true, "firmware_state": 101},
  "NEW-STATE": {"status": 4242},
  "FIRST": {"faults": {"delay_ms": 60000, "timeout_ms": 60000}}}}' >"$ZIRORI_SIM_STATE"
# A request waits this long at most for a port's first answer: FIRST's comes after a minute.
export ZIRORI_TIMEOUT_MS=500
"$tool" --sim serve --listen 127.0.0.1:0 --port LAB-1 --port LAB-2 --port FRONT-DESK --port UPDATE --port NEW-STATE --port FIRST \
  >"$work/serve.out" 2>"$work/serve.err" &
service=$!
trap 'kill "$service" 2>/dev/null' EXIT
port=""
for _ in $(seq 100); do
  port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/serve.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "FAIL the service did not start: $(cat "$work/serve.err")"; exit 1; }

browse() {
  timeout 60 chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$work/profile" \
    --window-size=1760,800 --virtual-time-budget=4000 "$@" "http://127.0.0.1:$port/" 2>>"$work/chromium.err"
}
browse --dump-dom >"$work/dom.html"
browse --screenshot="$work/status-page.png" >/dev/null
[ -s "$work/status-page.png" ] || fail "no screenshot"

dom=$(cat "$work/dom.html")
has() { grep -qF -- "$1" <<<"$dom" || fail "the page lacks: $1"; }
for printer in LAB-1 LAB-2 FRONT-DESK UPDATE NEW-STATE FIRST; do has "data-port=\"$printer\""; done
has '<dd data-item="status.state">1100</dd>'
has '<dd data-item="counters.a">1234</dd>'
has '<dd data-item="counters.print_quantity">88412</dd>'
has '<dd data-item="status.state">FU101</dd>'
has '<section class="card down" data-port="LAB-2"><h2><span class="port">LAB-2</span><span class="badge">offline</span>'
has 'the port LAB-2 is offline'
has '6 printers, 1 offline, 1 waiting for the first answer'
has '<section class="card waiting" data-port="FIRST"><h2><span class="port">FIRST</span><span class="badge">waiting for the first answer</span>'
has '<section class="card unknown" data-port="NEW-STATE"><h2><span class="port">NEW-STATE</span><span class="badge">unknown state</span>'
has 'the printer answered a state the library does not know: "4242"'
has '<dd data-item="identity.serial_number">&lt;img src=x onerror="document.body.dataset.ran=1"&gt;</dd>'
has '<dd data-item="identity.firmware_version">&lt;script&gt;document.title="ran"&lt;/script&gt;1.0</dd>'
grep -q '<img' <<<"$dom" && fail "an img element was made from a printer's text"
grep -q 'data-ran' <<<"$dom" && fail "a printer's text ran as script"
grep -q '<title>ZiRori printers</title>' <<<"$dom" || fail "the title changed: a printer's text ran as script"
if [ -n "$copy" ] && [ "$failed" -eq 0 ]; then cp "$work/status-page.png" "$copy"; fi
[ "$failed" -eq 0 ] || exit 1
echo "the page shows every printer, and printer texts only as text"
