#!/usr/bin/env bash
# Makes the demo firmware for a 64 KB Mirx chip (flash 0x08000000..0x0800FFFF), as two files:
#
#   demo-firmware.hex  Intel HEX: a type-04 record (linear base 0x0800) before each of two data
#                      regions, 16-byte data records, a type-05 start address and the 01 end record
#   demo-firmware.bin  the flat image that HEX file stands for, from its lowest to its highest data
#                      address with the hole between the regions read as 0xFF (64 KB, byte 0 =
#                      0x08000000), made from the HEX by srec_cat
#
# The regions (7 KB of data):
#   0x08000000..0x08000BFF  3 KB: a vector-table-like header (initial stack pointer 0x20002000,
#                           reset vector 0x08000101, both little-endian), then pseudo-random bytes
#   0x0800F000..0x0800FFFF  4 KB, the last four pages of flash: the text
#                           "Mirx demo firmware, last 4 KB of flash" and pseudo-random bytes
# The pseudo-random bytes come from a 32-bit linear congruential generator with a fixed seed, so
# every run writes the same bytes.
#
# Usage: examples/make-demo-firmware.sh [OUTPUT_DIR]   (default: the directory of this script)
# Needs bash, coreutils and srec_cat (Debian package srecord).
set -euo pipefail

out_dir=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)}
hex_file=$out_dir/demo-firmware.hex
bin_file=$out_dir/demo-firmware.bin

flash_base=0x08000000
start_address=0x08000101
record_size=16

seed=0x4D495258 # "MIRX"
lcg_state=$seed

# Appends n pseudo-random bytes to the array named by $1 (the top byte of each LCG step).
append_random() {
    local -n random_bytes=$1
    local n=$2 i
    for ((i = 0; i < n; i++)); do
        lcg_state=$(((lcg_state * 1664525 + 1013904223) & 0xFFFFFFFF))
        random_bytes+=($(((lcg_state >> 24) & 0xFF)))
    done
}

# Appends a 32-bit value little-endian.
append_word() {
    local -n word_bytes=$1
    local value=$(($2))
    word_bytes+=($((value & 0xFF)) $(((value >> 8) & 0xFF)) $(((value >> 16) & 0xFF))
        $(((value >> 24) & 0xFF)))
}

append_text() {
    local -n text_bytes=$1
    local text=$2 i code
    for ((i = 0; i < ${#text}; i++)); do
        printf -v code '%d' "'${text:i:1}"
        text_bytes+=("$code")
    done
}

# One Intel HEX record: type, 16-bit offset, data bytes.
record() {
    local type=$1 offset=$2
    shift 2
    local count=$# sum=0 data b
    for b in "$@"; do
        sum=$((sum + b))
    done
    sum=$((sum + count + (offset >> 8) + (offset & 0xFF) + type))
    printf -v data '%02X' "$@"
    [[ $# -gt 0 ]] || data=
    printf ':%02X%04X%02X%s%02X\n' "$count" "$offset" "$type" "$data" $(((-sum) & 0xFF))
}

# A region: the type-04 record of its upper address half, then its bytes in data records.
region() {
    local address=$(($1))
    local -n data=$2
    local i n
    record 4 0 $(((address >> 24) & 0xFF)) $(((address >> 16) & 0xFF))
    for ((i = 0; i < ${#data[@]}; i += record_size)); do
        n=$((${#data[@]} - i < record_size ? ${#data[@]} - i : record_size))
        record 0 $(((address + i) & 0xFFFF)) "${data[@]:i:n}"
    done
}

low=()
append_word low 0x20002000
append_word low $start_address
append_random low $((3 * 1024 - ${#low[@]}))

high=()
append_text high "Mirx demo firmware, last 4 KB of flash"
append_random high $((4 * 1024 - ${#high[@]}))

{
    region $flash_base low
    region 0x0800F000 high
    record 5 0 $(((start_address >> 24) & 0xFF)) $(((start_address >> 16) & 0xFF)) \
        $(((start_address >> 8) & 0xFF)) $((start_address & 0xFF))
    record 1 0
} >"$hex_file"

# The flat image: holes filled with 0xFF between the lowest and the highest address, moved down to
# offset 0.
srec_cat '(' "$hex_file" -Intel -fill 0xFF -over "$hex_file" -Intel ')' \
    -offset -$((flash_base)) -o "$bin_file" -Binary

echo "wrote $hex_file ($(wc -l <"$hex_file") records) and $bin_file ($(stat -c %s "$bin_file") bytes)"
