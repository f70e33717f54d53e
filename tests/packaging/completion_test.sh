#!/usr/bin/env bash
# The bash completion of Mirx_ISP_Console, driven as bash drives it: each case runs in a fresh
# `bash --norc` that sources the script, sets COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT
# for a command line with the cursor at its end, calls the function that `complete` registered
# for Mirx_ISP_Console, and prints COMPREPLY.
#
# Usage: completion_test.sh COMPLETION_SCRIPT DEVICES_MD CONSOLE
#   DEVICES_MD  docs/devices.md, the catalogue as documented: -i must offer exactly its models
#   CONSOLE     the built Mirx_ISP_Console: every sub-option of its usage text must be offered
#               under its main option
set -uo pipefail

script=$(realpath "$1")
devices_md=$2
console=$(realpath "$3")
failures=0

tmp=$(mktemp -d "${TMPDIR:-/tmp}/mirx-completion.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/files" "$tmp/files/images"
touch "$tmp/files/fw.bin" "$tmp/files/fw.hex" "$tmp/files/options.bin" "$tmp/files/images/app.hex"
# Image files of the other formats, a linker output without a suffix, and a file -d does not read.
touch "$tmp/files/fw.elf" "$tmp/files/fw.S19" "$tmp/files/fw.srec" "$tmp/files/fwlink" \
    "$tmp/files/fw.txt"

# A /dev of its own for the serial devices after --pn: the kinds offered, and the terminals that
# are not serial ports (virtual consoles, the pty multiplexers, the console).
devroot=$tmp/devroot
mkdir -p "$devroot/dev/pts" "$devroot/dev/serial/by-id"
for d in ttyUSB0 ttyUSB7 ttyACM0 ttyS0 ttyS1 ttyAMA0 tty tty0 tty1 tty63 ttyprintk console ptmx \
    pts/ptmx pts/0 serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0; do
    touch "$devroot/dev/$d"
done
serial_devices='/dev/ttyUSB0 /dev/ttyUSB7 /dev/ttyACM0 /dev/ttyS0 /dev/ttyS1 /dev/ttyAMA0'
serial_devices+=' /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0'

# Prints the completions, sorted, one per line (a word offered twice appears twice), for the words
# before the cursor ($1, split on blanks) and the word being completed ($2), with the serial
# devices of the /dev under $3 (default: $devroot). Runs in $tmp/files.
complete_line() {
    local before=$1 cur=$2 root=${3-$devroot}
    (cd "$tmp/files" && bash --norc --noprofile -c '
        script=$1 before=$2 cur=$3 root=$4
        source "$script" || exit 3
        _mirx_isp_console_dev_root=$root
        # The function bash would call, as registered by the script.
        registration=$(complete -p Mirx_ISP_Console) || exit 4
        [[ $registration =~ -F\ ([^ ]+) ]] || exit 5
        func=${BASH_REMATCH[1]}
        read -r -a words <<<"$before"
        COMP_WORDS=(Mirx_ISP_Console "${words[@]}" "$cur")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="${COMP_WORDS[*]}"
        COMP_POINT=${#COMP_LINE}
        COMPREPLY=()
        "$func" Mirx_ISP_Console "$cur" "${COMP_WORDS[COMP_CWORD - 1]}"
        ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | sort
        exit 0' completion-case "$script" "$before" "$cur" "$root")
}

check() {
    local name=$1 before=$2 cur=$3 expected=$4 got
    got=$(complete_line "$before" "$cur")
    local status=$?
    expected=$(tr -s ' \n' '\n' <<<"$expected" | sort -u | sed '/^$/d')
    if [[ $status -ne 0 || $got != "$expected" ]]; then
        echo "FAIL $name: Mirx_ISP_Console $before '$cur'"
        echo "  expected: ${expected//$'\n'/ }"
        echo "  got:      ${got//$'\n'/ } (status $status)"
        failures=$((failures + 1))
    fi
}

mains='-c -d -e -i -o -p -r -u'
c_subs='--br --db --fast --lines --no-stub --pn --pr --report --sb --to'

# name | words before the cursor | word being completed | expected completions
cases=(
    "first word|||$mains"
    "main options by prefix||-|$mains"
    "sub-options of -c|-c|--|$c_subs"
    "one sub-option of -c by prefix|-c|--l|--lines"
    "a report file after --report|-c --report|op|options.bin"
    "after --fast, which takes no value|-c --fast|--l|--lines"
    "after --no-stub, which takes no value|-c --no-stub|--l|--lines"
    "--no-stub by prefix|-c --fast|--n|--no-stub"
    "after a complete pair of -c|-c --pn /dev/ttyUSB0|--b|--br"
    "wirings after --lines|-c --lines||dtr-rts dtr-rts-inv rts-dtr rts-dtr-inv"
    "wirings by prefix|-c --lines|rts|rts-dtr rts-dtr-inv"
    "speeds after --br|-c --br|1152|115200"
    "a value word of -c whatever it looks like|-c --pn -d|--t|--to"
    "sub-options of -e|-e|--|--all --sec"
    "after -e --all the list is closed|-e --all|--|"
    "after -e --all main options|-e --all|-|$mains"
    "a page count of --sec|-e --sec||"
    "a page code of --sec|-e --sec 2 7||"
    "after the last page code|-e --sec 2 7 8|-|$mains"
    "an empty page list|-e --sec 0|--|"
    "sub-options of -d|-d|--|--a --erase --fn --o --v"
    "after --erase, which takes no value|-d --erase|--f|--fn"
    "after --v, which takes no value|-d --v|--f|--fn"
    "an address of -d|-d --a||"
    "sub-options of -u|-u --fn up.bin|--|--fn"
    "sub-options of -r|-r|--|--a"
    "sub-options of -p|-p --erp|--d|--drp --dwp"
    "sub-options of -o|-o|--|--get --set"
    "the word after --get|-o --get||--fn"
    "the file after --set --fn|-o --set --fn|options|options.bin"
    "after -o --get --fn file|-o --get --fn o.bin|--s|--set"
    "image files after -d --fn|-d --a 8000000 --fn|fw|fw.bin fw.hex fw.elf fw.S19 fw.srec fwlink"
    "every file after -u --fn|-u --fn|fw|fw.bin fw.hex fw.elf fw.S19 fw.srec fwlink fw.txt"
    "directories after --fn|-u --fn|im|images"
    "files after -u --fn in a directory|-c --pn /dev/ttyUSB0 -i MirxF041FPN1 -u --fn|images/|images/app.hex"
    "models by prefix|-c --pn /dev/ttyUSB0 -i|MirxQ7K2VB|MirxQ7K2VBN4"
    "a model name that is not there|-i|MirxZ|"
    "after -i the list is closed|-i MirxF041FPN1|--|"
    "after -i main options|-i MirxF041FPN1|-|$mains"
    "-i takes the next word whatever it is|-i -e|--|"
    "a full session|-c --pn /dev/ttyUSB0 --br 115200 -i MirxQ7K2VBN4 -e --all -d --a 8000000 --fn fw.bin --v|-|$mains --a --erase --fn --o --v"
)

# --pn offers the serial devices, each once, and no other terminal; a word that no device starts
# with and that is not under /dev/ completes as a file name (mirx-sim's --link).
# name | words before the cursor | word being completed | expected completions
pn_cases=(
    "serial devices after --pn|-c --pn||$serial_devices"
    "serial devices after --pn /dev/|-c --pn|/dev/|$serial_devices"
    "no virtual consoles after --pn /dev/tty|-c --pn|/dev/tty|/dev/ttyUSB0 /dev/ttyUSB7 /dev/ttyACM0 /dev/ttyS0 /dev/ttyS1 /dev/ttyAMA0"
    "one kind of device by prefix|-c --pn|/dev/ttyS|/dev/ttyS0 /dev/ttyS1"
    "a whole device name|-c --pn|/dev/ttyUSB7|/dev/ttyUSB7"
    "stable names of USB adapters|-c --pn|/dev/serial/|/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
    "no pty multiplexer after --pn /dev/p|-c --pn|/dev/p|"
    "no virtual console after --pn /dev/tty6|-c --pn|/dev/tty6|"
    "files by prefix after --pn|-c --pn|op|options.bin"
    "directories after --pn|-c --pn|im|images"
    "serial devices after a complete -c pair|-c --br 115200 --pn|/dev/ttyA|/dev/ttyACM0 /dev/ttyAMA0"
)

for case in "${cases[@]}" "${pn_cases[@]}"; do
    IFS='|' read -r name before cur expected <<<"$case"
    check "$name" "$before" "$cur" "$expected"
done

# On this machine's own /dev, whatever devices it has: every word offered after --pn /dev/ is one
# of the serial kinds, none is a virtual console or a pty multiplexer, none is offered twice.
offered=$(complete_line "-c --pn" "/dev/" "") ||
    { echo "FAIL: the completion of --pn /dev/ ended with status $?"; failures=$((failures + 1)); }
serial_kind='^/dev/(ttyUSB|ttyACM|ttyS|ttyAMA)[^/]*$|^/dev/serial/by-id/[^/]+$'
while IFS= read -r word; do
    [[ -z $word || $word =~ $serial_kind ]] ||
        { echo "FAIL: --pn /dev/ offers $word, not a serial device"; failures=$((failures + 1)); }
done <<<"$offered"
duplicates=$(uniq -d <<<"$offered")
[[ -z $duplicates ]] ||
    { echo "FAIL: --pn /dev/ offers more than once: $duplicates"; failures=$((failures + 1)); }

# -i offers exactly the models of the catalogue.
models=$(grep -o '^| `Mirx[A-Za-z0-9]*`' "$devices_md" | tr -d '|` ' | sort -u)
count=$(wc -l <<<"$models")
if [[ $count -lt 300 ]]; then
    echo "FAIL: only $count model names found in $devices_md"
    failures=$((failures + 1))
fi
check "every model after -i" "-i" "" "$models"

# Every sub-option that the usage text lists under a main option is offered there.
usage=$("$console" -?) || {
    echo "FAIL: $console -? ended with status $?"
    failures=$((failures + 1))
}
main=
declare -A listed=()
while IFS= read -r line; do
    if [[ $line =~ ^\ \ (-[A-Za-z?]+) ]]; then
        main=${BASH_REMATCH[1]}
    elif [[ -n $main && $line =~ ^\ \ \ \ \ (--[A-Za-z][A-Za-z-]*) ]]; then
        listed[$main]+=" ${BASH_REMATCH[1]}"
    fi
done <<<"$usage"
if ((${#listed[@]} < 7)); then
    echo "FAIL: sub-options of only ${#listed[@]} main options found in the usage text"
    failures=$((failures + 1))
fi
for main in "${!listed[@]}"; do
    offered=$(complete_line "$main" "--")
    for sub in ${listed[$main]}; do
        if ! grep -qxF -- "$sub" <<<"$offered"; then
            echo "FAIL: $sub of the usage text is not offered after $main"
            failures=$((failures + 1))
        fi
    done
done

if ((failures)); then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "all completion cases passed"
