// UART0 at 115200 baud, 8 data bits, no parity, 2 stop bits, or at the
// faster rates a framed host asks for. Received bytes are taken by
// interrupt into a ring buffer, so the host's next packets wait there while
// a 1-Wire operation runs.
//
// A byte the ring has no room for, or one the UART flags (frame error, data
// overrun, parity error), breaks the stream: the ring is emptied and every
// byte is dropped until the set-up packet 0A 08 03 has arrived whole, so the
// host sees missing replies instead of packets run out of step. Both kinds
// are counted in general-purpose I/O registers, at fixed addresses that a
// simulator or a debugger can read (saturating at 255).
//
// Timer 2 ticks every millisecond, for the waits of the framed mode.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include <avr/io.h>

#define rx_overflows GPIOR1  // bytes dropped for a full ring
#define rx_errors GPIOR2     // bytes received with FE0, DOR0 or UPE0 set

// The rates the framed mode offers, exact on a 16 MHz clock but the first.
enum uart_rate { kRate115200 = 0, kRate500k = 1, kRate1M = 2, kRate2M = 3 };

void uart_init(void);
// Waits (CPU idle) for the next byte of the stream. False when the stream
// broke since the last call: the packet under way must be abandoned.
bool uart_get(uint8_t* b);
// The same, giving up after `ms` milliseconds without a byte (false).
bool uart_get_within(uint8_t* b, uint16_t ms);
void uart_put(uint8_t b);
// Returns once the last byte put has left the transmitter.
void uart_flush(void);
void uart_set_rate(enum uart_rate rate);
// Milliseconds since start, wrapping.
uint16_t uart_ms(void);
