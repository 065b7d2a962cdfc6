/* The loader's session: synchronisation, then per image the identification
   report, the erase report, the block frames and the checksum reply. */
#include "board.h"
#include "flash.h"
#include "uart.h"

enum {
  SYNC_REQUEST = 0xAA,
  SYNC_REPLY = 0x99,
  BANK_CODE = 0x80, /* + bank number */
  FRAME_START = 0xAA,
  FRAME_HEADER_SIZE = 4, /* start byte, length low, length high, data sum */
  WRITE_OK = 0x99,
  WRITE_BAD_FRAME = 0x66,
  WRITE_OUTSIDE_ERASED = 0x77,
  CHECKSUM_WORD_SIZE = 4,
  /* How long a lone byte's credit waits for the byte behind it: a few status
     reads, enough for a byte that is completing on the line as the first is
     taken, never the time a host needs to send one more. */
  PARTNER_WAIT_POLLS = 8,
};

static const struct FlashBank kMainBank = {
    .base = 0x01000000u, .small_sectors = 8, .sectors = 103, .image_offset = 0, .number = 0};
static const struct FlashBank kOgmBank = {
    .base = 0x01600000u, .small_sectors = 0, .sectors = 26, .image_offset = 0xE0000u, .number = 1};

/* One image on its way from the line into its bank. */
struct ImageJob {
  const struct FlashBank *bank;
  uint32_t options;
  uint32_t length_word; /* file length + 4 */
  uint32_t received;    /* total of the frame lengths so far */
  uint32_t written;     /* data bytes placed, counted from the image's start */
  uint32_t room;        /* bytes from the image's start to the end of the erased area */
  uint8_t low_byte;     /* byte at an even offset, waiting for its partner */
  uint32_t checksum;    /* read back from flash */
  int stored_matches;   /* the checksum word after the image equals checksum */
};

/* The block frame being taken in. */
struct Frame {
  uint8_t header[FRAME_HEADER_SIZE];
  uint32_t header_seen;
  uint32_t data_left;
  uint8_t sum;
  int outside; /* some data would have landed outside the erased area */
};

__attribute__((noreturn)) static void finish(uint32_t indicator) {
  INDICATOR = indicator;
  for (;;) {
  }
}

static void send_word_msb_first(uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) uart_put((uint8_t)(word >> shift));
}

static void synchronise(void) {
  for (;;) {
    uint8_t byte = uart_get();
    if (byte == SYNC_REPLY) return;
    if (byte == SYNC_REQUEST) {
      uart_put(SYNC_REPLY);
      return;
    }
  }
}

static void erase_bank(const struct FlashBank *bank, uint32_t options) {
  uint32_t addr = bank->base;
  for (uint32_t k = 1; k <= bank->sectors; ++k) {
    if (!flash_erase_sector(addr, options)) finish(INDICATOR_FLASH_ERROR);
    uart_put((uint8_t)k);
    addr += k <= bank->small_sectors ? SMALL_SECTOR_SIZE : LARGE_SECTOR_SIZE;
  }
}

static void program_word(const struct ImageJob *job, uint32_t offset, uint16_t word) {
  uint32_t addr = job->bank->base + job->bank->image_offset + offset;
  if (!flash_program(addr, word, job->options)) finish(INDICATOR_FLASH_ERROR);
}

/* Bytes pair into little-endian halfwords. A byte left alone at the end of a
   frame is programmed with an erased partner; programming only clears bits, so
   its partner can still be programmed over it. */
static void store_byte(struct ImageJob *job, struct Frame *frame, uint8_t byte) {
  uint32_t at = job->written++;
  if (at >= job->room) {
    frame->outside = 1;
  } else if (at & 1) {
    program_word(job, at - 1, (uint16_t)(job->low_byte | byte << 8));
  } else {
    job->low_byte = byte;
  }
}

static uint32_t frame_length(const struct Frame *frame) {
  return frame->header[1] | (uint32_t)frame->header[2] << 8;
}

/* Returns 1 once the frame's last data byte has been taken and written. */
static int take_frame_byte(struct ImageJob *job, struct Frame *frame, uint8_t byte) {
  if (frame->header_seen < FRAME_HEADER_SIZE) {
    frame->header[frame->header_seen++] = byte;
    if (frame->header_seen < FRAME_HEADER_SIZE) return 0;
    frame->data_left = frame_length(frame);
    return frame->data_left == 0;
  }
  frame->sum = (uint8_t)(frame->sum + byte);
  store_byte(job, frame, byte);
  return --frame->data_left == 0;
}

static void start_frame(struct Frame *frame) {
  frame->header_seen = 0;
  frame->sum = 0;
  frame->outside = 0;
}

static uint8_t finish_frame(struct ImageJob *job, const struct Frame *frame) {
  uint32_t last = job->written - 1;
  if (!(last & 1) && last < job->room) program_word(job, last, (uint16_t)(0xFF00u | job->low_byte));
  job->received += frame_length(frame);
  if (frame->outside) return WRITE_OUTSIDE_ERASED;
  if (frame->header[0] != FRAME_START || frame->sum != frame->header[3]) return WRITE_BAD_FRAME;
  return WRITE_OK;
}

/* Bytes of the current frame still to come: at least the rest of the header
   until the header has told the length. */
static uint32_t frame_bytes_owed(const struct Frame *frame) {
  if (frame->header_seen < FRAME_HEADER_SIZE) return FRAME_HEADER_SIZE - frame->header_seen;
  return frame->data_left;
}

/* Each batch of received bytes is credited before any of it is programmed, so
   bytes leave the FIFO only between flash operations. */
static void receive_frames(struct ImageJob *job) {
  struct Frame frame;
  start_frame(&frame);
  uint8_t batch[2 * UART_FIFO_SIZE];
  for (;;) {
    uint32_t count = uart_take(batch, sizeof batch);
    /* A lone byte that is not its frame's last waits briefly for the next one:
       a host that keeps its window full has it on the line already, and one
       credit then covers both. A host may also keep a single byte in flight
       and wait for its credit, so the wait is bounded: the credit never waits
       for a byte that the host sends only once it has the credit. */
    if (count == 1 && frame_bytes_owed(&frame) >= 2 && uart_get_within(&batch[1], PARTNER_WAIT_POLLS))
      count = 2;
    uart_put((uint8_t)count);
    for (uint32_t i = 0; i < count; ++i) {
      if (!take_frame_byte(job, &frame, batch[i])) continue;
      uart_put(finish_frame(job, &frame));
      if (job->received >= job->length_word) return;
      start_frame(&frame);
    }
  }
}

/* Returns 0 when the flash does not identify as the LRS1806. */
static int program_image(const struct FlashBank *bank, uint32_t length_word, uint32_t options,
                         struct ImageJob *job) {
  job->bank = bank;
  job->options = options;
  job->length_word = length_word;
  job->received = 0;
  job->written = 0;
  uint32_t id = flash_identify(bank);
  if (id != FLASH_ID) return 0;
  send_word_msb_first(id);
  uart_put((uint8_t)(BANK_CODE + bank->number));
  erase_bank(bank, job->options);
  job->room = flash_erased_size(bank) - bank->image_offset;
  receive_frames(job);

  /* The checksum covers the file rounded up to words; the checksum frame's
     word follows right after it. */
  uint32_t covered = 0;
  if (job->length_word > CHECKSUM_WORD_SIZE) covered = (job->length_word - CHECKSUM_WORD_SIZE + 3) & ~3u;
  if (covered > job->room) covered = job->room;
  uint32_t image = bank->base + bank->image_offset;
  job->checksum = flash_checksum(image, covered);
  send_word_msb_first(job->checksum);
  job->stored_matches = job->room - covered >= CHECKSUM_WORD_SIZE &&
                        flash_read_word(image + covered) == job->checksum;
  return 1;
}

void loader_main(void); /* entered from start.S; returning restarts the loader */

void loader_main(void) {
  uart_init();
  uart_put(SYNC_REQUEST);
  synchronise();

  uint32_t options = run_params.options;
  struct ImageJob job;
  if ((options & OPT_OGM_IMAGE) && !program_image(&kOgmBank, run_params.ogm_length, options, &job))
    return;
  if (!(options & OPT_MAIN_IMAGE)) finish(INDICATOR_NO_MAIN_IMAGE);
  if (!program_image(&kMainBank, run_params.main_length, options, &job)) return;
  finish(job.stored_matches ? INDICATOR_MAIN_MATCHES : INDICATOR_MAIN_DIFFERS);
}
