#include "uart.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#define RX_SIZE 64  // a power of two
#define RX_MASK (RX_SIZE - 1)

static volatile uint8_t rx_buf[RX_SIZE];
static volatile uint8_t rx_head;
static volatile uint8_t rx_tail;

ISR(USART_RX_vect) {
  uint8_t b = UDR0;
  uint8_t next = (rx_head + 1) & RX_MASK;
  if (next != rx_tail) {
    rx_buf[rx_head] = b;
    rx_head = next;
  }
}

void uart_init(void) {
  // Double speed with UBRR 16: 117647 baud, 2.1 % from 115200, as Arduino does.
  UCSR0A = _BV(U2X0);
  UBRR0 = 16;
  UCSR0C = _BV(USBS0) | _BV(UCSZ01) | _BV(UCSZ00);
  UCSR0B = _BV(RXCIE0) | _BV(RXEN0) | _BV(TXEN0);
  set_sleep_mode(SLEEP_MODE_IDLE);
}

uint8_t uart_get(void) {
  for (;;) {
    cli();
    if (rx_head != rx_tail) {
      uint8_t b = rx_buf[rx_tail];
      rx_tail = (rx_tail + 1) & RX_MASK;
      sei();
      return b;
    }
    // sei takes effect after the next instruction, so a byte arriving now
    // still wakes the sleep below.
    sleep_enable();
    sei();
    sleep_cpu();
    sleep_disable();
  }
}

void uart_put(uint8_t b) {
  while (!(UCSR0A & _BV(UDRE0))) {}
  UDR0 = b;
}
