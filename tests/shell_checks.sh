# Shared by the shell tests (source it): checks that count failures, and starting the test
# servers, which print "port N" first.

failures=0
pids=()

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

expect_equal() { # what expected actual
  if [[ "$2" != "$3" ]]; then
    fail "$1"
    diff <(echo "$2") <(echo "$3") >&2 || true
  else
    echo "ok: $1"
  fi
}

# The local time that long ago ("3 days"), as the simulator's --punches file writes it.
date_ago() { date -d "$1 ago" '+%Y-%m-%d %H:%M:%S'; }

# Starts a server whose output goes to the file <output>; sets $port and remembers the process
# in $pids. Not for a subshell, so that the process id reaches the clean-up.
start_server() { # output command...
  local output=$1
  shift
  "$@" >"$output" 2>&1 &
  pids+=($!)
  # A server starts in a few hundredths of a second; a busy machine gets 60 s.
  for _ in $(seq 600); do
    port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$output")
    if [[ -n $port ]]; then
      return 0
    fi
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "$1 did not start:" >&2
  cat "$output" >&2
  exit 1
}

stop_servers() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}

# Runs a program that opens the window (the command's environment chooses the offscreen
# platform) and waits, up to 60 s, until the process holds the window module and Qt's platform
# plugin: the window then exists. Stops it and counts a failure when it exits first.
expect_window_opens() { # what output command...
  local what=$1 output=$2
  shift 2
  "$@" >"$output" 2>&1 &
  local pid=$! opened=""
  for _ in $(seq 600); do
    if grep -q velkora_window "/proc/$pid/maps" 2>/dev/null &&
      grep -q libqoffscreen "/proc/$pid/maps" 2>/dev/null; then
      opened=yes
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [[ -n $opened ]]; then
    echo "ok: $what"
  else
    fail "$what"
    cat "$output" >&2
  fi
}
