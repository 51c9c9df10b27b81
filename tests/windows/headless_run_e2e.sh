#!/usr/bin/env bash
# The headless run of the Windows build under wine, end to end, against the Linux build's fake
# service and simulated terminal; then the Linux build's own run of the same scenario. Both
# must deliver the same requests: the same upload body, the same activity-log entry, the same
# headers of ours, and print the same lines.
#
#   headless_run_e2e.sh <velkora.exe> <linux build folder> <work folder> <wine command...>
#
# The wine command runs a Windows program (CTest passes its emulator: env with WINEPREFIX and
# WINEDEBUG, then wine). The fake service's test authority must already be trusted in that
# prefix (the windows_trust_test_authority test does it).
set -euo pipefail

windows_exe=$1
linux_build=$2
work=$3
shift 3
wine=("$@")
if ((${#wine[@]} == 0)); then
  wine=(wine)
fi

fake_service=$linux_build/testing/fake_service/fake_service
terminal_simulator=$linux_build/testing/terminal_simulator/terminal_simulator
linux_exe=$linux_build/src/main/velkora
for program in "$fake_service" "$terminal_simulator" "$linux_exe" "$windows_exe"; do
  if [[ ! -x $program && ! -f $program ]]; then
    echo "missing $program (build the Linux ci preset first: cmake --build build/ci)" >&2
    exit 1
  fi
done

# Loopback only: no proxy of the environment may see these requests, under wine neither.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=localhost,127.0.0.1 NO_PROXY=localhost,127.0.0.1

rm -rf "$work"
mkdir -p "$work"
source "$(dirname "$0")/../shell_checks.sh"
trap stop_servers EXIT

stop_last_server() {
  local pid=${pids[-1]}
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset 'pids[-1]'
}

# Two punches inside the last 30 days and one outside them.
{
  echo "1001,$(date_ago '1 hour'),1"
  echo "1002,$(date_ago '2 days'),0"
  echo "1003,$(date_ago '40 days'),1"
} >"$work/punches.txt"
start_server "$work/terminal.out" "$terminal_simulator" --punches "$work/punches.txt" --until-killed
terminal_port=$port

token=fake-token-e2e-51
cat >"$work/scenario.json" <<EOF
{
  "account": {"token": "$token"},
  "devices": [
    {"id": 7, "device_name": "Front Door", "ip_address": "127.0.0.1", "port": $terminal_port}
  ]
}
EOF

# One headless run against a fresh fake service; leaves what the service received in
# $work/<name>.requests and what the program printed in $work/<name>.printed.
run_against_service() {
  local name=$1 exe=$2
  shift 2
  start_server "$work/$name.requests" "$fake_service" --forever "$work/scenario.json"
  local url ca
  url=$(sed -n 's/^url //p' "$work/$name.requests")
  ca=$(sed -n 's/^ca_file //p' "$work/$name.requests")
  mkdir -p "$work/$name"
  cp "$exe" "$work/$name/"
  # Windows has no ca_file: the authority is in the certificate store. A token the platform
  # cannot unprotect is taken as written.
  {
    echo "{"
    if [[ $name == linux ]]; then
      echo "    \"ca_file\": \"$ca\","
    fi
    echo "    \"service_url\": \"$url\","
    echo "    \"auth_token\": \"$token\""
    echo "}"
  } >"$work/$name/config.json"
  local status=0
  "$@" "$work/$name/$(basename "$exe")" --device-id 7 >"$work/$name.printed" 2>"$work/$name.errors" || status=$?
  # The Windows program writes CRLF; the lines themselves must match.
  sed -i 's/\r$//' "$work/$name.printed"
  if [[ $status -ne 0 ]]; then
    echo "$name run exited with status $status" >&2
    cat "$work/$name.printed" "$work/$name.errors" >&2
    exit 1
  fi
  sleep 0.3 # the service prints each request as it handles it
  stop_last_server
}

started=$(date +%s%N)
XDG_CONFIG_HOME="$work/linux-user-config" run_against_service linux "$linux_exe"
run_against_service windows "$windows_exe" "${wine[@]}"
echo "both runs took $((($(date +%s%N) - started) / 1000000)) ms"

# The requests as "METHOD PATH", then the headers of ours and the body of the request.
requests_of() {
  awk '
    /^(GET|POST) / { print; next }
    /^  (Authorization|Content-Type|Accept|User-Agent): / { print; next }
    /^  [[{]/ { print; next }
  ' "$work/$1.requests"
}
body_after() { # the body sent with the first request to the path
  awk -v target="POST $2" '$0 == target { found = 1; next } found && /^  [[{]/ { sub(/^  /, ""); print; exit }' \
    "$work/$1.requests"
}

failures=0
check() {
  local what=$1 expected=$2 actual=$3
  if [[ "$expected" == "$actual" ]]; then
    echo "same $what"
  else
    echo "DIFFERENT $what:" >&2
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    failures=$((failures + 1))
  fi
}

linux_upload=$(body_after linux /api/attandance/zkt/dorvex)
windows_upload=$(body_after windows /api/attandance/zkt/dorvex)
linux_log=$(body_after linux /api/store-log)
windows_log=$(body_after windows /api/store-log)
if [[ -z $linux_upload || -z $linux_log ]]; then
  echo "the Linux run delivered no upload or no activity-log entry:" >&2
  cat "$work/linux.requests" "$work/linux.printed" >&2
  exit 1
fi
check "upload body" "$linux_upload" "$windows_upload"
check "activity-log entry" "$linux_log" "$windows_log"
check "requests and their headers" "$(requests_of linux)" "$(requests_of windows)"
check "printed lines" "$(cat "$work/linux.printed")" "$(cat "$work/windows.printed")"

# And what they delivered is what the terminal holds: the two recent punches only.
for user in 1001 1002; do
  if [[ $windows_upload != *"\"$user\""* ]]; then
    echo "the upload lacks the punch of user $user: $windows_upload" >&2
    failures=$((failures + 1))
  fi
done
if [[ $windows_upload == *'"1003"'* ]]; then
  echo "the upload holds the punch older than 30 days: $windows_upload" >&2
  failures=$((failures + 1))
fi
check "activity-log text" '"logs":"Sync 127.0.0.1 (2 records)"' \
  "$(grep -o '"logs":"[^"]*"' <<<"$windows_log")"

if [[ $failures -ne 0 ]]; then
  echo "--- Windows run printed:" >&2
  cat "$work/windows.printed" "$work/windows.errors" >&2
  exit 1
fi
echo "upload: $windows_upload"
echo "activity log: $windows_log"
