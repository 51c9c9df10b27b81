#!/usr/bin/env bash
# Proves the Windows installer under wine: CPack makes it around the mingw build with makensis;
# run silently in a fresh wine prefix it installs the program per user into
# %LOCALAPPDATA%\Programs\Velkora with a Start-menu shortcut and an uninstall entry; the
# installed program prints its version. The uninstaller, run silently, asks schtasks to delete
# each of the user's Velkora_Sync_* tasks and no other, removes the program, the shortcut and
# the entry, and keeps config.json; given /RemoveSettings it removes config.json too.
#
# The Task Scheduler's tool is the stand-in schtasks.exe of the scheduler tests, put in the
# prefix's system folder: it prints a prepared task list and records every call.
#
#   windows_installer_test.sh <mingw build folder> <work folder> [<staging folder>]
#
# With a staging folder (the program, its data files and the libraries it needs, e.g. Qt's),
# the installer packs that folder as it is instead of what the build installs.
set -euo pipefail
source "$(dirname "$0")/../shell_checks.sh"

build=$1
work=$2
stage=${3:-}

for program in cpack makensis wine wineserver winepath; do
  if ! command -v "$program" >/dev/null; then
    echo "$program is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
fake_schtasks=$build/tests/unit/scheduler/schtasks.exe
if [[ ! -f $fake_schtasks ]]; then
  echo "missing $fake_schtasks (build the mingw preset first)" >&2
  exit 1
fi

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

started=$(date +%s)
packed=()
if [[ -n $stage ]]; then
  packed=(-D CPACK_INSTALL_CMAKE_PROJECTS= -D "CPACK_INSTALLED_DIRECTORIES=$(cd "$stage" && pwd);.")
fi
cpack -G NSIS --config "$build/CPackConfig.cmake" -B "$work/package" "${packed[@]}" >"$work/cpack.out" 2>&1 || {
  cat "$work/cpack.out" >&2
  exit 1
}
installers=("$work"/package/velkora-*-setup.exe)
installer=${installers[0]}
if [[ ! -f $installer ]]; then
  echo "cpack made no installer:" >&2
  cat "$work/cpack.out" >&2
  exit 1
fi
echo "installer: $(du -k "$installer" | cut -f1) KiB $(basename "$installer"), made in $(($(date +%s) - started)) s"

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="schtasks.exe=n;winemenubuilder.exe=d"
trap 'wineserver -k 2>/dev/null || true' EXIT
wine wineboot --init >/dev/null 2>&1
cp "$fake_schtasks" "$WINEPREFIX/drive_c/windows/system32/schtasks.exe"

unix_path() { winepath -u "$1" 2>/dev/null; }
windows_variable() { wine cmd /d /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
has_uninstall_entry() {
  wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkora' >/dev/null 2>&1
}

install_dir=$(unix_path "$(windows_variable LOCALAPPDATA)\\Programs\\Velkora")
shortcut=$(unix_path "$(windows_variable APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\Velkora Attendance.lnk")
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")

install() {
  wine "$installer" /S
  wineserver -w
  for file in velkora.exe fav.ico fav.png Uninstall.exe; do
    [[ -f $install_dir/$file ]] || fail "the installer did not place $file in $install_dir"
  done
  [[ -f $shortcut ]] || fail "no Start-menu shortcut at $shortcut"
  has_uninstall_entry || fail "no uninstall entry for the user"
}

# Runs the uninstaller silently with the given options while the scheduler knows the tasks in
# tasks.csv; leaves the calls of schtasks in $work/schtasks.calls.
uninstall() {
  rm -f "$work/schtasks.calls"
  FAKE_SCHTASKS_OUTPUT="Z:$work/tasks.csv" FAKE_SCHTASKS_LOG="Z:$work/schtasks.calls" \
    FAKE_SCHTASKS_APPEND=1 wine "$install_dir/Uninstall.exe" /S "$@"
  # The uninstaller starts a copy of itself from the temporary folder and returns at once.
  wineserver -w
}

cat >"$work/tasks.csv" <<'CSV'
"\Other_Task","N/A","Ready"
"\Velkora_Sync_7","16/12/2026 10:15:00","Ready"
"\Microsoft\Windows\Velkora_Sync_99","N/A","Ready"
"\Velkora_Sync_12","N/A","Disabled"
"\Velkora_Syncer","N/A","Ready"
CSV
sed -i 's/$/\r/' "$work/tasks.csv"

# --- Install, run, use: config.json and a logs folder appear beside the program.
install
printed=$(wine "$install_dir/velkora.exe" --version 2>/dev/null | tr -d '\r')
expect_equal "installed program's --version" "velkora $version" "$printed"
printf '{\r\n    "theme": "Dark"\r\n}' >"$install_dir/config.json"
mkdir -p "$install_dir/logs"
echo entry >"$install_dir/logs/sync.log"

# --- Uninstall silently: tasks deleted first, program gone, settings kept.
uninstall
expect_equal "schtasks calls of the uninstaller" "[/query][/fo][csv][/nh]
[/delete][/tn][Velkora_Sync_7][/f]
[/delete][/tn][Velkora_Sync_12][/f]
[/end][/tn][Velkora_Watch]
[/delete][/tn][Velkora_Watch][/f]" "$(cat "$work/schtasks.calls" 2>/dev/null)"
for file in velkora.exe fav.ico fav.png Uninstall.exe; do
  [[ ! -e $install_dir/$file ]] || fail "$file is still in $install_dir after uninstalling"
done
[[ ! -e $shortcut ]] || fail "the Start-menu shortcut is still there"
! has_uninstall_entry || fail "the uninstall entry is still there"
expect_equal "config.json kept" "$(printf '{\r\n    "theme": "Dark"\r\n}')" "$(cat "$install_dir/config.json" 2>/dev/null)"
[[ -f $install_dir/logs/sync.log ]] || fail "the logs folder was not kept"
expect_equal "nothing but the settings is left" "config.json logs" "$(ls "$install_dir" | xargs)"

# --- Install over the kept settings, then uninstall with /RemoveSettings: nothing is left.
install
expect_equal "a new install keeps the old settings" "$(printf '{\r\n    "theme": "Dark"\r\n}')" "$(cat "$install_dir/config.json" 2>/dev/null)"
printf '"\\Velkora_Sync_3","N/A","Ready"\r\n' >"$work/tasks.csv"
uninstall /RemoveSettings
expect_equal "schtasks calls of the second uninstall" "[/query][/fo][csv][/nh]
[/delete][/tn][Velkora_Sync_3][/f]
[/end][/tn][Velkora_Watch]
[/delete][/tn][Velkora_Watch][/f]" "$(cat "$work/schtasks.calls" 2>/dev/null)"
[[ ! -e $install_dir ]] || fail "$install_dir is left after /RemoveSettings: $(ls -A "$install_dir" | xargs)"

echo "the whole installer test took $(($(date +%s) - started)) s"
if ((failures != 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all installer checks passed"
