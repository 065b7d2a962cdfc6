/* Fixed facts of the target board: memory map, UART and flash command set. */
#ifndef MORVEX_LOADER_BOARD_H
#define MORVEX_LOADER_BOARD_H

#include <stdint.h>

/* Run parameter block at offsets 4..19 of the loader image; the host overwrites
   it in the first loader frame, so it must be read from memory, never folded. */
struct RunParams {
  uint32_t options;
  uint32_t main_length; /* main image file length + 4 */
  uint32_t ogm_length;  /* OGM image file length + 4 */
  uint32_t line_format;
};
extern const volatile struct RunParams run_params;

enum {
  OPT_MAIN_IMAGE = 1u << 0,
  OPT_OGM_IMAGE = 1u << 1,
  OPT_STOP_ON_FLASH_ERROR = 1u << 7,
  OPT_SKIP_UNLOCK = 1u << 8,
};

/* 16550-type UART, registers on a 16-bit bus two bytes apart. */
struct UartRegs {
  volatile uint16_t data; /* RBR / THR; DLL while LCR bit 7 is set */
  volatile uint16_t ier;  /* DLM while LCR bit 7 is set */
  volatile uint16_t iir_fcr;
  volatile uint16_t lcr;
  volatile uint16_t mcr;
  volatile uint16_t lsr;
  volatile uint16_t msr;
  volatile uint16_t scr;
};
#define UART ((struct UartRegs *)0x04001400u)

enum {
  LCR_DIVISOR_LATCH = 0x80,
  LCR_8N1 = 0x03,
  FCR_ENABLE_AND_CLEAR = 0x07,
  LSR_DATA_READY = 0x01,
  LSR_THR_EMPTY = 0x20, /* transmit FIFO empty */
  UART_FIFO_SIZE = 16,
};

/* Written once, when the loader enters its final loop. */
#define INDICATOR (*(volatile uint32_t *)0x04001800u)

enum {
  INDICATOR_MAIN_MATCHES = 0x01,
  INDICATOR_MAIN_DIFFERS = 0x02,
  INDICATOR_NO_MAIN_IMAGE = 0x03,
  INDICATOR_FLASH_ERROR = 0xEE,
};

/* LRS1806 commands (16-bit writes) and status register bits. */
enum {
  FLASH_READ_ARRAY = 0xFF,
  FLASH_READ_ID = 0x90,
  FLASH_CLEAR_STATUS = 0x50,
  FLASH_READ_STATUS = 0x70,
  FLASH_UNLOCK = 0x60,
  FLASH_ERASE = 0x20,
  FLASH_CONFIRM = 0xD0,
  FLASH_PROGRAM = 0x40,

  FLASH_SR_READY = 0x80,
  FLASH_SR_ERASE_ERROR = 0x20,
  FLASH_SR_PROGRAM_ERROR = 0x10,
  FLASH_SR_VOLTAGE_ERROR = 0x08,
  FLASH_SR_LOCKED = 0x02,
  FLASH_SR_ERRORS = FLASH_SR_ERASE_ERROR | FLASH_SR_PROGRAM_ERROR |
                    FLASH_SR_VOLTAGE_ERROR | FLASH_SR_LOCKED,
};

#define FLASH_ID 0x00B100B0u
#define SMALL_SECTOR_SIZE 0x2000u
#define LARGE_SECTOR_SIZE 0x10000u

#endif
