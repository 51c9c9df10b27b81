#!/usr/bin/env bash
# Proves the Linux packages: the .deb's metadata and files, its desktop entry, the installed
# program's --version, its window, and a headless sync by it against the simulated terminal and
# the fake service (config.json in the user's folder, since the installed program's folder is
# not writable); the .tar.gz run from wherever it is unpacked (config.json beside the program);
# and the removal script, which takes the scheduled syncs of the packaged program out of
# every user's crontab and nothing else.
#
#   linux_package_test.sh <folder with the packages> <linux ci build folder> <work folder>
set -euo pipefail
source "$(dirname "$0")/../shell_checks.sh"

packages=$1
ci_build=$2
work=$3

fake_service=$ci_build/testing/fake_service/fake_service
terminal_simulator=$ci_build/testing/terminal_simulator/terminal_simulator
crontab_line=$ci_build/testing/crontab_line/crontab_line
for program in "$fake_service" "$terminal_simulator" "$crontab_line"; do
  if [[ ! -x $program ]]; then
    echo "missing $program (build the ci preset first)" >&2
    exit 1
  fi
done
for program in dpkg-deb desktop-file-validate; do
  if ! command -v "$program" >/dev/null; then
    echo "$program is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

shopt -s nullglob
debs=("$packages"/velkora_*_*.deb)
tarballs=("$packages"/velkora-*-linux-*.tar.gz)
if ((${#debs[@]} != 1 || ${#tarballs[@]} != 1)); then
  echo "expected one .deb and one .tar.gz in $packages, found: ${debs[*]} ${tarballs[*]}" >&2
  exit 1
fi
deb=${debs[0]}
tarball=${tarballs[0]}

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=localhost,127.0.0.1 NO_PROXY=localhost,127.0.0.1

chmod -R u+w "$work" 2>/dev/null || true # a run that failed may have left it read-only
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
cleanup() {
  stop_servers
  chmod -R u+w "$work" 2>/dev/null || true
}
trap cleanup EXIT

echo "packages: $(du -k "$deb" | cut -f1) KiB $(basename "$deb"), $(du -k "$tarball" | cut -f1) KiB $(basename "$tarball")"

# --- The .deb's metadata.
field() { dpkg-deb -f "$deb" "$1"; }
expect_equal "package name" velkora "$(field Package)"
version=$(field Version)
depends=$(field Depends)
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libcurl4 libsodium23 qt6-qpa-plugins libc6; do
  if [[ ! ", $depends," =~ ,\ $needed[\ ,] ]]; then
    fail "Depends lacks $needed: $depends"
  fi
done
expect_equal "recommended" cron "$(field Recommends)"
dpkg-deb -e "$deb" "$work/control"
if [[ ! -x $work/control/prerm ]]; then
  fail "the package has no executable prerm script"
fi

# --- The files, exactly.
expected_files='./usr/bin/velkora -> ../lib/velkora/velkora
./usr/lib/velkora/fav.ico
./usr/lib/velkora/fav.png
./usr/lib/velkora/velkora
./usr/lib/velkora/velkora_window.so
./usr/share/applications/velkora.desktop
./usr/share/doc/velkora/copyright
./usr/share/icons/hicolor/256x256/apps/velkora.png'
actual_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' | sort)
expect_equal "files of the .deb" "$expected_files" "$actual_files"
tar_files=$(tar -tvzf "$tarball" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' |
  sed 's|^[^/]*/|./usr/|' | sort)
expect_equal "the .tar.gz holds the same files" "$expected_files" "$tar_files"

root=$work/root
dpkg-deb -x "$deb" "$root"
desktop=$root/usr/share/applications/velkora.desktop
if desktop-file-validate "$desktop"; then
  echo "ok: desktop entry is valid"
else
  fail "desktop-file-validate rejects $desktop"
fi
expect_equal "desktop entry starts the program in PATH" "Exec=velkora" "$(grep '^Exec=' "$desktop")"
expect_equal "desktop entry names the hicolor icon" "Icon=velkora" "$(grep '^Icon=' "$desktop")"
if ! cmp -s "$root/usr/lib/velkora/fav.png" "$root/usr/share/icons/hicolor/256x256/apps/velkora.png"; then
  fail "the hicolor icon is not the program's logo"
fi
missing_libraries=$(ldd "$root/usr/lib/velkora/velkora" "$root/usr/lib/velkora/velkora_window.so" |
  grep 'not found' || true)
expect_equal "every library of the program and its window is found" "" "$missing_libraries"

# --- --version from the installed program, through the link in bin.
version_output=$("$root/usr/bin/velkora" --version) || fail "--version exited with $?"
expect_equal "--version prints the package's version" "velkora $version" "$version_output"
headless_version=$("$root/usr/bin/velkora" --device-id 7 --version) || fail "--device-id 7 --version exited with $?"
expect_equal "--version in the headless mode" "velkora $version" "$headless_version"

# --- A headless sync by the installed program.
{
  echo "2001,$(date_ago '1 hour'),1"
  echo "2002,$(date_ago '3 days'),0"
  echo "2003,$(date_ago '45 days'),1"
} >"$work/punches.txt"
start_server "$work/terminal.out" "$terminal_simulator" --punches "$work/punches.txt" --until-killed
token=fake-token-package
cat >"$work/scenario.json" <<JSON
{
  "account": {"token": "$token"},
  "devices": [{"id": 7, "device_name": "Front Door", "ip_address": "127.0.0.1", "port": $port}]
}
JSON
start_server "$work/service.out" "$fake_service" --forever "$work/scenario.json"
url=$(sed -n 's/^url //p' "$work/service.out")
ca=$(sed -n 's/^ca_file //p' "$work/service.out")
cp "$ca" "$work/ca.pem"
chmod 644 "$work/ca.pem"

write_config() { # file
  mkdir -p "$(dirname "$1")"
  printf '{\n    "service_url": "%s",\n    "ca_file": "%s",\n    "auth_token": "%s"\n}' \
    "$url" "$work/ca.pem" "$token" >"$1"
}
uploads() { grep -c '^POST /api/attandance/zkt/dorvex' "$work/service.out" || true; }
# Waits until the service has printed the n-th activity-log entry (it prints each request as
# it handles it).
wait_for_log_entries() {
  # Up to 60 s: a busy machine may be slow to run the program that sends them.
  for _ in $(seq 600); do
    if (($(grep -c '^POST /api/store-log' "$work/service.out" || true) >= $1)); then
      return 0
    fi
    sleep 0.1
  done
}

# The installed program's folder must not be writable by the user who runs it. The superuser
# can write anywhere, so under root the run is made as the user nobody.
user_home=$work/home
mkdir -p "$user_home"
write_config "$user_home/.config/velkora/config.json"
chmod -R a-w "$root"
run_as_user=()
if [[ $(id -u) -eq 0 ]]; then
  chown -R nobody "$user_home"
  chmod 755 "$work"
  run_as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
status=0
env -i PATH=/usr/bin:/bin HOME="$user_home" "${run_as_user[@]}" \
  "$root/usr/bin/velkora" --device-id 7 >"$work/installed.printed" 2>&1 || status=$?
expect_equal "installed headless run exit status" 0 "$status"
wait_for_log_entries 1
expect_equal "installed run read ~/.config/velkora/config.json and uploaded once" 1 "$(uploads)"
expect_window_opens "the installed program opens its window" "$work/installed-window.printed" \
  env -i PATH=/usr/bin:/bin HOME="$user_home" QT_QPA_PLATFORM=offscreen "${run_as_user[@]}" \
  "$root/usr/bin/velkora"
if [[ -e $root/usr/lib/velkora/config.json ]]; then
  fail "config.json appeared in the installed program's folder"
fi
body=$(awk '/^POST \/api\/attandance\/zkt\/dorvex/ { found = 1; next } found && /^  [[{]/ { print; exit }' "$work/service.out")
for user in 2001 2002; do
  [[ $body == *"\"$user\""* ]] || fail "the upload lacks the punch of user $user: $body"
done
[[ $body != *'"2003"'* ]] || fail "the upload holds the punch older than 30 days: $body"
grep -q '"logs":"Sync 127.0.0.1 (2 records)"' "$work/service.out" ||
  fail "no activity-log entry for the installed run"

# --- The portable .tar.gz, unpacked, then moved: config.json beside the program.
mkdir -p "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked"
top=$(ls "$work/unpacked")
mv "$work/unpacked/$top" "$work/moved elsewhere"
portable="$work/moved elsewhere"
write_config "$portable/lib/velkora/config.json"
empty_config_home=$work/empty-config-home
mkdir -p "$empty_config_home"
status=0
env -i PATH=/usr/bin:/bin HOME="$work/no-home" XDG_CONFIG_HOME="$empty_config_home" \
  "$portable/bin/velkora" --device-id 7 >"$work/portable.printed" 2>&1 || status=$?
expect_equal "portable headless run exit status" 0 "$status"
wait_for_log_entries 2
expect_equal "portable run read config.json beside the program and uploaded" 2 "$(uploads)"
expect_equal "portable run left the user's folder alone" "" "$(ls -A "$empty_config_home")"
expect_equal "portable --version" "velkora $version" "$("$portable/bin/velkora" --version)"

# --- Removal: the scheduled syncs of the packaged program leave every crontab, nothing else.
# Runs in a mount namespace of its own, with an empty crontab spool mounted over the real one,
# so the machine's crontabs are never touched. Needs root (crontab -u, mount).
if [[ $(id -u) -ne 0 ]] || ! command -v crontab >/dev/null ||
  ! unshare --mount true 2>/dev/null; then
  echo "SKIP: the removal script's crontab test needs root, crontab and unshare"
else
  # The syncs' lines come from the writer that Auto Sync uses, so that a change to their format
  # fails here rather than leaving them behind at the uninstall.
  ours_7=$("$crontab_line" /usr/lib/velkora/velkora 7 15 /root/.config)
  ours_9=$("$crontab_line" /usr/lib/velkora/velkora 9 15)
  ours_12=$("$crontab_line" /usr/lib/velkora/velkora 12 30)
  # As a window left open over an upgrade once wrote it; and a configuration folder with a '#'.
  ours_14=$("$crontab_line" "/usr/lib/velkora/velkora (deleted)" 14 15)
  ours_16=$("$crontab_line" /usr/lib/velkora/velkora 16 15 "/home/ann/#config")
  # Copies of the program elsewhere: a folder with spaces, one with quotes too, a renamed one.
  copy_8=$("$crontab_line" "/home/ann/velkora portable/lib/velkora/velkora" 8 1)
  copy_13=$("$crontab_line" "/home/o'brien/\"my\" velkora's copy/velkora" 13 5)
  copy_15=$("$crontab_line" /usr/lib/velkora/velkora.old 15 15 /root/.config)
  others=('MAILTO=""' '*/5 * * * * /usr/local/bin/backup --quiet')
  printf '%s\n' "${others[@]}" "$ours_7" "$copy_8" "$copy_13" "# $ours_9" "$ours_12" \
    "$ours_14" "$ours_16" "$copy_15" >"$work/crontab.before"
  printf '%s\n' "${others[@]}" "$copy_8" "$copy_13" "# $ours_9" "$copy_15" \
    >"$work/crontab.expected"
  echo "0 3 * * * /usr/bin/true" >"$work/crontab.unrelated"
  cat >"$work/removal.sh" <<SCRIPT
set -eu
spool=/var/spool/cron/crontabs
mount -t tmpfs -o mode=1730 none "\$spool"
chgrp crontab "\$spool" 2>/dev/null || true
crontab -u root "$work/crontab.before"
crontab -u nobody "$work/crontab.before"
crontab -u daemon "$work/crontab.unrelated"
sh "$work/control/prerm" upgrade 1.0.1 >"$work/prerm.upgrade.out"
crontab -l -u nobody >"$work/crontab.after-upgrade"
sh "$work/control/prerm" remove >"$work/prerm.remove.out"
crontab -l -u root >"$work/crontab.root.after"
crontab -l -u nobody >"$work/crontab.nobody.after"
crontab -l -u daemon >"$work/crontab.daemon.after"
SCRIPT
  if unshare --mount --propagation private bash "$work/removal.sh"; then
    expect_equal "an upgrade keeps the scheduled syncs" "$(cat "$work/crontab.before")" \
      "$(cat "$work/crontab.after-upgrade")"
    expect_equal "removal leaves root's other lines" "$(cat "$work/crontab.expected")" \
      "$(cat "$work/crontab.root.after")"
    expect_equal "removal leaves nobody's other lines" "$(cat "$work/crontab.expected")" \
      "$(cat "$work/crontab.nobody.after")"
    expect_equal "removal leaves an unrelated crontab alone" "0 3 * * * /usr/bin/true" \
      "$(cat "$work/crontab.daemon.after")"
    expect_equal "removal tells what it removed" \
      "$(printf 'velkora: removed 4 scheduled sync(s) from the crontab of %s\n' nobody root)" \
      "$(sort "$work/prerm.remove.out")"
  else
    fail "the removal script's run failed"
  fi
fi

if ((failures != 0)); then
  echo "--- the installed run printed:" >&2
  cat "$work/installed.printed" >&2 || true
  echo "--- the portable run printed:" >&2
  cat "$work/portable.printed" >&2 || true
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"
