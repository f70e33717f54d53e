@ The flash checksum helper: runs on the chip's core (ARMv6-M, so on every Cortex-M), started by
@ the bootloader's GO, and leaves the zlib CRC-32 of each range it was given in SRAM, then resets
@ the chip through AIRCR so that the bootloader comes back.
@
@ It touches core registers, reads flash, writes only its own 2 KB of SRAM (the results and the
@ CRC table) and, at the end, AIRCR. No vendor peripheral register. The code is position
@ independent: the host places the 2 KB anywhere in SRAM (the top 2 KB of the model's SRAM) and
@ adds the base to the two vector words, which hold offsets from it.
@
@ Layout, offsets from the base (little-endian 32-bit words):
@   0x000  vector: initial SP, entry | 1
@   code and literals
@   PARAMS   nonce, range count N, then N pairs (address, length)
@   RESULTS  magic, nonce, CRC-32 of the parameter block (8 + 8N bytes), status, N CRC-32s,
@            seal (the CRC-32 of the words from the nonce to the last range CRC)
@   stack (grows down from STACK_TOP; the code itself pushes nothing)
@   TABLE    the 256-word CRC table, built at start
@   FOOTPRINT the end of it all
@ The magic is cleared first and written last, after a DSB, so a result without it is not one.
@ Status 0: the CRCs are there; 1: N is above MAX_RANGES (no range was read).

    .syntax unified
    .cpu cortex-m0
    .thumb

    .equ MAX_RANGES,   52
    .equ PARAMS,       0x140
    .equ RESULTS,      PARAMS + 8 + 8 * MAX_RANGES
    .equ RESULT_BYTES, 20 + 4 * MAX_RANGES
    .equ STACK_TOP,    0x400
    .equ TABLE,        0x400
    .equ FOOTPRINT,    0x800
    .equ MAGIC,        0x4D435243
    .equ POLY,         0xEDB88320

    .global crcstub_max_ranges, crcstub_params, crcstub_results, crcstub_stack_top
    .global crcstub_table, crcstub_footprint, crcstub_magic
    .equ crcstub_max_ranges, MAX_RANGES
    .equ crcstub_params,     PARAMS
    .equ crcstub_results,    RESULTS
    .equ crcstub_stack_top,  STACK_TOP
    .equ crcstub_table,      TABLE
    .equ crcstub_footprint,  FOOTPRINT
    .equ crcstub_magic,      MAGIC

    .section .text.crcstub, "ax"
    .global _start
_start:
    .word STACK_TOP
    .word entry - _start + 1

    .thumb_func
entry:
    mov r7, pc                  @ the address of this instruction + 4
    subs r7, #(entry - _start + 4) @ r7: the base
    ldr r6, =RESULTS
    add r6, r7                  @ r6: results
    movs r0, #0
    str r0, [r6, #0]            @ no magic until the end

    @ The table: for each n, n shifted right eight times through the reflected polynomial.
    ldr r5, =TABLE
    add r5, r7                  @ r5: table
    ldr r4, =POLY
    movs r0, #0
table_entry:
    movs r1, r0
    movs r2, #8
table_bit:
    lsrs r1, r1, #1
    bcc 1f
    eors r1, r4
1:  subs r2, #1
    bne table_bit
    lsls r3, r0, #2
    str r1, [r5, r3]
    adds r0, #1
    cmp r0, #255
    bls table_entry

    @ The parameter block's CRC, over as many ranges as are taken.
    ldr r4, =PARAMS
    add r4, r7                  @ r4: parameters
    ldr r0, [r4, #0]
    str r0, [r6, #4]            @ the nonce
    movs r0, #0
    str r0, [r6, #12]           @ status 0
    ldr r0, [r4, #4]            @ N
    cmp r0, #MAX_RANGES
    bls 2f
    movs r0, #1
    str r0, [r6, #12]           @ status 1: too many ranges, none read
    movs r0, #0
2:  mov r8, r0                  @ r8: ranges to read
    lsls r2, r0, #3
    adds r2, #8
    movs r1, r4
    movs r0, #0
    mvns r0, r0
    bl crc_update
    mvns r0, r0
    str r0, [r6, #8]

    @ One CRC per range.
    movs r0, #0
    mov r9, r0                  @ r9: range index
range_next:
    cmp r9, r8
    beq ranges_done
    mov r0, r9
    lsls r0, r0, #3
    ldr r4, =PARAMS
    adds r0, r4
    add r0, r7
    ldr r1, [r0, #8]            @ address
    ldr r2, [r0, #12]           @ length
    movs r0, #0
    mvns r0, r0
    bl crc_update
    mvns r0, r0
    mov r1, r9
    lsls r1, r1, #2
    adds r1, r6
    str r0, [r1, #16]
    movs r0, #1
    add r9, r0
    b range_next
ranges_done:

    @ The seal, over the nonce .. the last range CRC: 12 + 4N bytes from results + 4.
    mov r2, r8
    lsls r2, r2, #2
    adds r2, #12
    adds r1, r6, #4
    movs r0, #0
    mvns r0, r0
    bl crc_update
    mvns r0, r0
    mov r1, r8
    lsls r1, r1, #2
    adds r1, r6
    str r0, [r1, #16]
    dsb
    ldr r0, =MAGIC
    str r0, [r6, #0]

    @ The system reset: the bootloader starts again and finds the results in SRAM.
    cpsid i
    dsb
    ldr r0, =0xE000ED0C
    ldr r1, =0x05FA0004
    str r1, [r0]
3:  b 3b

@ r0 = the running CRC (inverted form) updated with r2 bytes from r1, through the table at r5:
@ single bytes while r1 is not word aligned or fewer than 4 bytes are left, words otherwise.
@ Uses r1..r4.
    .thumb_func
crc_update:
4:  cmp r2, #0
    beq 9f
    lsls r3, r1, #30
    bne 5f                      @ not aligned: one byte
    cmp r2, #4
    bhs 6f
5:  ldrb r3, [r1]
    adds r1, #1
    subs r2, #1
    eors r3, r0
    lsls r3, r3, #24
    lsrs r3, r3, #22
    ldr r3, [r5, r3]
    lsrs r0, r0, #8
    eors r0, r3
    b 4b
6:  lsrs r4, r2, #2             @ r4: words
    lsls r2, r2, #30
    lsrs r2, r2, #30            @ r2: the bytes after them
7:  ldr r3, [r1]
    adds r1, #4
    eors r0, r3
    .rept 4
    lsls r3, r0, #24
    lsrs r3, r3, #22
    ldr r3, [r5, r3]
    lsrs r0, r0, #8
    eors r0, r3
    .endr
    subs r4, #1
    bne 7b
    b 4b
9:  bx lr

    .ltorg
    .global crcstub_code_end
crcstub_code_end:
    .if RESULTS + RESULT_BYTES + 32 > STACK_TOP
    .error "the results leave less than 32 bytes of stack"
    .endif
