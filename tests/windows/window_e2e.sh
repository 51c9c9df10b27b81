#!/usr/bin/env bash
# The window of the Windows build under wine, on a virtual X display: it opens with its title
# at 1400 x 850, an operator signs in against the Linux build's fake service by typing into
# it (xdotool), confirms the "Success" box, and the dashboard then asks the service for the
# terminals of the devices page.
#
#   window_e2e.sh <stage folder> <linux build folder> <work folder> <wine command...>
#
# The stage folder is what scripts/stage-windows.sh made (velkora.exe with its DLLs). The fake
# service's test authority must already be trusted in the wine prefix.
set -euo pipefail

stage=$1
linux_build=$2
work=$3
shift 3
wine=("$@")
((${#wine[@]})) || wine=(wine)

fake_service=$linux_build/testing/fake_service/fake_service
for needed in "$fake_service" "$stage/velkora.exe"; do
  if [[ ! -e $needed ]]; then
    echo "missing $needed" >&2
    exit 1
  fi
done
for program in Xvfb xdotool xwininfo; do
  command -v "$program" >/dev/null || {
    echo "missing $program (scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# waits up to $1 seconds (in tenths) for the command after it to succeed
wait_for() {
  local tenths=$(($1 * 10))
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# A display of our own: Xvfb picks a free number and writes it to the pipe.
exec {display_pipe}<> <(:)
Xvfb -displayfd "$display_pipe" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 -u "$display_pipe" display_number || {
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
}
export DISPLAY=:$display_number

email=operator@example.com
password='correct horse battery'
token=fake-token-window-e2e
cat >"$work/scenario.json" <<JSON
{
  "account": {"email": "$email", "password": "$password", "token": "$token",
              "name": "Ann Operator"},
  "devices": [
    {"id": 7, "device_name": "Front Door", "ip_address": "127.0.0.1", "port": 4370}
  ]
}
JSON
"$fake_service" --forever "$work/scenario.json" >"$work/service.log" 2>&1 &
pids+=($!)
wait_for 10 grep -q '^url ' "$work/service.log" || {
  echo "the fake service did not start:" >&2
  cat "$work/service.log" >&2
  exit 1
}
url=$(sed -n 's/^url //p' "$work/service.log")

# The program folder as an operator has it, with the service's address in config.json beside
# the program; the authority is in the prefix's certificate store, so no ca_file.
cp -r "$stage" "$work/app"
printf '{\n    "service_url": "%s"\n}\n' "$url" >"$work/app/config.json"

# A wine session begun without this display (by the tests before this one) keeps a desktop of
# 1024 x 768 for every later program: end it, so the program starts one on this display.
wine_env=("${wine[@]:0:${#wine[@]}-1}")
"${wine_env[@]}" wineserver -k 2>/dev/null || true
"${wine_env[@]}" wineserver -w

started=$(date +%s%N)
"${wine[@]}" "$work/app/velkora.exe" >"$work/velkora.out" 2>&1 &
pids+=($!)

title='Velkora - Attendance System'
window=""
find_window() { window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1); [[ -n $window ]]; }
if ! wait_for 120 find_window; then
  echo "no window titled \"$title\" appeared; the program printed:" >&2
  cat "$work/velkora.out" >&2
  exit 1
fi
echo "window \"$title\" after $((($(date +%s%N) - started) / 1000000)) ms"

failures=0
# The X window may carry a frame that wine draws around the client area.
geometry=$(xwininfo -id "$window")
width=$(sed -n 's/^ *Width: //p' <<<"$geometry")
height=$(sed -n 's/^ *Height: //p' <<<"$geometry")
border=$(((width - 1400) / 2))
top=$((height - 850 - border))
echo "X window ${width}x${height}: client area offset ($border, $top)"
if ((border < 0 || border > 20 || top < 0 || top > 60)); then
  echo "the window is ${width}x${height}, not 1400x850 with a frame" >&2
  failures=$((failures + 1))
fi

# Positions in the sign-in view's client area (the form is centred in the right half).
click_at() {
  xdotool mousemove --window "$window" $((border + $1)) $((top + $2)) click 1
  sleep 0.5
}
sleep 2 # the first paint
click_at 1050 396
xdotool type --delay 20 "$email"
click_at 1050 498
xdotool type --delay 20 "$password"
click_at 1050 588

# Signed in, the program says so in a modal box; once that is confirmed, the dashboard opens on
# the devices page, which loads the account's terminals.
box=""
find_box() { box=$(xdotool search --onlyvisible --name '^Success$' 2>/dev/null | head -n1); [[ -n $box ]]; }
if ! wait_for 120 find_box; then
  echo "no \"Success\" box after the sign-in; the service saw:" >&2
  cat "$work/service.log" >&2
  echo "the program printed:" >&2
  cat "$work/velkora.out" >&2
  exit 1
fi
devices_loaded() { grep -q '^GET /api/get-machine-setting' "$work/service.log"; }
for _ in 1 2 3; do
  eval "$(xdotool getwindowgeometry --shell "$box")"
  xdotool mousemove --window "$box" $((WIDTH / 2)) $((HEIGHT / 3)) click 1
  sleep 0.3
  xdotool key Return
  wait_for 10 devices_loaded && break
done
if ! wait_for 120 devices_loaded; then
  echo "the devices page did not load its terminals; the service saw:" >&2
  cat "$work/service.log" >&2
  echo "the program printed:" >&2
  cat "$work/velkora.out" >&2
  exit 1
fi
echo "signed in and on the devices page after $((($(date +%s%N) - started) / 1000000)) ms"
login=$(awk '/^POST \/api\/login\/attendance/ { found = 1; next } found && /^  [{]/ { print; exit }' \
  "$work/service.log")
if [[ $login != *"\"$email\""* ]]; then
  echo "the sign-in did not carry the typed e-mail address: $login" >&2
  failures=$((failures + 1))
fi
devices_request=$(awk '/^GET \/api\/get-machine-setting/ { found = 1; print; next }
                       found && /^  / { print; next } found { exit }' "$work/service.log")
if [[ $devices_request != *"Authorization: Bearer $token"* ]]; then
  echo "the devices request lacks the session's token: $devices_request" >&2
  failures=$((failures + 1))
fi
if ! find_window; then
  echo "the window is gone after the sign-in" >&2
  failures=$((failures + 1))
fi
if command -v xwd >/dev/null && command -v convert >/dev/null; then
  sleep 1
  xwd -silent -id "$window" | convert xwd:- "$work/devices-page.png" 2>/dev/null &&
    echo "the window: $work/devices-page.png"
fi
exit $((failures > 0))
