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
