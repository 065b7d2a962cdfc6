/* The boot program places the image at 0 and starts it there. Everything the
   loader uses, stack included, stays inside the first 64 KiB of RAM. */
ENTRY(_start)

MEMORY
{
  RAM (rwx) : ORIGIN = 0, LENGTH = 64K
}

SECTIONS
{
  .text 0 :
  {
    KEEP(*(.start))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > RAM

  .data :
  {
    *(.data .data.*)
  } > RAM

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  .stack (NOLOAD) :
  {
    . = ALIGN(8);
    . += 0x400;
    __stack_top = .;
  } > RAM

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) }
}

ASSERT(SIZEOF(.data) == 0, "the loader must not have initialised writable data")
ASSERT(ABSOLUTE(_start) == 0, "the loader must start at address 0")
ASSERT(ABSOLUTE(run_params) == 4, "the run parameter block belongs at offset 4")
