#!/bin/sh
# Installs VELDO with `make install` into a temporary prefix, starts the
# installed command from another folder as a user would, and removes it again
# with `make uninstall`.
#
# Usage: install_test.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR holds the built veldo)
#
# Checked from the outside only: the window comes up with the file given on
# the command line; the page of the resource file loads (a missing resource
# is reported by the toolkit in a "VELDO Error" box, and a run with the
# installed resource taken away shows that this check does catch it); Help
# opens the installed help book; File > Open writes veldo.cfg beside the
# installed program; the desktop entry validates; uninstall leaves nothing of
# VELDO behind, and no folder that the install made.
. "$(dirname "$0")/lib.sh"
test_dirs "$@"
need_x "$@"

work=$(mktemp -d)
private_home "$work"
# A space in the prefix, as a home folder may have one.
prefix="$work/my prefix"
app="$prefix/lib/veldo"
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------- install

# The program is already built; `-o build` keeps make from configuring and
# building another tree while the tests run.
if ! make -s -C "$src" -o build install PREFIX="$prefix" BUILD="$build" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    fail "make install"
    exit 1
fi

for f in "$app/veldo" "$prefix/bin/veldo"; do
    [ -x "$f" ] || fail "not executable: $f"
done
for f in "$app/help/veldo.hhp" "$app/help/veldo.hhc" "$app/help/veldo.hhk" "$app/help/index.html" \
    "$app/rc/veldo.xrc" "$prefix/share/applications/veldo.desktop" \
    "$prefix/share/mime/packages/veldo.xml" \
    "$prefix/share/icons/hicolor/32x32/apps/veldo.png" \
    "$prefix/share/icons/hicolor/128x128/apps/veldo.png"; do
    [ -f "$f" ] || fail "not installed: $f"
done

# The dump tool, started from another folder, prints a program's moves.
printf 'G0 X1 Y2\nG1 Z-1 F100\n' >"$work/moves.ngc"
dumped=$(cd / && "$prefix/bin/gcode-toolpath-dump" "$work/moves.ngc" 2>&1)
if [ "$dumped" = "1 rapid 0.0000 0.0000 0.0000 1.0000 2.0000 0.0000
2 feed 1.0000 2.0000 0.0000 1.0000 2.0000 -1.0000" ]; then
    pass "gcode-toolpath-dump installed"
else
    fail "gcode-toolpath-dump printed: $dumped"
fi

# The desktop entry is valid and starts the installed command with the file.
desktop="$prefix/share/applications/veldo.desktop"
if desktop-file-validate "$desktop"; then pass "desktop-file-validate"; else fail "desktop-file-validate"; fi
grep -qxF "Exec=\"$prefix/bin/veldo\" %f" "$desktop" || fail "Exec line: $(grep '^Exec=' "$desktop")"
grep -qx "MimeType=text/x.gcode;" "$desktop" || fail "MimeType line: $(grep '^MimeType=' "$desktop")"

# The launcher's icon: its drawing for desktops that scale it, and a picture
# at every size desktops ask for, each its size, with the rounded corners of
# the drawing's plate see-through and the orange cut still there (the old
# icon, the window's grey bar, had no colour of its own).
svg="$prefix/share/icons/hicolor/scalable/apps/veldo.svg"
cmp -s "$svg" "$src/share/veldo.svg" || fail "the scalable icon is not share/veldo.svg"
for size in 16 24 32 48 64 128 256; do
    icon="$prefix/share/icons/hicolor/${size}x$size/apps/veldo.png"
    [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${size}x$size" ] || fail "icon $size size"
    corner=$(convert "$icon" -format '%[fx:p{0,0}.a]' info:)
    [ "$corner" = 0 ] || fail "icon $size corner not transparent ($corner)"
    orange=$(convert "$icon" -alpha off -fuzz 15% -fill black +opaque '#ff8c1a' -fill white -opaque '#ff8c1a' \
        -format '%[fx:round(mean*w*h)]' info:)
    [ "$orange" -gt 0 ] || fail "icon $size shows no orange cut"
done

# The file type, where the desktop's database tool is present.
if command -v update-mime-database >/dev/null 2>&1; then
    for ext in ngc nc gcode tap; do
        grep -q "^50:text/x.gcode:\*\.$ext\$" "$prefix/share/mime/globs2" ||
            fail "*.$ext is not a G-code program in the installed file types"
    done
fi
if command -v update-desktop-database >/dev/null 2>&1; then
    grep -qx "text/x.gcode=veldo.desktop;" "$prefix/share/applications/mimeinfo.cache" ||
        fail "G-code programs do not open with VELDO"
fi

# ---------------------------------------------------------------- run it

# The keys below reach a window only through a window manager's focus.
start_wait
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    if ! waiting; then
        fail "no window manager on $DISPLAY"
        break
    fi
    sleep 0.1
done

elsewhere="$work/elsewhere"
progs="$work/programs"
mkdir -p "$elsewhere" "$progs"
printf 'N10 G0 X0 Y0\n' >"$elsewhere/part.ngc"
printf 'N10 G1 X5 F300\n' >"$progs/bracket.ngc"

# Started by the launcher from a folder without rc/ or help/ of its own,
# with a file to open, as the desktop entry starts it.
cd "$elsewhere" || exit 1
"$prefix/bin/veldo" part.ngc >"$work/veldo.log" 2>&1 &
pid=$!
pids="$pid"

if main=$(wait_window '^part\.ngc - VELDO$'); then
    pass "window with the file from the command line"
else
    fail "no window named 'part.ngc - VELDO'"
    cat "$work/veldo.log"
    exit 1
fi

# Help > Help... (Alt+H, then H) opens the installed book at its start page.
# The menu's item key is sent once the menu is on the screen: a menu is one
# more visible window on the root.
activate "$main"
menu alt+h h
if wait_window '^Help: Welcome to VELDO$' >/dev/null; then
    pass "help book opened"
else
    fail "no help window with the book's start page"
fi

# File > Open a file in another folder: the choice is written to veldo.cfg
# beside the installed program.
if open_by_dialog "$main" "$progs/bracket.ngc"; then
    if wait_window "bracket\.ngc - R850\$" >/dev/null; then
        pass "Open"
    else
        fail "the main window's title does not name the opened file"
    fi
else
    fail "no Open dialog"
fi
cfg="$app/veldo.cfg"
if [ -f "$cfg" ] && grep -qxF "path=$progs/bracket.ngc" "$cfg" && grep -qxF "filename=bracket.ngc" "$cfg"; then
    pass "veldo.cfg written beside the installed program"
else
    fail "veldo.cfg beside the installed program does not hold the opened file"
    [ -f "$cfg" ] && cat "$cfg"
fi
[ ! -e "$elsewhere/veldo.cfg" ] || fail "veldo.cfg written in the working folder"

# By now the program has been idle many times over, so a resource error would
# have been shown. The last run below proves that such a box is found.
if xdotool search --onlyvisible --name '^VELDO Error$' >/dev/null 2>&1; then
    fail "an error box came up (resource file not loaded?)"
else
    pass "no error box: the resource page loaded"
fi

activate "$main"
xdotool key ctrl+q
if wait_exit "$pid"; then pass "Quit"; else fail "still running after Quit"; fi
stop_program "$pid"

# Without the installed resource file the same start reports it: the check
# above is able to see a resource that did not load.
mv "$app/rc" "$work/rc.aside"
"$prefix/bin/veldo" part.ngc >"$work/veldo2.log" 2>&1 &
pid=$!
pids="$pids $pid"
if wait_window '^VELDO Error$' >/dev/null; then
    pass "a missing resource file is reported"
else
    fail "no error box without the resource file"
fi
stop_program "$pid"
mv "$work/rc.aside" "$app/rc"

# ---------------------------------------------------------------- uninstall

if ! make -s -C "$src" uninstall PREFIX="$prefix" >"$work/uninstall.log" 2>&1; then
    cat "$work/uninstall.log"
    fail "make uninstall"
fi
left=$(find "$prefix" -iname '*veldo*' 2>/dev/null; grep -rIli -e veldo -e 'x\.gcode' "$prefix" 2>/dev/null)
if [ -z "$left" ]; then
    pass "uninstall left nothing of VELDO"
else
    fail "left after uninstall: $left"
fi
# The prefix did not exist before the install: every folder in it, and the
# prefix itself, was made by the install and must be gone.
if [ ! -e "$prefix" ]; then
    pass "uninstall removed the folders the install made"
else
    fail "left after uninstall: $(find "$prefix" | sed "s|^$work/||" | tr '\n' ' ')"
fi

# A prefix in use already: folders that were there before stay, even empty
# ones, and so does what others put there; the folders the install added go.
shared="$work/shared prefix"
mkdir -p "$shared/bin" "$shared/share/applications"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other\n' >"$shared/share/applications/other.desktop"
if make -s -C "$src" -o build install PREFIX="$shared" BUILD="$build" >"$work/install2.log" 2>&1 &&
    make -s -C "$src" uninstall PREFIX="$shared" >"$work/uninstall2.log" 2>&1; then
    [ -d "$shared/bin" ] || fail "uninstall removed bin/, which was there before"
    [ -f "$shared/share/applications/other.desktop" ] || fail "uninstall removed another program's entry"
    for d in lib share/mime share/icons; do
        [ ! -e "$shared/$d" ] || fail "uninstall left $d/, which the install made"
    done
    [ -z "$(find "$shared" -iname '*veldo*')" ] || fail "left in the shared prefix: $(find "$shared" -iname '*veldo*')"
    pass "uninstall from a prefix in use"
else
    cat "$work/install2.log" "$work/uninstall2.log"
    fail "install and uninstall in a prefix in use"
fi

finish "install test"
