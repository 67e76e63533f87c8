#include "uart.h"

#include <avr/interrupt.h>
#include <avr/sleep.h>

// 256 entries, so that the 8-bit indices wrap by themselves: room for a
// burst of a hundred read packets while each takes its 0.56 ms on the bus.
#ifdef CORVALEN_FW_SMALL_RING
#define RX_MASK 15
#else
#define RX_MASK 255
#endif

#define RX_FAULTS (_BV(FE0) | _BV(DOR0) | _BV(UPE0))

static const uint8_t kSetupPacket[] = {0x0A, 0x08, 0x03};

static volatile uint8_t rx_buf[RX_MASK + 1];
static volatile uint8_t rx_head;
static volatile uint8_t rx_tail;
// While set, bytes are only matched against the set-up packet.
static volatile bool rx_lost;
static volatile uint8_t rx_setup_matched;
// Set with rx_lost; uart_get reports it once.
static volatile bool rx_broken;
static volatile uint16_t ms_ticks;

static void count(volatile uint8_t* counter) {
  if (*counter != 0xFF) ++*counter;
}

static void lose_stream(void) {
  rx_lost = true;
  rx_broken = true;
  rx_setup_matched = 0;
  rx_tail = rx_head;
}

ISR(USART_RX_vect) {
  // The flags belong to the byte in UDR0: read them first.
  const uint8_t status = UCSR0A;
  const uint8_t b = UDR0;
  if (status & RX_FAULTS) {
    count(&rx_errors);
    lose_stream();
    return;
  }
  if (rx_lost) {
    if (b == kSetupPacket[rx_setup_matched]) {
      if (++rx_setup_matched == sizeof kSetupPacket) rx_lost = false;
    } else {
      rx_setup_matched = b == kSetupPacket[0] ? 1 : 0;
    }
    return;
  }
  const uint8_t next = (rx_head + 1) & RX_MASK;
  if (next == rx_tail) {
    count(&rx_overflows);
    lose_stream();
    return;
  }
  rx_buf[rx_head] = b;
  rx_head = next;
}

ISR(TIMER2_COMPA_vect) { ++ms_ticks; }

void uart_set_rate(enum uart_rate rate) {
#if defined(CORVALEN_FW_WRONG_BAUD)
  (void)rate;
  // Single speed with UBRR 8: 111111 baud.
  UCSR0A = 0;
  UBRR0 = 8;
#else
  // Double speed throughout. UBRR 16: 117647 baud, 2.1 % above 115200, the
  // nearest a 16 MHz clock gets and what an Uno's own USB chip makes; 3, 1
  // and 0: 500 k, 1 M and 2 M exactly.
  static const uint8_t kUbrr[] = {16, 3, 1, 0};
  UCSR0A = _BV(U2X0);
  UBRR0 = kUbrr[rate & 3];
#endif
}

void uart_init(void) {
  rx_overflows = 0;
  rx_errors = 0;
  uart_set_rate(kRate115200);
#if defined(CORVALEN_FW_WRONG_FRAME)
  UCSR0C = _BV(USBS0) | _BV(UCSZ01);  // 7 data bits
#else
  UCSR0C = _BV(USBS0) | _BV(UCSZ01) | _BV(UCSZ00);
#endif
  UCSR0B = _BV(RXCIE0) | _BV(RXEN0) | _BV(TXEN0);
  // 16 MHz / 128 / 125: a millisecond.
  TCCR2A = _BV(WGM21);
  TCCR2B = _BV(CS22) | _BV(CS20);
  OCR2A = 124;
  TIMSK2 = _BV(OCIE2A);
  set_sleep_mode(SLEEP_MODE_IDLE);
}

uint16_t uart_ms(void) {
  uint16_t t;
  cli();
  t = ms_ticks;
  sei();
  return t;
}

static bool get(uint8_t* b, bool timed, uint16_t ms) {
  const uint16_t start = uart_ms();
  for (;;) {
    cli();
    if (rx_broken) {
      rx_broken = false;
      sei();
      return false;
    }
    if (rx_head != rx_tail) {
      *b = rx_buf[rx_tail];
      rx_tail = (rx_tail + 1) & RX_MASK;
      sei();
      return true;
    }
    if (timed && (uint16_t)(ms_ticks - start) >= ms) {
      sei();
      return false;
    }
    // sei takes effect after the next instruction, so a byte (or a tick)
    // arriving now still wakes the sleep below.
    sleep_enable();
    sei();
    sleep_cpu();
    sleep_disable();
  }
}

bool uart_get(uint8_t* b) { return get(b, false, 0); }

bool uart_get_within(uint8_t* b, uint16_t ms) { return get(b, true, ms); }

void uart_put(uint8_t b) {
  while (!(UCSR0A & _BV(UDRE0))) {}
  // TXC is cleared by writing a one (the error flags are written 0), so
  // that uart_flush sees this byte's end.
  UCSR0A = (UCSR0A & (_BV(U2X0) | _BV(MPCM0))) | _BV(TXC0);
  UDR0 = b;
}

void uart_flush(void) {
  while (!(UCSR0A & _BV(UDRE0))) {}
  while (!(UCSR0A & _BV(TXC0))) {}
}
