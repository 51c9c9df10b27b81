#!/usr/bin/env bash
# Runs a command while the Linux build's fake service serves a scenario, with the service's
# address in VELKORA_FAKE_SERVICE_URL; ends the service afterwards and exits with the
# command's status.
#
#   with_fake_service.sh <linux build folder> <scenario.json> <command> [arguments...]
set -euo pipefail

fake_service=$1/testing/fake_service/fake_service
scenario=$2
shift 2
if [[ ! -x $fake_service ]]; then
  echo "missing $fake_service (build the Linux ci preset first: cmake --build build/ci)" >&2
  exit 1
fi
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

output=$(mktemp)
"$fake_service" --quiet --forever "$scenario" >"$output" 2>&1 &
service=$!
trap 'kill $service 2>/dev/null || true; wait $service 2>/dev/null || true; rm -f "$output"' EXIT
# It starts in a few hundredths of a second; a busy machine gets 60 s.
for _ in $(seq 600); do
  VELKORA_FAKE_SERVICE_URL=$(sed -n 's/^url //p' "$output")
  [[ -n $VELKORA_FAKE_SERVICE_URL ]] && break
  kill -0 $service 2>/dev/null || break
  sleep 0.1
done
if [[ -z $VELKORA_FAKE_SERVICE_URL ]]; then
  echo "the fake service did not start:" >&2
  cat "$output" >&2
  exit 1
fi
export VELKORA_FAKE_SERVICE_URL
"$@"
