#!/usr/bin/env bash
# The Debian packages as Debian's own checker sees them: built with CPack from the build directory
# into a scratch directory, then given to lintian. Any error (an "E:" line) fails the test; the
# warnings are shown. Skipped (status 77) when lintian is not installed.
#
# Usage: lintian_test.sh BUILD_DIR
#   BUILD_DIR  a configured and built (Release) build directory: CPackConfig.cmake and the
#              programs
set -uo pipefail

if ! command -v lintian >/dev/null; then
    echo "SKIP: lintian is not installed (apt-get install lintian); the packages were not checked"
    exit 77
fi

build=$(cd "$1" && pwd)
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/mirx-lintian.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    echo "FAIL: cpack could not build the packages"
    exit 1
fi
arch=$(dpkg --print-architecture)
debs=()
for name in mirx-isp mirx-isp-sim; do
    deb=$tmp/out/${name}_1.0.0_$arch.deb
    [[ -f $deb ]] || {
        ls -l "$tmp/out"
        echo "FAIL: $deb was not built"
        exit 1
    }
    debs+=("$deb")
    # What lintian asks of every package first: its copyright file and its changelog (a native
    # package's: changelog.gz).
    listed=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|')
    for file in copyright changelog.gz; do
        grep -qx "/usr/share/doc/$name/$file" <<<"$listed" ||
            fail "$name has no /usr/share/doc/$name/$file"
    done
done

# Errors and warnings; the informational tags and the package's own overrides are not shown.
# No user configuration: the result is the same for everyone.
lintian --no-cfg "${debs[@]}" >"$tmp/lintian.out" 2>"$tmp/lintian.err"
status=$?
cat "$tmp/lintian.out"
errors=$(grep -c '^E: ' "$tmp/lintian.out")
((errors == 0)) || fail "lintian reports $errors error(s)"
# Status 2 is lintian's for a package with errors, counted above; 1 is lintian failing.
if ((status != 0 && status != 2)) || ((status == 2 && errors == 0)); then
    cat "$tmp/lintian.err"
    fail "lintian ended with status $status"
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "lintian finds no error in mirx-isp and mirx-isp-sim ($(grep -c '^W: ' "$tmp/lintian.out") warning(s))"
