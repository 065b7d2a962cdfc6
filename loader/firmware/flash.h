/* The two LRS1806 banks: geometry of the erased area and the chip commands. */
#ifndef MORVEX_LOADER_FLASH_H
#define MORVEX_LOADER_FLASH_H

#include <stdint.h>

struct FlashBank {
  uint32_t base;
  uint32_t small_sectors; /* 8 KiB sectors at the bottom of the bank */
  uint32_t sectors;       /* sectors erased for an image, from the base */
  uint32_t image_offset;  /* where the image goes, from the base */
  uint8_t number;
};

/* Bytes from the base that erasing the bank's sectors covers. */
uint32_t flash_erased_size(const struct FlashBank *bank);
uint32_t flash_identify(const struct FlashBank *bank);

/* Both return 0 when the error is one that must stop the loader. */
int flash_erase_sector(uint32_t addr, uint32_t options);
int flash_program(uint32_t addr, uint16_t word, uint32_t options);

/* XOR of the little-endian words over bytes [addr, addr + size), size a
   multiple of 4. */
uint32_t flash_checksum(uint32_t addr, uint32_t size);
uint32_t flash_read_word(uint32_t addr);

#endif
