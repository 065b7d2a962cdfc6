/* Polled access to the board's UART at 115200 baud, 8N1. */
#ifndef MORVEX_LOADER_UART_H
#define MORVEX_LOADER_UART_H

#include <stdint.h>

void uart_init(void);
void uart_put(uint8_t byte);
uint8_t uart_get(void);
/* Looks for a received byte at most `polls` status reads; returns 1 with the
   byte in *byte, 0 when none came. */
int uart_get_within(uint8_t *byte, uint32_t polls);
/* Waits for received data, then takes every byte the receive FIFO holds (at
   most max); returns the count, never 0. */
uint32_t uart_take(uint8_t *buf, uint32_t max);

#endif
