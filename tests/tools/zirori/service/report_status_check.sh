#!/usr/bin/env bash
# `zirori report --json` and the served /status.json, for the same
# simulated printers: each port's values, its status and its failures agree,
# the service's own fields (busy, pending, scrape, and a failure's timing)
# aside. One printer answers everything, one has a counter of -1 (the
# failure value), one a state the library does not know.
# Usage: report_status_check.sh WORK_FOLDER TOOL_COMMAND...
set -uo pipefail
work=$1
shift
tool=("$@")
rm -rf "$work" && mkdir -p "$work"
export ZIRORI_SIM_STATE="$work/state.json"
printf '%s\n' '{"ports": {"BADCOUNT": {"numbers": {"CA": -1}},
  "ODD": {"status": 4242, "texts": {"SERIAL_NUMBER": "<b>S\u00e9rie</b>"}}}}' >"$ZIRORI_SIM_STATE"
ports=(USB001 BADCOUNT ODD)
"${tool[@]}" --sim serve --listen 127.0.0.1:0 --interval 3600 "${ports[@]/#/--port=}" \
  >"$work/serve.out" 2>"$work/serve.err" &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null' EXIT
port=""
for _ in $(seq 100); do
  port=$(tr -d '\r' <"$work/serve.out" | sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p')
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "FAIL the service did not say where it listens: $(cat "$work/serve.err")"; exit 1; }

# The document once every port's first scrape has ended.
for _ in $(seq 100); do
  timeout 10 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0" && printf "GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n" >&3 && cat <&3' \
    "$port" | tr -d '\r' | sed '1,/^$/d' >"$work/status.json"
  python3 -c 'import json, sys
ports = json.load(open(sys.argv[1]))["ports"]
sys.exit(0 if all(p["scrape"] and not p["pending"] for p in ports) else 1)' "$work/status.json" 2>/dev/null && break
  sleep 0.2
done

for name in "${ports[@]}"; do
  "${tool[@]}" --sim --port "$name" report --json >"$work/$name.json" 2>"$work/$name.err"
done
python3 - "$work" "${ports[@]}" <<'PY'
import json, sys

work, names = sys.argv[1], sys.argv[2:]
served = {port["port"]: port for port in json.load(open(work + "/status.json"))["ports"]}
SERVICE_ONLY = ("busy", "busy_reason", "pending", "scrape")
TIMING = ("not_answered_since", "next_try_at")
failed = False
for name in names:
    report = json.load(open("%s/%s.json" % (work, name)))
    port = {key: value for key, value in served[name].items() if key not in SERVICE_ONLY}
    port["failures"] = [{k: v for k, v in f.items() if k not in TIMING} for f in port["failures"]]
    for key in sorted(set(report) | set(port)):
        if report.get(key, "(absent)") != port.get(key, "(absent)"):
            print("FAIL %s: %s is %s in the report, %s in /status.json"
                  % (name, key, json.dumps(report.get(key, "(absent)")), json.dumps(port.get(key, "(absent)"))))
            failed = True
    if not report["ok"] and name == "USB001":
        print("FAIL %s: the healthy printer failed: %s" % (name, report["failures"]))
        failed = True
    if name != "USB001" and report["ok"]:
        print("FAIL %s: no failure to compare" % name)
        failed = True
sys.exit(1 if failed else 0)
PY
result=$?
[ "$result" -eq 0 ] && echo "the report and the status document agree for ${ports[*]}"
exit "$result"
