#!/usr/bin/env bash
# Makes the demo firmware for a 64 KB Mirx chip (flash 0x08000000..0x0800FFFF in 64 pages of 1 KB,
# as the MirxF081FPN1 of examples/demo.sh), as three files:
#
#   demo-firmware.hex  Intel HEX: a type-04 record (linear base 0x0800) before each of two data
#                      regions, 16-byte data records, a type-05 start address and the 01 end record
#   demo-firmware.bin  the flat image that HEX file stands for, from its lowest to its highest data
#                      address with the hole between the regions read as 0xFF (63 KB, byte 0 =
#                      0x08000000), made from the HEX by srec_cat
#   demo-firmware.elf  the same image as a 32-bit little-endian ARM ELF executable: one PT_LOAD
#                      segment per region at the region's address (physical = virtual address),
#                      entry point 0x08000101, no symbols; assembled from .byte directives and
#                      linked with a linker script that places the two sections, then checked
#                      against the .bin (objcopy -O binary, gaps 0xFF) and the .hex (objcopy
#                      -O ihex, srec_cmp)
#
# The regions (7 KB of data):
#   0x08000000..0x08000BFF  3 KB: a vector-table-like header (initial stack pointer 0x20002000,
#                           reset vector 0x08000101, both little-endian), then pseudo-random bytes
#   0x0800EC00..0x0800FBFF  4 KB, the four pages below the last page: the text
#                           "Mirx demo firmware, 4 KB below the last page of flash" and
#                           pseudo-random bytes
# The last page (0x0800FC00..0x0800FFFF) is left out: the demo keeps calibration data there, which
# `-d --erase` must not touch. The pseudo-random bytes come from a 32-bit linear congruential
# generator with a fixed seed, and the assembler and linker put no time stamp or path into the ELF
# file, so every run writes the same bytes.
#
# Usage: examples/make-demo-firmware.sh [OUTPUT_DIR]   (default: the directory of this script)
# Needs bash, coreutils, srec_cat and srec_cmp (Debian package srecord), arm-none-eabi-as, -ld and
# -objcopy (Debian package binutils-arm-none-eabi). The generated files are committed, so the demo
# itself needs none of these tools.
set -euo pipefail

out_dir=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)}
hex_file=$out_dir/demo-firmware.hex
bin_file=$out_dir/demo-firmware.bin
elf_file=$out_dir/demo-firmware.elf

flash_base=0x08000000
high_base=0x0800EC00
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

# A region as assembler source: its section (allocated, read-only), then its bytes in .byte lines
# of 16.
asm_region() {
    local section=$1
    local -n asm_bytes=$2
    local i line
    printf '    .section %s, "a", %%progbits\n' "$section"
    for ((i = 0; i < ${#asm_bytes[@]}; i += record_size)); do
        line="${asm_bytes[*]:i:record_size}"
        printf '    .byte %s\n' "${line// /, }"
    done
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
append_text high "Mirx demo firmware, 4 KB below the last page of flash"
append_random high $((4 * 1024 - ${#high[@]}))

{
    region $flash_base low
    region $high_base high
    record 5 0 $(((start_address >> 24) & 0xFF)) $(((start_address >> 16) & 0xFF)) \
        $(((start_address >> 8) & 0xFF)) $((start_address & 0xFF))
    record 1 0
} >"$hex_file"

# The flat image: holes filled with 0xFF between the lowest and the highest address, moved down to
# offset 0.
srec_cat '(' "$hex_file" -Intel -fill 0xFF -over "$hex_file" -Intel ')' \
    -offset -$((flash_base)) -o "$bin_file" -Binary

# The ELF file, built in a temporary directory: each region in its own section, the linker script
# puts each section at its address in its own PT_LOAD segment (the ELF and program headers are
# in no segment, so nothing else is loaded).
work=$(mktemp -d "${TMPDIR:-/tmp}/mirx-demo-firmware.XXXXXX")
trap 'rm -rf "$work"' EXIT
{
    echo "@ The demo firmware's two regions (made by examples/make-demo-firmware.sh)."
    asm_region .low low
    asm_region .high high
} >"$work/demo-firmware.s"
cat >"$work/demo-firmware.ld" <<EOF
/* The demo firmware: each region in its own loadable segment at its flash address. */
ENTRY(reset)
reset = $start_address;
PHDRS
{
    low PT_LOAD;
    high PT_LOAD;
}
SECTIONS
{
    .low $flash_base : { KEEP(*(.low)) } :low
    .high $high_base : { KEEP(*(.high)) } :high
}
EOF
(
    cd "$work"
    arm-none-eabi-as -o demo-firmware.o demo-firmware.s
    arm-none-eabi-ld --strip-all -T demo-firmware.ld -o demo-firmware.elf demo-firmware.o
)
install -m 644 "$work/demo-firmware.elf" "$elf_file"

# The ELF file must stand for the same image as the other two.
arm-none-eabi-objcopy -O binary --gap-fill 0xFF "$elf_file" "$work/from-elf.bin"
cmp -s "$work/from-elf.bin" "$bin_file" || {
    echo "$elf_file differs from $bin_file (arm-none-eabi-objcopy -O binary)" >&2
    exit 1
}
arm-none-eabi-objcopy -O ihex "$elf_file" "$work/from-elf.hex"
srec_cmp "$work/from-elf.hex" -Intel "$hex_file" -Intel >/dev/null || {
    echo "$elf_file differs from $hex_file (arm-none-eabi-objcopy -O ihex, srec_cmp)" >&2
    exit 1
}

echo "wrote $hex_file ($(wc -l <"$hex_file") records), $bin_file ($(stat -c %s "$bin_file") bytes)" \
    "and $elf_file ($(stat -c %s "$elf_file") bytes)"
