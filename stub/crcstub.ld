/* The flash checksum helper, linked at 0: the code is position independent and the host adds
   the base it chose to the two vector words. Only the code and its literals are output; the
   parameter block, the results, the stack and the table lie beyond it (crcstub.S). */
ENTRY(_start)
SECTIONS
{
    . = 0;
    .text : { KEEP(*(.text.crcstub)) }
    /DISCARD/ : { *(.ARM.attributes) *(.comment) *(.note*) *(.data) *(.bss) }
}
ASSERT(crcstub_code_end <= crcstub_params,
       "crcstub: the code runs into the parameter block (move PARAMS up or take fewer ranges)")
