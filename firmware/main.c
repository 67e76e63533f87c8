// Serial to 1-Wire gateway for an ATmega328P at 16 MHz (Arduino Uno/Nano).
// Each packet from the host becomes one bus operation:
//   0A 08 03  set-up, accepted      60    bus reset
//   61 b      write byte b          62    read byte, answered with the byte
//   63 b      write bit (b != 0)    64    read bit, answered 0F for 0, FF for 1
// Only the two reads answer; an unknown first byte is dropped, so that the
// stream falls back into step with the packets. After a byte was lost on
// the way in (see uart.h) nothing runs until the next set-up packet.
//
// A host may ask for the framed mode (frames.h), with packets alone: after
// the set-up packet, a reset and two read bytes that both read FF (a reset
// with no ROM command: every chip stays silent), this firmware answers
// 43 56 where a gateway of packets alone answers FF FF. Frames start with
// F5, which opens no packet, and are taken side by side with the packets.
#include <avr/interrupt.h>

#include "frames.h"
#include "onewire.h"
#include "uart.h"

// Tells simavr the part and clock; the section is not part of the flash image.
#if defined(__has_include)
#if __has_include(<avr_mcu_section.h>)
#include <avr_mcu_section.h>
AVR_MCU(F_CPU, "atmega328p");
#endif
#endif

enum {
  kSetup = 0x0A,
  kBusReset = 0x60,
  kWriteByte = 0x61,
  kReadByte = 0x62,
  kWriteBit = 0x63,
  kReadBit = 0x64,
  kReadBitZero = 0x0F,
  kReadBitOne = 0xFF,
  kProbeFirst = 0x43,  // "CV"
  kProbeSecond = 0x56,
};

// How far the packets have come through the probe: set-up, reset, FF, FF.
enum { kProbeNone, kProbeSetUp, kProbeReset, kProbeRead };

int main(void) {
  ow_init();
  uart_init();
  sei();
  uint8_t arg;
  uint8_t probe = kProbeNone;
  for (;;) {
    uint8_t command;
#if defined(CORVALEN_FW_PACKETS_ONLY)
    if (!uart_get(&command)) continue;
#else
    if (frame_rate_raised()) {
      frame_rate_check();
      if (!uart_get_within(&command, 10)) continue;
    } else if (!uart_get(&command)) {
      continue;
    }
    if (command == kFrameStart) {
      probe = kProbeNone;
      frame_take();
      continue;
    }
#endif
#if !defined(CORVALEN_FW_KEEPS_SPEED)
    // The packets know one speed: whatever the frames left, a packet runs at
    // standard speed, and its reset brings every chip there.
    ow_set_overdrive(false);
#endif
    uint8_t next_probe = kProbeNone;
    switch (command) {
      case kSetup:
        if (uart_get(&arg)) uart_get(&arg);
        next_probe = kProbeSetUp;
        break;
      case kBusReset:
        ow_reset();
        if (probe == kProbeSetUp) next_probe = kProbeReset;
        break;
      case kWriteByte:
        if (uart_get(&arg)) ow_write_byte(arg);
        break;
      case kReadByte: {
        uint8_t b = ow_read_byte();
#if !defined(CORVALEN_FW_PACKETS_ONLY)
        if (b == 0xFF && probe == kProbeReset) {
          b = kProbeFirst;
          next_probe = kProbeRead;
        } else if (b == 0xFF && probe == kProbeRead) {
          b = kProbeSecond;
        }
#endif
        uart_put(b);
        break;
      }
      case kWriteBit:
        if (uart_get(&arg)) ow_write_bit(arg != 0);
        break;
      case kReadBit:
        uart_put(ow_read_bit() ? kReadBitOne : kReadBitZero);
        break;
      default:
        break;
    }
    probe = next_probe;
  }
}
