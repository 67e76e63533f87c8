// UART0 at 115200 baud, 8 data bits, no parity, 2 stop bits. Received bytes
// are taken by interrupt into a ring buffer, so the host's next packets wait
// there while a 1-Wire operation runs.
#pragma once
#include <stdint.h>

void uart_init(void);
// Waits (CPU idle) until a byte has arrived.
uint8_t uart_get(void);
void uart_put(uint8_t b);
