#!/bin/bash
# Soak: SESSIONS consecutive full sessions of the console (erase, download + verify, upload, option
# bytes read and written back) in the fast link mode, rotating over one running mirx-sim per
# chip-type class. Every session must end with status 0, say nothing on standard error about a
# sanitizer, upload the flash it wrote and save the option bytes; the virtual chips' open file
# descriptors must not change and their resident memory must not grow by more than
# SOAK_RSS_SLACK_KB between the baseline (after session 10, or after each chip has served once
# in a short run) and the last session; and each chip must stop cleanly (status 0, which also
# means no leak report from a sanitizer build).
#
#   soak.sh CONSOLE SIM SESSIONS
#
# Exit status 0 when all of that holds, 1 otherwise (the reasons on standard output).
set -u

if [ $# -ne 3 ]; then
    echo "usage: $0 CONSOLE SIM SESSIONS" >&2
    exit 2
fi
CONSOLE=$1
SIM=$2
SESSIONS=$3
RSS_SLACK_KB=${SOAK_RSS_SLACK_KB:-1024}

# One model per chip-type class of the target: base (type 0), 3203 (type 3), 3205 (type 4),
# 3209 (type 5), 3215 (type 7). Flash sizes in KB and option-byte file sizes beside them.
MODELS=(MirxF041FPN1 MirxG381FPN3 MirxL441FPN1 MirxP5C1CTN2 MirxQ7B1FPN4)
FLASH_KB=(16 64 16 256 128)
OPTION_BYTES=(16 16 16 16 32)
CHIPS=${#MODELS[@]}

if [ "$SESSIONS" -ge 20 ]; then
    BASELINE=10
else
    BASELINE=$CHIPS
fi
if [ "$SESSIONS" -le "$BASELINE" ]; then
    echo "soak: SESSIONS must be above $BASELINE" >&2
    exit 2
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/mirx-soak-XXXXXX")
SIM_PIDS=()
cleanup() {
    for pid in "${SIM_PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${SIM_PIDS[@]}"; do
        wait "$pid" 2>/dev/null
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

failures=0
fail() {
    echo "soak: $*"
    failures=$((failures + 1))
}

fd_count() {
    ls "/proc/$1/fd" | wc -l
}
rss_kb() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

# Start the chips and read the tty path each prints first. A sanitizer build of mirx-sim keeps
# freed memory in quarantine, which would show as growth: its quarantine is turned off (this
# soak watches the simulator's memory; the console keeps the usual checks).
SIM_ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
TTYS=()
for ((c = 0; c < CHIPS; ++c)); do
    ASAN_OPTIONS=$SIM_ASAN_OPTIONS "$SIM" --model "${MODELS[c]}" --instant --state "$WORK/chip$c.bin" >"$WORK/tty$c" \
        2>"$WORK/sim$c.err" &
    SIM_PIDS+=($!)
done
for ((c = 0; c < CHIPS; ++c)); do
    tty=""
    for ((tries = 0; tries < 300; ++tries)); do
        [ -s "$WORK/tty$c" ] && read -r tty <"$WORK/tty$c"
        [ -n "$tty" ] && break
        sleep 0.1
    done
    if [ -z "$tty" ]; then
        echo "soak: mirx-sim for ${MODELS[c]} printed no tty"
        exit 1
    fi
    TTYS+=("$tty")
done

declare -a BASE_FD BASE_RSS
start=$SECONDS
for ((s = 1; s <= SESSIONS; ++s)); do
    c=$(((s - 1) % CHIPS))
    dir="$WORK/session"
    rm -rf "$dir"
    mkdir "$dir"
    # An image of 1000 to 3999 bytes that differs from session to session.
    size=$((1000 + (s * 977) % 3000))
    yes "session $s of the soak on ${MODELS[c]}" | head -c "$size" >"$dir/fw.bin"

    "$CONSOLE" -c --pn "${TTYS[c]}" --fast -i "${MODELS[c]}" -e --all \
        -d --fn "$dir/fw.bin" --v -u --fn "$dir/up.bin" \
        -o --get --fn "$dir/ob.bin" -o --set --fn "$dir/ob.bin" \
        </dev/null >"$dir/out" 2>"$dir/err"
    status=$?

    what="session $s (${MODELS[c]})"
    [ "$status" -eq 0 ] || fail "$what: exit status $status; output: $(tr '\b' ' ' <"$dir/out" | tail -c 400)"
    if grep -q -e Sanitizer -e "runtime error" "$dir/err"; then
        fail "$what: sanitizer report:"
        cat "$dir/err"
    fi
    flash=$((FLASH_KB[c] * 1024))
    if [ "$(stat -c %s "$dir/up.bin" 2>/dev/null)" != "$flash" ]; then
        fail "$what: the upload is not $flash bytes"
    elif ! cmp -s -n "$size" "$dir/fw.bin" "$dir/up.bin" ||
        [ -n "$(tail -c +$((size + 1)) "$dir/up.bin" | tr -d '\377' | head -c 1)" ]; then
        fail "$what: the upload does not hold the image followed by erased flash"
    fi
    [ "$(stat -c %s "$dir/ob.bin" 2>/dev/null)" = "${OPTION_BYTES[c]}" ] ||
        fail "$what: the option-byte file is not ${OPTION_BYTES[c]} bytes"

    if [ "$s" -eq "$BASELINE" ]; then
        for ((k = 0; k < CHIPS; ++k)); do
            BASE_FD[k]=$(fd_count "${SIM_PIDS[k]}")
            BASE_RSS[k]=$(rss_kb "${SIM_PIDS[k]}")
        done
    fi
    if [ $((s % 25)) -eq 0 ]; then
        echo "soak: $s sessions, $((SECONDS - start)) s"
    fi
done

echo "soak: $SESSIONS sessions in $((SECONDS - start)) s; the chips, after session $BASELINE and after session $SESSIONS:"
for ((c = 0; c < CHIPS; ++c)); do
    pid=${SIM_PIDS[c]}
    fds=$(fd_count "$pid")
    rss=$(rss_kb "$pid")
    echo "  ${MODELS[c]}: descriptors ${BASE_FD[c]} -> $fds, VmRSS ${BASE_RSS[c]} -> $rss kB"
    [ "$fds" -eq "${BASE_FD[c]}" ] || fail "${MODELS[c]}: open descriptors went from ${BASE_FD[c]} to $fds"
    [ "$rss" -le $((BASE_RSS[c] + RSS_SLACK_KB)) ] ||
        fail "${MODELS[c]}: VmRSS grew from ${BASE_RSS[c]} to $rss kB"
done

for ((c = 0; c < CHIPS; ++c)); do
    kill -TERM "${SIM_PIDS[c]}"
    wait "${SIM_PIDS[c]}"
    st=$?
    [ "$st" -eq 0 ] || fail "mirx-sim for ${MODELS[c]} ended with status $st: $(cat "$WORK/sim$c.err")"
done
SIM_PIDS=()

if [ "$failures" -ne 0 ]; then
    echo "soak: FAILED ($failures problems)"
    exit 1
fi
echo "soak: passed"
