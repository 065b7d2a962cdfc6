/* Image header and start-up. The host sends the image as stored except for
   the run parameter block, which it fills in; the boot program starts us at 0. */
    .syntax unified
    .arm
    .section .start, "ax"
    .global _start
_start:
    b       reset                   @ 04 00 00 EA: skip the words below

    .global run_params
run_params:
    .word   0                       @ option word
    .word   0                       @ main length word
    .word   0                       @ OGM length word
    .word   0x04001400              @ line format word
    .word   0x04001500

reset:
    msr     cpsr_c, #0xD3           @ supervisor mode, IRQ and FIQ masked
    ldr     sp, =__stack_top
    @ No initialised data exists (the linker script checks it); a restart from
    @ 0 after a wrong flash identification must find .bss zero again.
    ldr     r0, =__bss_start
    ldr     r1, =__bss_end
    mov     r2, #0
1:  cmp     r0, r1
    strlo   r2, [r0], #4
    blo     1b
    bl      loader_main
    b       _start                  @ loader_main returns only to restart
    .ltorg
