#!/usr/bin/env bash
# The Debian packages as a user gets them: built with CPack from the build directory into a
# scratch directory, their control fields and file lists checked, unpacked into a scratch root
# with `dpkg -x`, and the programs, the completion and the modem-line preload run from there. Then
# the same build installed with `cmake --install` under a scratch prefix.
#
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR
#   BUILD_DIR   a configured and built (Release) build directory: CPackConfig.cmake and the
#               programs
#   SOURCE_DIR  the source tree: LICENSE, whose terms the copyright files must carry
set -uo pipefail

build=$(cd "$1" && pwd)
source_dir=$2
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
# The maintainer the build was configured with (MIRX_MAINTAINER), in both packages.
maintainer=$(sed -n 's/^MIRX_MAINTAINER:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ -n $maintainer ]] || fail "$build/CMakeCache.txt has no MIRX_MAINTAINER"
# The licence terms of LICENSE: everything after its copyright line and the empty lines after it.
terms=$(sed '1,/^Copyright (c) /d' "$source_dir/LICENSE" | sed '/./,$!d')
[[ -n $terms ]] || fail "$source_dir/LICENSE has no terms after its copyright line"

# package file | Package | the packages it must depend on | files the package installs, sorted
check_package() {
    local deb=$1 name=$2 required=$3 files=$4 depends dep listed
    [[ $(dpkg-deb -f "$deb" Package) == "$name" ]] || fail "$deb is not named $name"
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$name is not version $version"
    [[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "$name is not for $arch"
    [[ -n $(dpkg-deb -f "$deb" Description) ]] || fail "$name has no description"
    [[ $(dpkg-deb -f "$deb" Maintainer) == "$maintainer" ]] ||
        fail "$name is maintained by [$(dpkg-deb -f "$deb" Maintainer)], not [$maintainer]"
    # The libraries the programs link are declared dependencies, not parts of the package: the
    # required ones, the C and C++ run-time, nothing else.
    depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | sort)
    for dep in $required; do
        grep -qx "$dep" <<<"$depends" ||
            fail "$name does not depend on $dep (Depends: $(dpkg-deb -f "$deb" Depends))"
    done
    for dep in $depends; do
        [[ " $required libc6 libgcc-s1 libstdc++6 " == *" $dep "* ]] ||
            fail "$name depends on $dep (Depends: $(dpkg-deb -f "$deb" Depends))"
    done
    listed=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '/$' | sort)
    [[ $listed == "$files" ]] ||
        fail "$name holds"$'\n'"$listed"$'\n'"instead of"$'\n'"$files"

    # The copyright file: machine-readable, the whole tree under the terms of LICENSE.
    local copyright field
    copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/copyright")
    [[ $(head -n 1 <<<"$copyright") == \
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
        fail "the copyright file of $name is not in the machine-readable format: $copyright"
    grep -qx 'Files: \*' <<<"$copyright" || fail "the copyright file of $name has no 'Files: *'"
    grep -qx 'Copyright: 2026 the Mirx ISP Console authors' <<<"$copyright" ||
        fail "the copyright file of $name does not name the authors: $copyright"
    [[ $(sed '1,/^License: Expat$/d; s/^ //; s/^\.$//' <<<"$copyright") == "$terms" ]] ||
        fail "the copyright file of $name does not carry the terms of LICENSE: $copyright"

    # The Debian changelog (a native package's: changelog.gz), compressed without a time stamp,
    # its entry for this version, signed by the maintainer.
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/changelog.gz" \
        >"$tmp/$name.changelog.gz"
    [[ $(od -An -tx1 -j4 -N4 "$tmp/$name.changelog.gz" | tr -d ' ') == 00000000 ]] ||
        fail "the changelog of $name carries a time stamp"
    gzip -dc "$tmp/$name.changelog.gz" >"$tmp/$name.changelog" ||
        fail "the changelog of $name is not gzip data"
    for field in Source=mirx-isp Version=$version Distribution=unstable Urgency=medium \
        "Maintainer=$maintainer"; do
        [[ $(dpkg-parsechangelog -l "$tmp/$name.changelog" -S "${field%%=*}" 2>&1) == \
            "${field#*=}" ]] ||
            fail "the changelog of $name does not have ${field%%=*} ${field#*=}:"$'\n'"$(
                cat "$tmp/$name.changelog")"
    done
    [[ -n $(dpkg-parsechangelog -l "$tmp/$name.changelog" -S Date 2>/dev/null) ]] ||
        fail "the changelog entry of $name has no date"
}

# The relations beside Depends: mirx-isp recommends bash-completion, which loads its completion;
# each package suggests the other.
for field in "$console_deb Recommends bash-completion" "$sim_deb Recommends " \
    "$console_deb Suggests mirx-isp-sim" "$sim_deb Suggests mirx-isp"; do
    read -r deb name value <<<"$field"
    [[ $(dpkg-deb -f "$deb" "$name") == "$value" ]] ||
        fail "$(basename "$deb"): $name is [$(dpkg-deb -f "$deb" "$name")], not [$value]"
done

check_package "$console_deb" mirx-isp "libqt5core5a libelf1" "$(sort <<'EOF'
/usr/bin/Mirx_ISP_Console
/usr/share/bash-completion/completions/Mirx_ISP_Console
/usr/share/doc/mirx-isp/changelog.gz
/usr/share/doc/mirx-isp/copyright
/usr/share/doc/mirx-isp/devices.md
/usr/share/doc/mirx-isp/virtual-chip.md
/usr/share/man/man1/Mirx_ISP_Console.1.gz
EOF
)"
check_package "$sim_deb" mirx-isp-sim "libqt5core5a libunicorn2" "$(sort <<'EOF'
/usr/bin/mirx-sim
/usr/lib/mirx-isp-sim/libmirx_modemlines.so
/usr/share/doc/mirx-isp-sim/changelog.gz
/usr/share/doc/mirx-isp-sim/copyright
/usr/share/doc/mirx-isp-sim/virtual-chip.md
/usr/share/lintian/overrides/mirx-isp-sim
/usr/share/man/man1/mirx-sim.1.gz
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

# The man pages as a man reader sees them, compressed as Debian wants them.
for page in Mirx_ISP_Console mirx-sim; do
    warnings=$(gzip -dc "$root/usr/share/man/man1/$page.1.gz" | groff -ww -z -man 2>&1)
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
