#!/bin/sh
# The Debian package: built by debhelper from the programs of this build,
# checked by lintian, installed with apt-get as an administrator installs it,
# used by ordinary users of that shared copy, and purged again.
#
# Usage: deb_test.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR holds the built veldo)
#
# It installs into the system itself, so it runs only as root with the
# Debian tools at hand, and otherwise says why it is skipped (exit 77). Two
# runs on one machine take turns through a lock, and a package of VELDO that
# was installed before is left alone: the test is skipped.
#
# The users are "nobody" with a home folder of the test's own for each: what
# the program keeps apart is the settings file in each home, and "nobody"
# exists everywhere, where a user made for the test would have to be added
# to and removed from the system's user database.
. "$(dirname "$0")/lib.sh"
test_dirs "$@"

skip() {
    echo "SKIPPED: the Debian package test: $*"
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "it installs the package into the system, which needs root"
for tool in dpkg-buildpackage dh lintian apt-get setpriv flock desktop-file-validate appstreamcli \
    xdotool identify; do
    command -v "$tool" >/dev/null 2>&1 ||
        skip "$tool is missing (tools/install-deps.sh installs the Debian tools)"
done
getent passwd nobody >/dev/null || skip "there is no user 'nobody' to run the program as"

need_x "$@"

# One run at a time installs VELDO; a second waits for the first to purge it.
lock=/run/lock/veldo-deb-test.lock
[ -d /run/lock ] || lock=/tmp/veldo-deb-test.lock
exec 9>"$lock"
flock -w 1800 9 || skip "another run held $lock for half an hour"
if dpkg-query -W -f='${Status}' veldo 2>/dev/null | grep -q "ok installed\|config-files"; then
    skip "a veldo package is installed on this machine already, and the test would replace it"
fi

work=$(mktemp -d)
private_home "$work"
# The users below must reach their homes and the programs inside.
chmod 0755 "$work"
pids=""
installed=""
shared_cfg=/usr/lib/veldo/veldo.cfg
wrote_shared=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    if [ -n "$installed" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq veldo >/dev/null 2>&1 ||
            dpkg --purge veldo >/dev/null 2>&1
    fi
    # The settings the test left in the program folder go even when the
    # package failed to take them along.
    if [ -n "$wrote_shared" ]; then
        rm -f "$shared_cfg"
        rmdir "$(dirname "$shared_cfg")" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# ---------------------------------------------------------------- build

t0=$(date +%s)
if sh "$src/tools/build-deb.sh" "$src" "$work/deb" "$build" >"$work/build.log" 2>&1; then
    pass "package built from $build"
else
    show "$work/build.log"
    fail "the package did not build"
    exit 1
fi
deb=$(ls "$work"/deb/veldo_*.deb)

# The whole of lintian's judgement, but for the flags the programs of this
# build were compiled with: they are the project's own, not the package's,
# so lintian's hardening checks are for `make deb` to pass.
if lintian --fail-on error,warning --suppress-tags hardening-no-relro,hardening-no-pie \
    "$deb" >"$work/lintian.log" 2>&1; then
    pass "lintian"
else
    show "$work/lintian.log"
    fail "lintian"
fi

# ---------------------------------------------------------------- install

installed=yes
if DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 "$deb" \
    >"$work/apt.log" 2>&1; then
    pass "apt-get install"
else
    show "$work/apt.log"
    fail "apt-get install"
    exit 1
fi
dpkg -L veldo >"$work/files"

for f in /usr/bin/veldo /usr/bin/veldo240-sim /usr/bin/gcode-toolpath-dump /usr/lib/veldo/veldo; do
    [ -x "$f" ] || fail "not executable: $f"
done
for f in /usr/lib/veldo/help/veldo.hhp /usr/lib/veldo/rc/veldo.xrc \
    /usr/share/man/man1/veldo.1.gz /usr/share/man/man1/veldo240-sim.1.gz \
    /usr/share/man/man1/gcode-toolpath-dump.1.gz \
    /usr/share/mime/packages/veldo.xml /usr/share/icons/hicolor/scalable/apps/veldo.svg; do
    [ -f "$f" ] || fail "not installed: $f"
done
for size in 16 24 32 48 64 128 256; do
    icon=/usr/share/icons/hicolor/${size}x$size/apps/veldo.png
    [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${size}x$size" ] ||
        fail "no ${size}x$size icon"
done
desktop=/usr/share/applications/veldo.desktop
if desktop-file-validate "$desktop"; then pass "desktop-file-validate"; else fail "desktop-file-validate"; fi
grep -qx "Exec=/usr/bin/veldo %f" "$desktop" || fail "Exec line: $(grep '^Exec=' "$desktop")"
metainfo=/usr/share/metainfo/example.tessmar_works.veldo.metainfo.xml
if appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1; then
    pass "appstreamcli validate"
else
    show "$work/appstream.log"
    fail "appstreamcli validate"
fi
# The package's triggers brought the file type into the system's database.
grep -q '^50:text/x.gcode:\*\.ngc$' /usr/share/mime/globs2 || fail "*.ngc is not a G-code program"

# ---------------------------------------------------------------- use

progs=$work/programs
mkdir -p "$progs"
printf 'N10 G0 X0 Y0\n' >"$progs/part.ngc"
printf 'N10 G1 X5 F300\n' >"$progs/bracket.ngc"
printf 'N10 G2 X9\n' >"$progs/shop.ngc"
for u in anna ben; do
    mkdir -p "$work/$u"
    chown nobody: "$work/$u"
done

# Starts the installed command as "nobody" with the user's home, from the
# programs folder, with a clean environment as a desktop session would give
# (none of root's). anna has no XDG_CONFIG_HOME, ben has one.
start_as() {
    user=$1
    shift
    xdg=""
    [ "$user" = ben ] && xdg="XDG_CONFIG_HOME=$work/ben/cfg"
    (cd "$progs" && exec setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
        env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$work/$user" NO_AT_BRIDGE=1 $xdg \
        /usr/bin/veldo "$@") >>"$work/$user.log" 2>&1 &
    pid=$!
    pids="$pids $pid"
}

# A box from the toolkit's log is how a settings file that cannot be
# written shows itself ("can't open user configuration file").
no_error_box() {
    if xdotool search --onlyvisible --name '^VELDO Error$' >/dev/null 2>&1; then
        fail "$1: an error box came up"
    else
        pass "$1: no error box"
    fi
}

# anna starts VELDO with a program, opens another, enters the controller's
# address and quits.
start_as anna part.ngc
if main=$(wait_window '^part\.ngc - VELDO$'); then
    pass "anna: the window with the program from the command line"
else
    fail "anna: no window named 'part.ngc - VELDO'"
    show "$work/anna.log"
    exit 1
fi
if open_by_dialog "$main" "$progs/bracket.ngc"; then
    wait_window 'bracket\.ngc - R850$' >/dev/null || fail "anna: the title does not name the opened program"
else
    fail "anna: no Open dialog"
fi
activate "$main"
# Alt+V is the View menu's key too: the VELDO240 menu is reached from Help.
menu alt+h "Left p"
if dialog=$(wait_window '^Please enter VELDO240 IP adress$'); then
    activate "$dialog"
    xdotool type --delay 20 127.0.0.42
    xdotool key Return
else
    fail "anna: no address dialog"
fi
no_error_box anna
quit_program "$main" "$pid" veldo

anna_cfg=$work/anna/.config/veldo/veldo.cfg
if [ -f "$anna_cfg" ] && grep -qxF "path=$progs/bracket.ngc" "$anna_cfg" &&
    grep -qxF "ip_address=127.0.0.42" "$anna_cfg"; then
    pass "anna's settings remember her program and address"
else
    fail "anna's ~/.config/veldo/veldo.cfg does not hold her program and address"
    [ -f "$anna_cfg" ] && show "$anna_cfg"
fi
[ "$(stat -c '%U %a' "$(dirname "$anna_cfg")")" = "nobody 700" ] ||
    fail "anna's settings folder: $(stat -c '%U %a' "$(dirname "$anna_cfg")")"
[ ! -e "$shared_cfg" ] || fail "a user's settings went to $shared_cfg"

# The administrator now leaves settings in the program folder, which new
# users start from; anna keeps her own.
wrote_shared=yes
printf 'path=%s\n' "$progs/shop.ngc" >"$shared_cfg"

start_as anna
if main=$(wait_window "^$progs/bracket\\.ngc - VELDO\$"); then
    pass "anna: her program again at the next start"
    quit_program "$main" "$pid" veldo
else
    fail "anna: her program is not opened again"
    kill "$pid" 2>/dev/null
fi

start_as ben
if main=$(wait_window "^$progs/shop\\.ngc - VELDO\$"); then
    pass "ben: starts from the program folder's settings, not from anna's"
    quit_program "$main" "$pid" veldo
else
    fail "ben: no window with the program folder's program"
    xdotool search --onlyvisible --name 'VELDO' getwindowname 2>/dev/null
    kill "$pid" 2>/dev/null
fi
[ ! -e "$work/ben/cfg/veldo/veldo.cfg" ] || fail "ben's settings were written without a change"
! grep -q "127.0.0.42" "$shared_cfg" || fail "anna's address reached the program folder's settings"

# ---------------------------------------------------------------- purge

if DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq -o DPkg::Lock::Timeout=600 veldo \
    >"$work/purge.log" 2>&1; then
    installed=""
    pass "apt-get remove --purge"
else
    show "$work/purge.log"
    fail "apt-get remove --purge"
fi
status=$(dpkg-query -W -f='${Status}' veldo 2>/dev/null)
case $status in
    "" | *not-installed) ;;
    *) fail "dpkg still has veldo: $status" ;;
esac
# Each file of the package is gone, and each folder that no other package
# has a file in.
left=""
while IFS= read -r f; do
    [ -n "$f" ] && [ "$f" != /. ] || continue
    if [ -d "$f" ] && [ ! -L "$f" ]; then
        dpkg-query -S "$f" >/dev/null 2>&1 || left="$left $f"
    elif [ -e "$f" ] || [ -L "$f" ]; then
        left="$left $f"
    fi
done <"$work/files"
[ ! -e "$shared_cfg" ] || left="$left $shared_cfg"
if [ -z "$left" ]; then
    pass "the purge left no file of the package"
else
    fail "left after the purge:$left"
fi

echo "package test: $(($(date +%s) - t0)) s"
finish "package test"
