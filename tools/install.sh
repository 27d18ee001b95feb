#!/bin/sh
# Installs VELDO below a prefix, or removes it again.
#
#   install.sh install PREFIX PROGRAM    PROGRAM is the built executable
#   install.sh uninstall PREFIX
#
# The program looks for its help book, its resource file and its veldo.cfg in
# its own directory (veldo.cfg only where that directory is the user's to
# write; elsewhere each user has one of their own), so it is installed as one
# folder of its own, PREFIX/lib/veldo, with help/ and rc/ beside it. PREFIX/bin/veldo starts it
# by its absolute path, which is how it finds that folder from anywhere.
# Around it: a desktop entry, the icon in the icon theme and the file type of
# G-code programs, so that file managers open them with VELDO.
#
# DESTDIR, when set, is put in front of every file written (for building
# packages); the files still refer to PREFIX, and no cache is refreshed.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)

usage() {
    echo "usage: $0 install PREFIX PROGRAM | $0 uninstall PREFIX" >&2
    exit 2
}

[ $# -ge 2 ] || usage
action=$1
prefix=$2
case $prefix in
    /*) ;;
    "") usage ;;
    *) prefix=$(pwd)/$prefix ;;
esac
prefix=${prefix%/}
destdir=${DESTDIR:-}
root=$destdir$prefix

appdir=$root/lib/veldo
bindir=$root/bin
appsdir=$root/share/applications
mimedir=$root/share/mime
themedir=$root/share/icons/hicolor
# The icon sizes desktops ask for: menus and panels take the small ones,
# launchers and software centres the large ones (48 is the one every theme
# must have).
icon_sizes="16 24 32 48 64 128 256"
icon_folders() {
    for size in $icon_sizes; do
        printf '%s\n' "$themedir/${size}x$size/apps"
    done
    printf '%s\n' "$themedir/scalable/apps"
}

# The caches of the desktop are refreshed only where their tools exist, and
# never for a staged install. The icon cache is touched only where the theme
# folder is a real theme or already has one: a cache made in a bare user
# folder goes stale the next time anything else puts an icon there.
refresh_caches() {
    [ -z "$destdir" ] || return 0
    if command -v update-desktop-database >/dev/null 2>&1 && [ -d "$appsdir" ]; then
        update-desktop-database -q "$appsdir" || true
    fi
    if command -v update-mime-database >/dev/null 2>&1 && [ -d "$mimedir/packages" ]; then
        update-mime-database "$mimedir" >/dev/null 2>&1 || true
    fi
    if command -v gtk-update-icon-cache >/dev/null 2>&1 &&
        { [ -f "$themedir/index.theme" ] || [ -f "$themedir/icon-theme.cache" ]; }; then
        gtk-update-icon-cache -q -f "$themedir" || true
    fi
}

# Quotes a path for a shell script: inside single quotes, with each single
# quote of the path closed, escaped and reopened.
shell_quote() {
    printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

# Quotes a path for the Exec key of a desktop entry: plain when it holds only
# harmless characters, otherwise in double quotes with the escapes that the
# entry format and its quoting rules ask for.
desktop_exec_quote() {
    case $1 in
        *[!A-Za-z0-9/._+-]*)
            printf '"%s"' "$(printf '%s' "$1" |
                sed -e 's/\\/\\\\\\\\/g' -e 's/"/\\\\"/g' -e 's/`/\\\\`/g' \
                    -e 's/\$/\\\\$/g' -e 's/%/%%/g')"
            ;;
        *) printf '%s' "$1" ;;
    esac
}

# The folders that install creates are listed in this file, so that
# uninstall removes them again once they are empty, and only them: a folder
# that was there before (~/.local/bin, say) stays even when empty.
record=$appdir/.created-folders

# Prints each folder of the arguments that does not exist yet, with every
# missing folder above it up to the first one that exists.
missing_folders() {
    for d in "$@"; do
        while [ ! -e "$d" ]; do
            printf '%s\n' "$d"
            d=$(dirname "$d")
        done
    done
}

do_install() {
    program=$1
    [ -f "$program" ] || { echo "install: no program at $program (build it first)" >&2; exit 1; }
    # The dump tool is built beside the program; it needs no folder of its own.
    dump=$(dirname "$program")/gcode-toolpath-dump
    [ -f "$dump" ] || { echo "install: no gcode-toolpath-dump beside $program (build it first)" >&2; exit 1; }
    command -v rsvg-convert >/dev/null 2>&1 || { echo "install: rsvg-convert (librsvg2-bin) is needed for the icons" >&2; exit 1; }

    created=$(missing_folders "$appdir" "$bindir" "$appsdir" "$mimedir/packages"
        icon_folders | while IFS= read -r d; do missing_folders "$d"; done)
    mkdir -p "$appdir" "$bindir" "$appsdir" "$mimedir/packages"
    icon_folders | while IFS= read -r d; do mkdir -p "$d"; done
    # A staged install is removed by the package system, not by this script.
    if [ -z "$destdir" ] && [ -n "$created" ]; then
        { [ -f "$record" ] && cat "$record"; printf '%s\n' "$created"; } | sort -u >"$record.tmp"
        mv "$record.tmp" "$record"
    fi

    install -m 0755 "$program" "$appdir/veldo"
    # help/ and rc/ are replaced whole so that no page of an older version
    # stays behind; veldo.cfg, the user's settings, is kept.
    rm -rf "$appdir/help" "$appdir/rc"
    mkdir -p "$appdir/help" "$appdir/rc"
    for f in "$here"/help/*; do
        install -m 0644 "$f" "$appdir/help/"
    done
    install -m 0644 "$here/rc/veldo.xrc" "$appdir/rc/veldo.xrc"

    launcher=$bindir/veldo
    {
        echo '#!/bin/sh'
        echo '# Starts VELDO by its absolute path: it finds its help and its resource'
        echo '# file in its own folder.'
        echo "exec $(shell_quote "$prefix/lib/veldo/veldo") \"\$@\""
    } >"$launcher.tmp"
    chmod 0755 "$launcher.tmp"
    mv "$launcher.tmp" "$launcher"
    install -m 0755 "$dump" "$bindir/gcode-toolpath-dump"

    exec_value=$(desktop_exec_quote "$prefix/bin/veldo")
    # The value goes through sed as a replacement: its own & and | are escaped.
    exec_sed=$(printf '%s' "$exec_value" | sed -e 's/[\\&|]/\\&/g')
    sed "s|@LAUNCHER@|$exec_sed|" "$here/share/veldo.desktop.in" >"$appsdir/veldo.desktop"
    chmod 0644 "$appsdir/veldo.desktop"

    install -m 0644 "$here/share/veldo-mime.xml" "$mimedir/packages/veldo.xml"

    # The launcher's icon is drawn for it (share/veldo.svg): the drawing for
    # desktops that scale it, and a picture at each size for those that
    # take the nearest one. At 16 pixels the large drawing blurs into grey;
    # that size has a drawing of its own, on its pixel grid.
    install -m 0644 "$here/share/veldo.svg" "$themedir/scalable/apps/veldo.svg"
    for size in $icon_sizes; do
        drawing=$here/share/veldo.svg
        [ "$size" -eq 16 ] && drawing=$here/share/veldo-16.svg
        png=$themedir/${size}x$size/apps/veldo.png
        rsvg-convert -w "$size" -h "$size" -f png -o "$png" "$drawing"
        chmod 0644 "$png"
    done

    refresh_caches
    echo "VELDO installed in $prefix/lib/veldo; start it with $prefix/bin/veldo"
}

# True when the folder is listed in the record of created folders.
was_created() {
    printf '%s\n' "$created" | grep -qxF "$1"
}

do_uninstall() {
    created=""
    [ -f "$record" ] && created=$(cat "$record")
    rm -rf "$appdir"
    rm -f "$bindir/veldo" "$bindir/gcode-toolpath-dump" "$appsdir/veldo.desktop" "$mimedir/packages/veldo.xml"
    icon_folders | while IFS= read -r d; do rm -f "$d/veldo.png" "$d/veldo.svg"; done
    refresh_caches

    # In folders that install made, the desktop's indexes describe nothing
    # but what was there; once that is gone they go too. The file-type
    # database is wholly generated from the packages folder.
    if was_created "$appsdir" && [ -d "$appsdir" ] &&
        [ -z "$(ls -A "$appsdir" | grep -v '^mimeinfo\.cache$')" ]; then
        rm -f "$appsdir/mimeinfo.cache"
    fi
    if was_created "$mimedir" && [ -d "$mimedir/packages" ] && [ -z "$(ls -A "$mimedir/packages")" ]; then
        rm -rf "$mimedir"
    fi
    # Deepest first, so that a folder is empty once its own folders are gone.
    printf '%s\n' "$created" | sort -r | while IFS= read -r d; do
        if [ -n "$d" ] && [ -d "$d" ]; then rmdir "$d" 2>/dev/null || true; fi
    done
    echo "VELDO removed from $prefix"
}

case $action in
    install)
        [ $# -eq 3 ] || usage
        do_install "$3"
        ;;
    uninstall)
        [ $# -eq 2 ] || usage
        do_uninstall
        ;;
    *) usage ;;
esac
