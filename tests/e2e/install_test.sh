#!/bin/sh
# The install a player makes: `cmake --install` into a folder whose name has
# a blank, registered in a private XDG_DATA_HOME; the entry passes
# desktop-file-validate; uninstall removes exactly what the install added and
# keeps the game folder and the log.
#   install_test.sh BUILD_FOLDER
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export XDG_DATA_HOME="$tmp/share"
export HOME="$tmp/home"
mkdir -p "$HOME" "$XDG_DATA_HOME/applications"
# Something of the user's own in the same folders, which must survive.
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=true\n' >"$XDG_DATA_HOME/applications/other.desktop"
prefix="$tmp/Games/Brim holt2"

# Every path below the temporary folder but the test's own notes.
listing() { (cd "$tmp" && find . | LC_ALL=C sort | grep -v -e '^\./notes' -e 'mimeinfo\.cache$'); }
mkdir -p "$tmp/notes"
listing >"$tmp/notes/before.txt"
cmake --install "$build" --prefix "$prefix" >"$tmp/notes/install.log" 2>&1 || { cat "$tmp/notes/install.log"; fail "cmake --install"; }

[ -x "$prefix/Brimholt2" ] || fail "no executable in the install folder"
[ -x "$prefix/uninstall" ] || fail "no uninstall script"
entry="$XDG_DATA_HOME/applications/brimholt2.desktop"
[ -f "$entry" ] || fail "no desktop entry in XDG_DATA_HOME"
for size in 16x16 32x32 48x48 64x64 128x128 256x256; do
  [ -s "$XDG_DATA_HOME/icons/hicolor/$size/apps/brimholt2.png" ] || fail "no $size icon registered"
  [ -s "$prefix/share/icons/hicolor/$size/apps/brimholt2.png" ] || fail "no $size icon in the install folder"
done
dims=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' \
  "$XDG_DATA_HOME/icons/hicolor/256x256/apps/brimholt2.png")
[ "$dims" = 256x256 ] || fail "the 256 icon is $dims"

if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$entry" || fail "desktop-file-validate"
else
  fail "desktop-file-validate is not installed (desktop-file-utils)"
fi
# The entry starts exactly this folder's program, blank included.
grep -qxF "Exec=\"$prefix/Brimholt2\"" "$entry" || { cat "$entry"; fail "Exec does not name the installed program"; }
grep -qx "Icon=brimholt2" "$entry" || fail "Icon is not the theme name"

# The folder is the data folder: the game and the log live next to the program.
mkdir -p "$prefix/app/Data"
printf 'player data\n' >"$prefix/app/Data/save.dat"
printf 'log\n' >"$prefix/patcher.log"

"$prefix/uninstall" >"$tmp/notes/uninstall.log" 2>&1 || { cat "$tmp/notes/uninstall.log"; fail "uninstall"; }
[ -f "$prefix/app/Data/save.dat" ] || fail "uninstall removed the game folder"
[ -f "$prefix/patcher.log" ] || fail "uninstall removed the log"
[ -f "$XDG_DATA_HOME/applications/other.desktop" ] || fail "uninstall removed the user's own entry"
rm -rf "$prefix/app" "$prefix/patcher.log"
rmdir "$prefix" 2>/dev/null || { ls -la "$prefix"; fail "the install folder keeps files the install added"; }
# Nothing else the install added stays behind (the menu caches are the user's).
listing | grep -v -x -e './Games' >"$tmp/notes/after.txt"
grep -v -x -e './Games' "$tmp/notes/before.txt" | diff - "$tmp/notes/after.txt" || fail "files left after uninstall (lines with > above)"
echo "install, register, validate and uninstall: ok"
