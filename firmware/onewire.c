#include "onewire.h"

#include <avr/io.h>
#include <util/atomic.h>
#include <util/delay.h>
#include <util/delay_basic.h>

#define OW_PIN PD2
#define VPP_PIN PD3

// The programming pulse: tDP, the line high before it, and tDV, before the
// slot after it, are 5 us at least; the pulse itself is timed by a loop of
// 4 cycles, 4 a microsecond at 16 MHz. The long-pulse build stretches it
// past the 5 ms an EPROM is rated for.
#define PULSE_LEAD_US 10
#define PULSE_TAIL_US 10
#define PULSE_LOOPS_PER_US 4
#if defined(CORVALEN_FW_LONG_PULSE)
#define PULSE_STRETCH 12
#else
#define PULSE_STRETCH 1
#endif

// Standard-speed timings in microseconds. Each keeps its DS2430A limit with
// room for a clock 1 % off (an Uno's resonator is within 0.5 %); the rig
// judges them at that error and with the line's rise through the pull-up:
//   reset low        500  >= 480: 495 at a fast clock
//   presence sample   70  after the release, inside 60..75, where every
//                         presence pulse is low: 69.3..70.7
//   reset high       500  (70 + 430) >= 480 before the next slot: 495
//   write-1 low        6  1..15: 6.06 at most
//   write-0 low       65  60..120: 64.35..65.65
//   read low           6  >= 1
//   read sample       14  after the fall, <= 15: 14.14 at most; 8 after the
//                         release, time for the line to pass 3 V with up to
//                         about 1.8 nF on a 4.7 kOhm pull-up
//   slot              70  >= 60: 69.3; the 5 us high after a write-0 is the
//                         1 us recovery plus the rise, with the same room
// Interrupts can only lengthen the parts outside the atomic blocks.
#if defined(CORVALEN_FW_SHORT_RESET)
#define RESET_LOW_US 480
#else
#define RESET_LOW_US 500
#endif
#if defined(CORVALEN_FW_SHORT_WRITE0)
#define WRITE0_LOW_US 60
#else
#define WRITE0_LOW_US 65
#endif
#if defined(CORVALEN_FW_SAMPLE_AT_RELEASE)
#define READ_SAMPLE_US 0
#else
#define READ_SAMPLE_US 8
#endif
#if defined(CORVALEN_FW_NO_RECOVERY)
#define SLOT_US WRITE0_LOW_US  // high between write-0s only while the loop runs
#define LOOK_AFTER_WRITE0 0    // nor for the look at the line's rise
#else
#define SLOT_US 70
#define LOOK_AFTER_WRITE0 1
#endif
#define PRESENCE_SAMPLE_US 70
#define RESET_TAIL_US 430
#define WRITE1_LOW_US 6
#define READ_LOW_US 6

// Overdrive (DS2431, DS2433, DS28EC20 datasheets), each limit kept with the
// same room, the pin's instructions counted in:
//   reset low         70  48..80
//   presence sample  8.5  after the release, inside 2.5..10
//   reset high        60  >= 48 before the next slot
//   write-1 low        1  1..2 (about 1.2 with the instructions around it)
//   write-0 low        8  6..16
//   read low           1  >= 1
//   read sample      0.5  after the release, about 1.7 after the fall
//                         (inside 2 at a clock 1 % slow): the line must have
//                         risen to 3 V by then, which takes a pull-up of
//                         2.2 kOhm at most on a bus of 250 pF or less;
//                         each write-0 at standard speed looks at the line
//                         as long after its release (ow_rises_fast), and
//                         overdrive is refused where it was still low
//   slot              11  >= 6 for a 1, >= 10 with recovery after a 0
#define OD_RESET_LOW_US 70
#define OD_PRESENCE_SAMPLE_US 8.5
#define OD_RESET_TAIL_US 52
#define OD_WRITE1_LOW_US 1
#define OD_WRITE0_LOW_US 8
#define OD_READ_LOW_US 1
#define OD_READ_SAMPLE_US 0.5
#define OD_SLOT_US 11

// Inlined so that each is one instruction and the slot timings hold.
#define INLINE static inline __attribute__((always_inline))
INLINE void line_low(void) { DDRD |= _BV(OW_PIN); }
#if defined(CORVALEN_FW_DRIVES_HIGH)
INLINE void line_release(void) {
  PORTD |= _BV(OW_PIN);
  DDRD &= ~_BV(OW_PIN);
  PORTD &= ~_BV(OW_PIN);
}
#else
INLINE void line_release(void) { DDRD &= ~_BV(OW_PIN); }
#endif
INLINE bool line_high(void) { return (PIND & _BV(OW_PIN)) != 0; }

static bool overdrive;
// Whether the line, let go after the last write-0 at standard speed, read
// high as soon after its release as an overdrive read samples it.
static bool rises_fast;

void ow_init(void) {
  PORTD &= ~_BV(OW_PIN);
  line_release();
  PORTD &= ~_BV(VPP_PIN);
  DDRD |= _BV(VPP_PIN);
}

void ow_program_pulse(uint16_t us) {
  _delay_us(PULSE_LEAD_US);
  PORTD |= _BV(VPP_PIN);
  for (uint8_t k = 0; k < PULSE_STRETCH; ++k) {
    // In two halves: one loop of _delay_loop_2 counts at most 65535.
    const uint32_t loops = (uint32_t)us * PULSE_LOOPS_PER_US;
    _delay_loop_2((uint16_t)(loops / 2));
    _delay_loop_2((uint16_t)(loops - loops / 2));
  }
  PORTD &= ~_BV(VPP_PIN);
  _delay_us(PULSE_TAIL_US);
}

void ow_set_overdrive(bool on) { overdrive = on; }

bool ow_rises_fast(void) { return rises_fast; }

enum ow_result ow_reset_result(void) {
  bool presence;
  if (overdrive) {
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
      line_low();
      _delay_us(OD_RESET_LOW_US);
      line_release();
      _delay_us(OD_PRESENCE_SAMPLE_US);
      presence = !line_high();
    }
    _delay_us(OD_RESET_TAIL_US);
  } else {
    // Interrupts stay on through the long low: an interrupt only lengthens
    // it, and the UART would overrun if held off for 500 us.
    line_low();
    _delay_us(RESET_LOW_US);
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
      line_release();
      _delay_us(PRESENCE_SAMPLE_US);
      presence = !line_high();
    }
    _delay_us(RESET_TAIL_US);
  }
  // Every presence pulse has ended by now: a line still low is held so.
  if (!line_high()) return kOwShorted;
  return presence ? kOwPresence : kOwNoPresence;
}

bool ow_reset(void) { return ow_reset_result() == kOwPresence; }

// Only the low time and the sample point are critical; the rest of a slot
// may be stretched by an interrupt.
static void od_write_bit(bool bit) {
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    line_low();
    if (bit) {
      _delay_us(OD_WRITE1_LOW_US);
      line_release();
      _delay_us(OD_SLOT_US - OD_WRITE1_LOW_US);
    } else {
      _delay_us(OD_WRITE0_LOW_US);
      line_release();
      _delay_us(OD_SLOT_US - OD_WRITE0_LOW_US);
    }
  }
}

static bool od_read_bit(void) {
  bool bit;
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    line_low();
    _delay_us(OD_READ_LOW_US);
    line_release();
    _delay_us(OD_READ_SAMPLE_US);
    bit = line_high();
    _delay_us(OD_SLOT_US - OD_READ_LOW_US - OD_READ_SAMPLE_US);
  }
  return bit;
}

void ow_write_bit(bool bit) {
  if (overdrive) {
    od_write_bit(bit);
  } else if (bit) {
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
      line_low();
      _delay_us(WRITE1_LOW_US);
      line_release();
    }
    _delay_us(SLOT_US - WRITE1_LOW_US);
  } else {
    // The look at the line comes past the slot's 60 us, where no chip
    // talks: the rise through the pull-up alone, timed as od_read_bit's.
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
      line_low();
      _delay_us(WRITE0_LOW_US);
      line_release();
      if (LOOK_AFTER_WRITE0) {
        _delay_us(OD_READ_SAMPLE_US);
        rises_fast = line_high();
      }
    }
#if SLOT_US > WRITE0_LOW_US
    _delay_us(SLOT_US - WRITE0_LOW_US - OD_READ_SAMPLE_US);
#endif
  }
}

bool ow_read_bit(void) {
  if (overdrive) return od_read_bit();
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
