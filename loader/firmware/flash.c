/*
 * Drives the LRS1806 through 16-bit command writes at the target address, polls its status
 * register until ready, and returns it to read-array mode so plain reads give data again. Erase
 * and program report through may_go_on, where 0 tells the caller to stop.
 */
#include "flash.h"

#include "board.h"

static volatile uint16_t *half(uint32_t addr) { return (volatile uint16_t *)addr; }

static uint16_t wait_ready(uint32_t addr) {
  uint16_t status;
  *half(addr) = FLASH_READ_STATUS;
  do {
    status = *half(addr);
  } while (!(status & FLASH_SR_READY));
  return status;
}

/* Without programming voltage or with the sector locked nothing further can
   succeed; other errors are left to the checksum unless told otherwise. */
static int may_go_on(uint16_t status, uint32_t options) {
  if (status & (FLASH_SR_VOLTAGE_ERROR | FLASH_SR_LOCKED)) return 0;
  /* With OPT_STOP_ON_FLASH_ERROR clear, an erase or program error still returns 1. */
  return !((status & FLASH_SR_ERRORS) && (options & OPT_STOP_ON_FLASH_ERROR));
}

uint32_t flash_erased_size(const struct FlashBank *bank) {
  /* Example: the main bank's 8 small and 95 large sectors give 8*0x2000 + 95*0x10000 = 0x600000
     bytes. */
  return bank->small_sectors * SMALL_SECTOR_SIZE +
         (bank->sectors - bank->small_sectors) * LARGE_SECTOR_SIZE;
}

uint32_t flash_identify(const struct FlashBank *bank) {
  *half(bank->base) = FLASH_READ_ID;
  uint32_t id = *(volatile uint32_t *)bank->base; /* device << 16 | manufacturer */
  *half(bank->base) = FLASH_READ_ARRAY;
  return id;
}

int flash_erase_sector(uint32_t addr, uint32_t options) {
  *half(addr) = FLASH_CLEAR_STATUS;
  if (!(options & OPT_SKIP_UNLOCK)) {
    *half(addr) = FLASH_UNLOCK;
    *half(addr) = FLASH_CONFIRM;
    /* The unlock's status is not checked; only the erase's status decides. */
    wait_ready(addr);
  }
  *half(addr) = FLASH_ERASE;
  *half(addr) = FLASH_CONFIRM;
  uint16_t status = wait_ready(addr);
  *half(addr) = FLASH_READ_ARRAY;
  return may_go_on(status, options);
}

int flash_program(uint32_t addr, uint16_t word, uint32_t options) {
  *half(addr) = FLASH_PROGRAM;
  *half(addr) = word;
  uint16_t status = wait_ready(addr);
  if (status & FLASH_SR_ERRORS) *half(addr) = FLASH_CLEAR_STATUS;
  *half(addr) = FLASH_READ_ARRAY;
  return may_go_on(status, options);
}

uint32_t flash_checksum(uint32_t addr, uint32_t size) {
  uint32_t sum = 0;
  /* Size must be a multiple of 4, since the loop stops only when addr lands exactly on end. */
  for (uint32_t end = addr + size; addr != end; addr += 4) sum ^= flash_read_word(addr);
  return sum;
}

uint32_t flash_read_word(uint32_t addr) { return *(volatile const uint32_t *)addr; }
