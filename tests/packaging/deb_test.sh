#!/usr/bin/env bash
# The Debian packages as a user gets them: built with CPack from the build directory into a
# scratch directory, their control fields and file lists checked, unpacked into a scratch root
# with `dpkg -x`, and the programs, the completion and the modem-line preload run from there. Then
# the same build installed with `cmake --install` under a scratch prefix.
#
# Usage: deb_test.sh BUILD_DIR
#   BUILD_DIR  a configured and built (Release) build directory: CPackConfig.cmake and the
#              programs
set -uo pipefail

build=$(cd "$1" && pwd)
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/mirx-deb.XXXXXX") || exit 1
sim_pid=
trap '[[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null; rm -rf "$tmp"' EXIT

# --- build -------------------------------------------------------------------------------------
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    echo "FAIL: cpack could not build the packages"
    exit 1
fi
arch=$(dpkg --print-architecture)
version=1.0.0
console_deb=$tmp/out/mirx-isp_${version}_$arch.deb
sim_deb=$tmp/out/mirx-isp-sim_${version}_$arch.deb
for deb in "$console_deb" "$sim_deb"; do
    [[ -f $deb ]] || {
        ls -l "$tmp/out"
        echo "FAIL: $deb was not built"
        exit 1
    }
done

# --- control fields and contents ---------------------------------------------------------------
# package file | Package | files the package installs, sorted
check_package() {
    local deb=$1 name=$2 files=$3 depends listed
    [[ $(dpkg-deb -f "$deb" Package) == "$name" ]] || fail "$deb is not named $name"
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$name is not version $version"
    [[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "$name is not for $arch"
    [[ -n $(dpkg-deb -f "$deb" Description) ]] || fail "$name has no description"
    # Qt 5 Core is a declared dependency of every program, not a part of the package.
    local qt_core='(^|[ ,])libqt5core5a([ ,(]|$)'
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ $depends =~ $qt_core ]] ||
        fail "$name does not depend on libqt5core5a (Depends: $depends)"
    listed=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '/$' | sort)
    [[ $listed == "$files" ]] ||
        fail "$name holds"$'\n'"$listed"$'\n'"instead of"$'\n'"$files"
}

check_package "$console_deb" mirx-isp "$(sort <<'EOF'
/usr/bin/Mirx_ISP_Console
/usr/share/bash-completion/completions/Mirx_ISP_Console
/usr/share/doc/mirx-isp/devices.md
/usr/share/doc/mirx-isp/virtual-chip.md
/usr/share/man/man1/Mirx_ISP_Console.1
EOF
)"
check_package "$sim_deb" mirx-isp-sim "$(sort <<'EOF'
/usr/bin/mirx-sim
/usr/lib/mirx-isp-sim/libmirx_modemlines.so
/usr/share/doc/mirx-isp-sim/virtual-chip.md
/usr/share/man/man1/mirx-sim.1
EOF
)"

# --- unpacked ----------------------------------------------------------------------------------
root=$tmp/root
dpkg -x "$console_deb" "$root" || fail "dpkg -x $console_deb failed"
dpkg -x "$sim_deb" "$root" || fail "dpkg -x $sim_deb failed"

# One argument: the banner, naming the package's version, and the usage; the same text as the
# build's program prints.
out=$("$root/usr/bin/Mirx_ISP_Console" -? </dev/null)
status=$?
[[ $status -eq 0 ]] || fail "Mirx_ISP_Console -? ended with status $status"
[[ $(head -n 1 <<<"$out") == "Vantrel MCU ISP Console v$version " ]] ||
    fail "the banner does not name version $version: $(head -n 1 <<<"$out")"
[[ $out == "$("$build/src/console/Mirx_ISP_Console" -? </dev/null)" ]] ||
    fail "the unpacked Mirx_ISP_Console prints another usage text than the build's"

out=$("$root/usr/bin/mirx-sim" --help </dev/null)
status=$?
[[ $status -eq 0 ]] || fail "mirx-sim --help ended with status $status"
[[ $out == "usage: mirx-sim "* ]] || fail "mirx-sim --help printed: $out"

# The completion from where the package was unpacked: bash alone, model names built in.
out=$(bash --norc --noprofile -c '
    source "$1" || exit 1
    COMP_WORDS=(Mirx_ISP_Console -i MirxQ7K2VB)
    COMP_CWORD=2
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    _mirx_isp_console Mirx_ISP_Console MirxQ7K2VB -i
    printf "%s\n" "${COMPREPLY[@]}"' completion \
    "$root/usr/share/bash-completion/completions/Mirx_ISP_Console")
[[ $out == MirxQ7K2VBN4 ]] || fail "the unpacked completion gives [$out] for -i MirxQ7K2VB"

# The hands-free cycle of -c --lines rehearsed from the packages alone, as the README gives it:
# the unpacked mirx-sim with its reset and BOOT0 pins wired, the unpacked programmer under the
# packaged preload. The chip must be taken into its bootloader through the lines, and started
# into its firmware at the end of the run.
preload=$root/usr/lib/mirx-isp-sim/libmirx_modemlines.so
file -L "$preload" | grep -q 'ELF .* shared object' || fail "$preload is not a shared object"
link=$tmp/mirx0
"$root/usr/bin/mirx-sim" --model MirxF041FPN1 --instant --lines dtr-rts --control "$tmp/mirx0.sock" \
    --link "$link" --transcript "$tmp/wire.txt" >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
# Its first line is the tty; the link and the socket exist by then.
until [[ -s $tmp/sim.out ]] || ! kill -0 "$sim_pid" 2>/dev/null; do
    sleep 0.05
done
if [[ -s $tmp/sim.out ]]; then
    out=$(LD_PRELOAD=$preload MIRX_MODEMLINES_PORT=$link MIRX_MODEMLINES_CONTROL=$tmp/mirx0.sock \
        "$root/usr/bin/Mirx_ISP_Console" -c --pn "$link" --br 115200 --lines dtr-rts \
        -i MirxF041FPN1 </dev/null 2>&1)
    status=$?
    kill "$sim_pid"
    wait "$sim_pid"
    sim_pid=
    [[ $status -eq 0 ]] || fail "the programmer under the packaged preload ended with $status: $out"
    [[ $out != *"ERROR: ld.so"* ]] || fail "the packaged preload was not loaded: $out"
    events=$(grep -o -- ' -- .*' "$tmp/wire.txt")
    grep -qx -- ' -- out of reset, BOOT0 high: bootloader, waiting for 0x7F' <<<"$events" ||
        fail "the lines did not take the chip into its bootloader:"$'\n'"$events"
    [[ $(grep -- 'out of reset' <<<"$events" | tail -n 1) == \
        ' -- out of reset, BOOT0 low: firmware runs' ]] ||
        fail "the chip was not started into its firmware at the end:"$'\n'"$events"
else
    fail "the unpacked mirx-sim printed no tty: $(cat "$tmp/sim.err")"
fi

# The man pages as a man reader sees them.
for page in Mirx_ISP_Console mirx-sim; do
    warnings=$(groff -ww -z -man "$root/usr/share/man/man1/$page.1" 2>&1)
    [[ -z $warnings ]] || fail "the packaged $page.1 does not render cleanly: $warnings"
done

# --- cmake --install under another prefix ------------------------------------------------------
prefix=$tmp/prefix
if cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
    installed=$(cd "$prefix" && find . -type f | sed 's|^\.||' | sort)
    expected=$(sort <<'EOF'
/bin/Mirx_ISP_Console
/bin/mirx-sim
/lib/mirx-isp-sim/libmirx_modemlines.so
/share/bash-completion/completions/Mirx_ISP_Console
/share/doc/mirx-isp-sim/virtual-chip.md
/share/doc/mirx-isp/devices.md
/share/doc/mirx-isp/virtual-chip.md
/share/man/man1/Mirx_ISP_Console.1
/share/man/man1/mirx-sim.1
EOF
)
    [[ $installed == "$expected" ]] ||
        fail "cmake --install put"$'\n'"$installed"$'\n'"instead of"$'\n'"$expected"
    "$prefix/bin/Mirx_ISP_Console" -? </dev/null >/dev/null ||
        fail "the installed Mirx_ISP_Console -? ended with status $?"
else
    cat "$tmp/install.log"
    fail "cmake --install --prefix $prefix failed"
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "mirx-isp and mirx-isp-sim $version build, unpack and run"
