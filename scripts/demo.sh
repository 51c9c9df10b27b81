#!/usr/bin/env bash
# Runs the built program against a local demo: the fake cloud service with a demo account and
# three simulated terminals holding a few thousand punches each, on the loopback addresses
# 127.0.0.1, 127.0.0.2 and 127.0.0.3, so that their activity-log entries differ. The servers
# stop when the program ends. With a real service_url in config.json, the program runs as is.
#
#   scripts/demo.sh [BUILD_DIR]        (default build/ci)
#   VELKORA_PROGRAM=/usr/bin/velkora scripts/demo.sh    (an installed program; the servers
#                                                        still come from BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/ci}"
program="${VELKORA_PROGRAM:-$build/src/main/velkora}"
# config.json lies where the program looks for it: beside it when the user can write there
# (and it is not below /usr), else in the user's configuration folder.
program_dir=$(dirname "$(readlink -f "$(command -v "$program")")")
if [[ -w $program_dir && $program_dir != /usr && $program_dir != /usr/* ]]; then
  config="$program_dir/config.json"
else
  config_home=${XDG_CONFIG_HOME:-}
  [[ $config_home == /* ]] || config_home="$HOME/.config"
  mkdir -p "$config_home"
  mkdir -p -m 700 "$config_home/velkora"
  config="$config_home/velkora/config.json"
fi

configured_url=""
if [[ -s "$config" ]]; then
  configured_url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("service_url",""))' "$config" 2>/dev/null || true)
fi
if [[ -n "$configured_url" && "$configured_url" != https://localhost:* ]]; then
  echo "Using the service configured in $config: $configured_url"
  exec "$program" "$@"
fi

demo_dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$demo_dir"
}
trap cleanup EXIT INT TERM

# Starts a server that prints "port N" and sets server_port to N. Not run in a subshell, so
# that the server's process id reaches the clean-up.
start_server() {
  local log="$1"; shift
  "$@" >"$log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do
    if grep -q '^port [0-9]' "$log"; then
      server_port=$(grep -m1 '^port [0-9]' "$log" | cut -d' ' -f2)
      return
    fi
    sleep 0.05
  done
  echo "demo: $1 did not start:" >&2; cat "$log" >&2; exit 1
}

sim="$build/testing/terminal_simulator/terminal_simulator"
ports=()
for i in 1 2 3; do
  start_server "$demo_dir/terminal$i.log" "$sim" --address "127.0.0.$i" \
    --records $((2000 + 1500 * i)) --days 45 --until-killed
  ports+=("$server_port")
done

cat >"$demo_dir/scenario.json" <<JSON
{
  "account": {"email": "demo@velkora.example", "password": "demo1234",
              "token": "demo-token-please-change", "name": "Demo Operator"},
  "devices": [
    {"id": 1, "device_name": "Main Entrance", "device_type": "K40", "ip_address": "127.0.0.1", "port": ${ports[0]}, "interval": 15},
    {"id": 2, "device_name": "Warehouse", "device_type": "F19", "ip_address": "127.0.0.2", "port": "${ports[1]}", "interval": "30"},
    {"id": 3, "device_name": "Back Office", "ip_address": "127.0.0.3", "port": ${ports[2]}}
  ],
  "logs": [
    {"created_at": "$(date -u -d '2 days ago' +%Y-%m-%dT%H:%M:%S.000000Z)", "logs": "Sync 127.0.0.1 (3512 records)", "response": "Status: 200 | Response: {\"is_success\":true,\"message\":\"Attendance saved successfully\"}"},
    {"created_at": "$(date -u -d 'yesterday' +%Y-%m-%dT%H:%M:%S.000000Z)", "logs": "Sync Error 127.0.0.2", "response": "timed out after 15 s waiting for the terminal"}
  ]
}
JSON
start_server "$demo_dir/service.log" "$build/testing/fake_service/fake_service" --forever "$demo_dir/scenario.json"
service_port=$server_port
ca_file=$(grep -m1 '^ca_file ' "$demo_dir/service.log" | cut -d' ' -f2-)

python3 - "$config" "https://localhost:$service_port" "$ca_file" <<'PY'
import json, os, sys
path, url, ca = sys.argv[1:]
try:
    content = json.load(open(path)) if os.path.getsize(path) > 0 else {}
except (OSError, ValueError):
    content = {}
if not isinstance(content, dict):
    content = {}
content["service_url"] = url
content["ca_file"] = ca
with open(path, "w") as f:
    json.dump(content, f, indent=4)
os.chmod(path, 0o600)
PY

cat <<TEXT
Demo service: https://localhost:$service_port
Terminals: 127.0.0.1:${ports[0]}  127.0.0.2:${ports[1]}  127.0.0.3:${ports[2]}
Sign in with  demo@velkora.example / demo1234
Try: press 🔄 Sync on a terminal, then open View Logs to see the new entry; 🔄 Sync All at the
top of the Devices page syncs all three; switch Auto Sync on a card; flip Dark Mode.
TEXT

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  "$program"
else
  echo "No display here: running the headless sync of the three demo terminals instead."
  python3 - "$config" <<'PY'
import json, sys
path = sys.argv[1]
content = json.load(open(path))
# A token in plain text is accepted (and replaced by a protected one at the next sign-in).
content.setdefault("auth_token", "demo-token-please-change")
json.dump(content, open(path, "w"), indent=4)
PY
  for id in 1 2 3; do "$program" --device-id "$id"; done
  echo
  echo "What the demo service received:"
  grep -E '^(POST|GET) ' "$demo_dir/service.log" || true
fi
