#include "onewire.h"

#include <avr/io.h>
#include <util/atomic.h>
#include <util/delay.h>

#define OW_PIN PD2

// Slot timings in microseconds, after Maxim AN126 (standard speed). The
// mistimed set breaks the reset, slot, write-0 and read-sample limits on
// purpose, and holds interrupts off through the whole reset.
#ifdef CORVALEN_FW_MISTIMED
#define RESET_LOW_US 300
#define WRITE0_LOW_US 40
#define READ_SAMPLE_US 19
#define SLOT_US 50
#else
#define RESET_LOW_US 480
#define WRITE0_LOW_US 60
#define READ_SAMPLE_US 8  // with the 6 us low: sampled 14 us into the slot
#define SLOT_US 70
#endif
#define PRESENCE_SAMPLE_US 70
#define RESET_TAIL_US 410
#define WRITE1_LOW_US 6
#define READ_LOW_US 6

// Inlined so that each is one instruction and the slot timings hold.
#define INLINE static inline __attribute__((always_inline))
INLINE void line_low(void) { DDRD |= _BV(OW_PIN); }
INLINE void line_release(void) { DDRD &= ~_BV(OW_PIN); }
INLINE bool line_high(void) { return (PIND & _BV(OW_PIN)) != 0; }

void ow_init(void) {
  PORTD &= ~_BV(OW_PIN);
  line_release();
}

bool ow_reset(void) {
  bool presence;
#ifdef CORVALEN_FW_MISTIMED
  uint8_t sreg = SREG;
  cli();
#endif
  // Interrupts stay on through the long low: an interrupt only lengthens it,
  // and the UART would overrun if held off for 480 us.
  line_low();
  _delay_us(RESET_LOW_US);
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    line_release();
    _delay_us(PRESENCE_SAMPLE_US);
    presence = !line_high();
  }
  _delay_us(RESET_TAIL_US);
#ifdef CORVALEN_FW_MISTIMED
  SREG = sreg;
#endif
  return presence;
}

// Only the low time and the sample point are critical; the rest of a slot
// may be stretched by an interrupt.
void ow_write_bit(bool bit) {
  if (bit) {
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
      line_low();
      _delay_us(WRITE1_LOW_US);
      line_release();
    }
    _delay_us(SLOT_US - WRITE1_LOW_US);
  } else {
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
      line_low();
      _delay_us(WRITE0_LOW_US);
      line_release();
    }
    _delay_us(SLOT_US - WRITE0_LOW_US);
  }
}

bool ow_read_bit(void) {
  bool bit;
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    line_low();
    _delay_us(READ_LOW_US);
    line_release();
    _delay_us(READ_SAMPLE_US);
    bit = line_high();
  }
  _delay_us(SLOT_US - READ_LOW_US - READ_SAMPLE_US);
  return bit;
}

void ow_write_byte(uint8_t b) {
  for (uint8_t i = 0; i < 8; ++i, b >>= 1) ow_write_bit(b & 1);
}

uint8_t ow_read_byte(void) {
  uint8_t b = 0;
  for (uint8_t i = 0; i < 8; ++i)
    if (ow_read_bit()) b |= (uint8_t)(1u << i);
  return b;
}
