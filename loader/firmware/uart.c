#include "uart.h"

#include "board.h"

/* Bytes written since the transmit FIFO was last seen empty; the FIFO is only
   waited for when it could be full. */
static struct {
  uint32_t queued;
} tx;

void uart_init(void) {
  UART->lcr = LCR_DIVISOR_LATCH | LCR_8N1; /* keep the framing while the latch is open */
  UART->data = 1;                           /* divisor 1 */
  UART->ier = 0;
  UART->lcr = LCR_8N1;
  UART->ier = 0; /* polling only */
  UART->iir_fcr = FCR_ENABLE_AND_CLEAR;
  (void)UART->lsr;
  (void)UART->msr;
  (void)UART->iir_fcr;
  while (UART->lsr & LSR_DATA_READY) (void)UART->data;
  tx.queued = 0;
}

void uart_put(uint8_t byte) {
  if (tx.queued >= UART_FIFO_SIZE) {
    while (!(UART->lsr & LSR_THR_EMPTY)) {
    }
    tx.queued = 0;
  }
  UART->data = byte;
  tx.queued++;
}

uint8_t uart_get(void) {
  while (!(UART->lsr & LSR_DATA_READY)) {
  }
  return (uint8_t)UART->data;
}

int uart_get_within(uint8_t *byte, uint32_t polls) {
  for (; polls > 0; --polls) {
    if (UART->lsr & LSR_DATA_READY) {
      *byte = (uint8_t)UART->data;
      return 1;
    }
  }
  return 0;
}

uint32_t uart_take(uint8_t *buf, uint32_t max) {
  uint32_t n = 0;
  buf[n++] = uart_get();
  while (n < max && (UART->lsr & LSR_DATA_READY)) buf[n++] = (uint8_t)UART->data;
  return n;
}
