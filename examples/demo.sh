#!/usr/bin/env bash
# The demo session: Mirx_ISP_Console programs a virtual chip (mirx-sim) as it would program a real
# one on a UART, and every result is checked.
#
# The chip, a MirxF081FPN1 (64 KB of flash in pages of 1 KB), starts with calibration data in its
# last page (0x0800FC00..0x0800FFFF: a line of text, then 0xFF), 0xFF in the rest of its flash and
# its factory option bytes: the script writes that state file before starting mirx-sim.
#
#   1. connect at 115200 bit/s, activate the chip, erase only the pages that
#      examples/demo-firmware.elf covers (0x08000000..0x0800FBFF), download the ELF file and verify
#      it
#   2. upload the whole flash into a file; check that its last page still holds the calibration
#      data, then compare the whole of it with examples/demo-firmware.bin followed by 0xFF up to
#      the last page and the calibration page
#   3. read the option bytes into a file (16 bytes) and compare them with the chip's own copy
#   4. start the code at 0x08000000
#
# Each step is one run of the programmer (a run opens the port and activates the chip again; the
# virtual chip keeps its memory in between). The command lines are printed with "$ " in front,
# followed by the programmer's own output. The last line says that the demo finished, or which
# step failed and why; the exit status is then 0 or 1.
#
# Usage: examples/demo.sh [BUILD_DIR]
#   BUILD_DIR  the CMake build with src/console/Mirx_ISP_Console and sim/mirx-sim
#              (default: $MIRX_BUILD_DIR, else build/release of this repository)
# Environment: MIRX_DEMO_STEP_TIMEOUT  seconds one run of the programmer may take (default 120)
#              MIRX_DEMO_FAST=1        run the programmer in its fast link mode (-c ... --fast)
#
# The programmer reads no key (standard input is /dev/null) and every run has a time limit, so a
# failure ends the demo instead of waiting. mirx-sim is stopped and the temporary directory
# removed however the script ends.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${1:-${MIRX_BUILD_DIR:-$root/build/release}}
console=$build/src/console/Mirx_ISP_Console
sim=$build/sim/mirx-sim
elf=$here/demo-firmware.elf
bin=$here/demo-firmware.bin
model=MirxF081FPN1
# Its flash (docs/devices.md): 64 KB from 0x08000000 in pages of 1 KB.
flash_size=$((64 * 1024))
page_size=1024
calibration_address=$((0x08000000 + flash_size - page_size))
calibration_text="Mirx calibration data: board 0042, ADC offset -3, gain 1.00214, 25.0 C = 1430 mV"
# The factory option bytes of a chip of type 0 (RDP 0xA5, no write protection), each byte
# followed by its complement.
factory_options='\xA5\x5A\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00'
step_timeout=${MIRX_DEMO_STEP_TIMEOUT:-120}
# mirx-sim's own time limit: it ends by itself even if this script is killed before its clean-up.
sim_timeout=$((4 * step_timeout + 60))

step="preparing"
fail() {
    echo
    echo "Demo FAILED at step \"$step\": $*"
    exit 1
}

for f in "$console" "$sim"; do
    [[ -x $f ]] || fail "$f is not built (build with: make release)"
done
for f in "$elf" "$bin"; do
    [[ -r $f ]] || fail "$f is missing (make it with: examples/make-demo-firmware.sh)"
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/mirx-demo.XXXXXX") || fail "cannot create a temporary directory"
# Programs started in the background: the programmer of the current step (its `timeout`), the
# `tail` that shows its output, mirx-sim (its `timeout`). A `timeout` passes SIGTERM on.
console_pid=
tail_pid=
sim_pid=
cleanup() {
    local pid
    for pid in $console_pid $tail_pid $sim_pid; do
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'echo; echo "Demo interrupted at step \"$step\""; exit 130' INT
trap 'echo; echo "Demo stopped at step \"$step\""; exit 143' TERM

tty=$tmp/tty
state=$tmp/chip.bin
wire=$tmp/wire.txt
calibration=$tmp/calibration.bin
expected=$tmp/expected.bin

# --- the chip's memory before the demo ----------------------------------------------------------
step="prepare the chip's memory"
# fill_ff N: N bytes of 0xFF on standard output.
fill_ff() {
    head -c "$1" /dev/zero | tr '\0' '\377'
}
bin_size=$(stat -c %s "$bin")
((bin_size <= flash_size - page_size)) ||
    fail "$bin ($bin_size bytes) reaches into the last page, which holds the calibration data"
{
    printf '%s' "$calibration_text"
    fill_ff $((page_size - ${#calibration_text}))
} >"$calibration" || fail "cannot write $calibration"
# The state file of mirx-sim: the flash, then the option bytes.
{
    fill_ff $((flash_size - page_size))
    cat "$calibration"
    printf '%b' "$factory_options"
} >"$state" || fail "cannot write $state"
# What the flash holds after the demo's download: the image, 0xFF up to the last page, the
# calibration page.
{
    cat "$bin"
    fill_ff $((flash_size - page_size - bin_size))
    cat "$calibration"
} >"$expected" || fail "cannot write $expected"
printf '(the chip starts with calibration data in its last page, 0x%08X..0x%08X: "%s";\n' \
    "$calibration_address" $((calibration_address + page_size - 1)) "$calibration_text"
echo " 0xFF in the rest of the flash and the factory option bytes)"

# --- the virtual chip ---------------------------------------------------------------------------
step="start the virtual chip"
echo "$ ${sim#"$PWD"/} --model $model --state $state --link $tty --transcript $wire &"
timeout "$sim_timeout" "$sim" --model "$model" --state "$state" --link "$tty" \
    --transcript "$wire" >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
# Its first line is the tty; the link to it exists by then.
for ((i = 0; i < 100; i++)); do
    [[ $(wc -l <"$tmp/sim.out") -ge 1 ]] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
read -r pts <"$tmp/sim.out" || fail "mirx-sim printed no tty: $(cat "$tmp/sim.err")"
[[ -e $tty ]] || fail "mirx-sim made no link $tty"
echo "$pts"
echo "(the virtual chip listens on $pts, linked as $tty; its memory is in $state)"

# --- the programmer -----------------------------------------------------------------------------
shown_console=${console#"$PWD"/}
out=$tmp/console.out
fast=()
[[ ${MIRX_DEMO_FAST:-} == 1 ]] && fast=(--fast)
connect=(-c --pn "$tty" --br 115200 "${fast[@]}" -i "$model")

# run_console STEP ARGS...: runs the programmer, shows its output as it comes, checks its exit
# status and that no step printed [KO]. The programmer runs in the background so that a signal to
# this script interrupts the wait at once; on its time limit `timeout` ends it and anything it
# started.
run_console() {
    step=$1
    shift
    echo
    echo "=== $step"
    echo "$ $shown_console $*"
    : >"$out"
    timeout --kill-after=5 "$step_timeout" "$console" "$@" </dev/null >"$out" &
    console_pid=$!
    tail -f -s 0.2 -n +1 --pid="$console_pid" "$out" &
    tail_pid=$!
    wait "$console_pid"
    local status=$?
    console_pid=
    wait "$tail_pid"
    tail_pid=
    # Progress output may end without a line end.
    [[ -s $out && -n $(tail -c 1 "$out") ]] && echo
    if ((status == 124 || status == 137)); then
        fail "the programmer did not finish within $step_timeout s"
    fi
    ((status == 0)) || fail "the programmer ended with exit status $status"
    if grep -q '\[KO\]' "$out"; then
        fail "the programmer reported a failed step ([KO])"
    fi
}

run_console "connect, activate, erase the image's pages, download and verify" \
    "${connect[@]}" -d --erase --fn "$elf" --v
grep -Eq 'erasing.*\[OK\]' "$out" || fail "no \"erasing ... [OK]\" line in the programmer's output"
grep -Eq 'verifying.*\[OK\]' "$out" || fail "no \"verifying ... [OK]\" line in the programmer's output"

upload=$tmp/upload.bin
run_console "upload the flash" "${connect[@]}" -u --fn "$upload"
[[ -f $upload ]] || fail "no upload file $upload"
echo "$ tail -c $page_size $upload | cmp - $calibration"
tail -c "$page_size" "$upload" | cmp - "$calibration" ||
    fail "the last page lost its calibration data in the download"
printf '(the calibration data in the last page, 0x%08X..0x%08X, survived the download)\n' \
    "$calibration_address" $((calibration_address + page_size - 1))
echo "$ cmp $expected $upload"
cmp "$expected" "$upload" ||
    fail "the uploaded flash differs from $bin, 0xFF up to the last page and the calibration page"
echo "(the uploaded flash, $flash_size bytes, equals the firmware image ($bin_size bytes), 0xFF up" \
    "to the last page and the calibration page)"

options=$tmp/options.bin
run_console "read the option bytes" "${connect[@]}" -o --get --fn "$options"
[[ -f $options ]] || fail "no option-byte file $options"
[[ $(stat -c %s "$options") -eq 16 ]] ||
    fail "the option-byte file has $(stat -c %s "$options") bytes, not 16"
echo "$ od -An -tx1 $options"
od -An -tx1 "$options"
# The state file ends with the chip's 16 option bytes.
tail -c 16 "$state" | cmp -s - "$options" || fail "the option bytes read differ from the chip's"

run_console "start the code" "${connect[@]}" -r --a 8000000
for ((i = 0; i < 20; i++)); do
    grep -q -- '-- running user code' "$wire" && break
    sleep 0.1
done
grep -q -- '-- running user code' "$wire" || fail "the virtual chip is not running the code"
echo "(the virtual chip runs the code from 0x08000000)"

echo
echo "Demo finished: the firmware is on the virtual chip beside its calibration data, verified and" \
    "read back, and running"
