#!/usr/bin/env bash
# Runs a Windows program under Wine with a private, quiet prefix. The prefix
# lives under the build folder (or QYM_WINEPREFIX) so that no user setting
# leaks in and a first start happens once per build folder.
set -euo pipefail
prefix=${QYM_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/qym-math/wineprefix}
mkdir -p "$prefix"
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEARCH=win32
# No Mono or Gecko install prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# QYM_WINE_QEMU_CPU=<model>: Wine's own 32-bit loader runs under qemu-i386 as
# that processor model, and WINELOADERNOEXEC keeps the Windows process in
# the emulated one instead of starting a new, native one.
if [[ -n ${QYM_WINE_QEMU_CPU:-} ]]; then
  export WINELOADERNOEXEC=1
  exec qemu-i386 -cpu "$QYM_WINE_QEMU_CPU" /usr/lib/wine/wine "$@"
fi
exec wine "$@"
