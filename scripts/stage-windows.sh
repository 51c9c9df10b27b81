#!/usr/bin/env bash
# Gathers the Windows program into one folder that runs on Windows as it is: velkora.exe, the
# window module velkora_window.dll, the data files, the Qt DLLs with the plugins they load, and
# the mingw runtime DLLs. The installer packs this folder.
#
#   stage-windows.sh [build folder] [stage folder]
#
# Defaults: build/mingw and <build folder>/stage/Velkora. Every DLL that a staged file imports
# must be either staged or a part of Windows; otherwise the script fails and names it.
# STRIP=0 keeps the debugging symbols.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/mingw}
stage=${2:-$build/stage/Velkora}
triplet=x86_64-w64-mingw32

program=$build/src/main/velkora.exe
if [[ ! -f $program ]]; then
  echo "stage-windows.sh: $program is missing: cmake --preset mingw && cmake --build --preset mingw" >&2
  exit 1
fi

# Where the Qt of this build lives (empty in a build without the window).
qt_prefix=$(sed -n 's/^VELKORA_QT_MINGW_PREFIX:PATH=//p' "$build/CMakeCache.txt")
with_gui=$(sed -n 's/^VELKORA_WITH_GUI:BOOL=//p' "$build/CMakeCache.txt")
window_module=$build/src/main/velkora_window.dll
if [[ $with_gui == ON && ! -f $window_module ]]; then
  with_gui=OFF # the cached option stays ON where Qt was not found
fi

rm -rf "$stage"
mkdir -p "$stage"
cp "$program" resources/fav.ico resources/fav.png "$stage/"

# Folders the DLLs come from, searched in this order.
search=()
if [[ $with_gui == ON ]]; then
  # The window: a module the program loads when it opens the window.
  cp "$window_module" "$stage/"
  search+=("$qt_prefix/bin")
  for plugin in platforms/qwindows.dll imageformats/qico.dll; do
    mkdir -p "$stage/$(dirname "$plugin")"
    cp "$qt_prefix/plugins/$plugin" "$stage/$plugin"
  done
fi
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  search+=("$(dirname "$("$triplet-g++-posix" -print-file-name="$dll")")")
done

# Parts of Windows (and of its C runtime): never staged.
is_system_dll() {
  case ${1,,} in
  kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | oleaut32.dll | \
    comdlg32.dll | comctl32.dll | winmm.dll | ws2_32.dll | crypt32.dll | winhttp.dll | \
    msvcrt.dll | imm32.dll | dwmapi.dll | uxtheme.dll | version.dll | netapi32.dll | \
    userenv.dll | shlwapi.dll | setupapi.dll | wtsapi32.dll | mpr.dll | dwrite.dll | d3d9.dll | \
    d3d11.dll | dxgi.dll | d2d1.dll | authz.dll | bcrypt.dll | secur32.dll | iphlpapi.dll | \
    ntdll.dll | rpcrt4.dll | shcore.dll | opengl32.dll | d3d12.dll | dcomp.dll | dnsapi.dll | \
    powrprof.dll | propsys.dll | dbghelp.dll | winspool.drv | api-ms-win-*.dll)
    return 0
    ;;
  esac
  return 1
}

imports_of() {
  "$triplet-objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r'
}

# Follows the imports of every staged program and DLL until nothing new turns up.
missing=()
pending=("$stage/velkora.exe")
[[ $with_gui == ON ]] && pending+=("$stage/velkora_window.dll")
while IFS= read -r -d '' plugin; do pending+=("$plugin"); done < <(find "$stage" -mindepth 2 -name '*.dll' -print0)
declare -A seen=()
while ((${#pending[@]})); do
  file=${pending[0]}
  pending=("${pending[@]:1}")
  while IFS= read -r dll; do
    key=${dll,,}
    [[ -n ${seen[$key]:-} ]] && continue
    seen[$key]=1
    is_system_dll "$dll" && continue
    found=""
    for folder in "${search[@]}"; do
      if [[ -f $folder/$dll ]]; then
        found=$folder/$dll
        break
      fi
    done
    if [[ -z $found ]]; then
      missing+=("$dll (imported by $(basename "$file"))")
      continue
    fi
    cp "$found" "$stage/"
    pending+=("$stage/$dll")
  done < <(imports_of "$file")
done
if ((${#missing[@]})); then
  printf 'stage-windows.sh: not found: %s\n' "${missing[@]}" >&2
  exit 1
fi

if [[ ${STRIP:-1} == 1 ]]; then
  find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec "$triplet-strip" --strip-unneeded {} +
fi
echo "staged $(find "$stage" -type f | wc -l) files, $(du -sh "$stage" | cut -f1), in $stage:"
(cd "$stage" && find . -type f | sed 's|^\./|  |' | sort)
