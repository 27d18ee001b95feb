#!/bin/sh
# The G-code file type as the desktop sees it: share/veldo-mime.xml put
# beside the system's file types, then gio asked for the type of each file
# of a table. Two ways, as the program is installed:
#   own folder  the type in a data folder of its own ahead of the system's
#               (make install into ~/.local),
#   merged      the type added to a copy of the system's types and the
#               database built once from all of them (the Debian package).
# Extensions tie with other types (".nc" NetCDF, ".ngc" a cartridge image),
# so the content must decide, both ways.
#
# Usage: mime_test.sh SOURCE_DIR
. "$(dirname "$0")/lib.sh"

src=$(cd "$1" && pwd)

for tool in gio update-mime-database; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: mime_test: no $tool here"
        exit 0
    fi
done
if [ ! -d /usr/share/mime/packages ]; then
    echo "SKIPPED: mime_test: no system file types in /usr/share/mime"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Nothing of the user's own (types, caches) takes part.
private_home "$work"

own=$work/own
mkdir -p "$own/mime/packages"
cp "$src/share/veldo-mime.xml" "$own/mime/packages/veldo.xml"
update-mime-database "$own/mime" >/dev/null 2>&1 || fail "update-mime-database refused the type (own folder)"

merged=$work/merged
mkdir -p "$merged/mime/packages"
cp /usr/share/mime/packages/*.xml "$merged/mime/packages/"
cp "$src/share/veldo-mime.xml" "$merged/mime/packages/veldo.xml"
update-mime-database "$merged/mime" >/dev/null 2>&1 || fail "update-mime-database refused the type (merged)"

files=$work/files
mkdir -p "$files"
# Writes a file of the table: its name, then printf's format of its bytes.
put() {
    printf "$2" >"$files/$1"
}

# name | content (printf) | type expected
table='
tape.ngc|%%\nO1000\nG21 G90\nM30\n%%\n|text/x.gcode
TAPE.NGC|%%\r\nG21\r\n%%\r\n|text/x.gcode
tape.nc|%%\nG21 G90\n%%\n|text/x.gcode
TAPE.NC|%%\nN10 G0 X0\n%%\n|text/x.gcode
tape.tap|%%\nG21\n%%\n|text/x.gcode
TAPE.TAP|%%\nG21\n%%\n|text/x.gcode
tape.gcode|%%\nG21\n|text/x.gcode
TAPE.GCODE|%%\nG21\n|text/x.gcode
comment.ngc|(facing pass)\nG21\n|text/x.gcode
comment.nc|(facing pass)\nG21\n|text/x.gcode
numbered.ngc|N10 G21\nN20 G0 X0\n|text/x.gcode
numbered.nc|N10 G21\nN20 G0 X0\n|text/x.gcode
metric.ngc|G21\nG0 X0 Y0\n|text/x.gcode
metric.nc|G21\nG0 X0 Y0\n|text/x.gcode
metric.tap|G21\nG0 X0 Y0\n|text/x.gcode
metric.gcode|G21\nG0 X0 Y0\n|text/x.gcode
classic.nc|CDF\001\000\000\000\000\000\000\000\012|application/x-netcdf
offsets.NC|CDF\002\000\000\000\000\000\000\000\012|application/x-netcdf
cartridge.ngc|COPYRIGHT BY SNK CORPORATION\000\000\000\000\000\000\000\020\000\000\000\000|application/x-neo-geo-pocket-color-rom
'
# gio names every empty file text/plain, whatever its name, without looking
# further; a new program saved empty is still opened as plain text.
empty_rows='
empty.ngc|text/plain
empty.nc|text/plain
'

printf '%s\n' "$table" | while IFS='|' read -r name bytes expected; do
    [ -n "$name" ] && put "$name" "$bytes"
done
printf '%s\n' "$empty_rows" | while IFS='|' read -r name expected; do
    [ -n "$name" ] && : >"$files/$name"
done

type_of() {
    XDG_DATA_HOME="$work/none" XDG_DATA_DIRS="$1" gio info -a standard::content-type "$2" 2>&1 |
        sed -n 's/^ *standard::content-type: //p'
}

for way in own merged; do
    if [ $way = own ]; then dirs="$own:/usr/share"; else dirs="$merged"; fi
    # The system's own types must be in play, or the ties tested are none.
    got=$(type_of "$dirs" "$src/README.md")
    [ "$got" = text/markdown ] || fail "$way: the system's types are not found (README.md is '$got')"
    rows=$(printf '%s\n%s\n' "$(printf '%s\n' "$table" | cut -d'|' -f1,3)" "$empty_rows")
    # The loop runs in this shell (no pipe), so that its failures count.
    while IFS='|' read -r name expected; do
        [ -n "$name" ] || continue
        got=$(type_of "$dirs" "$files/$name")
        if [ "$got" = "$expected" ]; then
            pass "$way: $name is $got"
        else
            fail "$way: $name is '$got', not $expected"
        fi
    done <<EOF
$rows
EOF
done

finish "mime test"
