#include "frames.h"

#include <util/crc16.h>
#include <util/delay.h>

#include "onewire.h"
#include "uart.h"

#define PROTOCOL_VERSION 1
#define FIRMWARE_MAJOR 1
#define FIRMWARE_MINOR 4
// Capabilities: overdrive, 500 k, 1 M, 2 M, the Vpp pulse.
#define CAPABILITIES 0x1F

// A byte of a frame comes within this of the one before, or the frame is
// dropped: the host sends a frame whole.
#define BYTE_GAP_MS 20
// A raised rate that no valid frame keeps up for this long falls back.
#define RATE_LAPSE_MS 500

static uint8_t request[kFrameMax];
// The last reply, kept to answer a repeated request without running it again.
static uint8_t reply[kFrameMax];
static uint8_t reply_length;
static uint8_t last_seq;
static uint16_t last_crc;  // the request's own, so that only the same request is answered again
static bool have_last;
static bool rate_raised;
static uint16_t last_valid;

static uint16_t crc16(const uint8_t* data, uint8_t n) {
  uint16_t crc = 0;
  for (uint8_t i = 0; i < n; ++i) crc = _crc16_update(crc, data[i]);
  return crc;
}

static void send_reply(void) {
  uart_put(kFrameStart);
  for (uint8_t i = 0; i < reply_length; ++i) uart_put(reply[i]);
}

// Builds the reply in `reply`: LEN SEQ STATUS payload CRC16.
static void finish_reply(uint8_t seq, uint8_t status, uint8_t payload_length) {
  reply[0] = (uint8_t)(2 + payload_length);
  reply[1] = seq;
  reply[2] = status;
  const uint16_t crc = crc16(reply, (uint8_t)(3 + payload_length));
  reply[3 + payload_length] = (uint8_t)crc;
  reply[4 + payload_length] = (uint8_t)(crc >> 8);
  reply_length = (uint8_t)(5 + payload_length);
}

#define PAYLOAD (reply + 3)
#define PAYLOAD_MAX (kFrameMax - 6)

static uint8_t hello(void) {
  PAYLOAD[0] = PROTOCOL_VERSION;
  PAYLOAD[1] = FIRMWARE_MAJOR;
  PAYLOAD[2] = FIRMWARE_MINOR;
  PAYLOAD[3] = CAPABILITIES;
  PAYLOAD[4] = rx_overflows;
  PAYLOAD[5] = rx_errors;
  PAYLOAD[6] = kFrameMax - 4;
  return 7;
}

// One pass of Search ROM, taking the preferred way where devices differ, as
// a DS2480B's search accelerator does: the way taken and a flag (both bits
// 0, or both 1: nobody answered) for each of the 64 bits.
static uint8_t search(const uint8_t* preferred, uint8_t* status) {
  const enum ow_result r = ow_reset_result();
  if (r != kOwPresence) {
    *status = r == kOwShorted ? kStatusShorted : kStatusNoPresence;
    return 0;
  }
  ow_write_byte(0xF0);
  uint8_t* taken = PAYLOAD;
  uint8_t* flagged = PAYLOAD + 8;
  for (uint8_t i = 0; i < 16; ++i) PAYLOAD[i] = 0;
  for (uint8_t j = 0; j < 64; ++j) {
    const uint8_t mask = (uint8_t)(1u << (j & 7));
    const bool id = ow_read_bit();
    const bool cmp = ow_read_bit();
    bool way = id;
    if (id == cmp) {
      flagged[j >> 3] |= mask;
      way = id ? true : (preferred[j >> 3] & mask) != 0;
    }
    if (way) taken[j >> 3] |= mask;
    ow_write_bit(way);
  }
  *status = kStatusOk;
  return 16;
}

// At least `ms` milliseconds and one more, for a clock a little fast:
// interrupts only lengthen it.
static void wait_ms(uint8_t ms) {
  for (uint16_t k = 0; k <= ms; ++k) _delay_ms(1);
}

// The steps of a RUN, checked whole before any runs: every step complete,
// every read within the reply.
static bool steps_valid(const uint8_t* steps, uint8_t n) {
  uint16_t reads = 0;
  for (uint8_t i = 0; i < n;) {
    const uint8_t op = steps[i++];
    switch (op) {
      case kStepReset: break;
      case kStepWrite:
        if (i >= n || (uint16_t)i + 1 + steps[i] > n) return false;
        i = (uint8_t)(i + 1 + steps[i]);
        break;
      case kStepRead:
        if (i >= n) return false;
        reads += steps[i++];
        break;
      case kStepWriteBit:
      case kStepSpeed:
        if (i++ >= n) return false;
        break;
      case kStepReadBit: ++reads; break;
      case kStepProgram:
        if ((uint16_t)i + 2 > n) return false;
        i = (uint8_t)(i + 2);
        break;
      case kStepPulse: {
        if ((uint16_t)i + 2 > n) return false;
        const uint16_t us = (uint16_t)(steps[i] | (steps[i + 1] << 8));
        if (us == 0 || us > kPulseMaxUs) return false;
        i = (uint8_t)(i + 2);
        break;
      }
      default: return false;
    }
  }
  return reads <= PAYLOAD_MAX - 1;
}

// Runs the steps; the reply's payload is the step that stopped the run (or
// FF) and then the bytes read.
static uint8_t run(const uint8_t* steps, uint8_t n, uint8_t* status) {
  uint8_t out = 1;
  uint8_t step = 0;
  *status = kStatusOk;
  for (uint8_t i = 0; i < n; ++step) {
    const uint8_t op = steps[i++];
    switch (op) {
      case kStepReset: {
        const enum ow_result r = ow_reset_result();
        if (r != kOwPresence) {
          *status = r == kOwShorted ? kStatusShorted : kStatusNoPresence;
          PAYLOAD[0] = step;
          return out;
        }
        break;
      }
      case kStepWrite: {
        const uint8_t count = steps[i++];
        for (uint8_t k = 0; k < count; ++k) ow_write_byte(steps[i++]);
        break;
      }
      case kStepRead: {
        const uint8_t count = steps[i++];
        for (uint8_t k = 0; k < count; ++k) PAYLOAD[out++] = ow_read_byte();
        break;
      }
      case kStepWriteBit: ow_write_bit(steps[i++] != 0); break;
      case kStepReadBit: PAYLOAD[out++] = ow_read_bit() ? 1 : 0; break;
      case kStepProgram:
        // The programming time runs from the key's last bit: the firmware
        // times it, whatever the serial line does meanwhile.
        ow_write_byte(steps[i]);
        wait_ms(steps[i + 1]);
        i = (uint8_t)(i + 2);
        break;
      case kStepPulse:
        ow_program_pulse((uint16_t)(steps[i] | (steps[i + 1] << 8)));
        i = (uint8_t)(i + 2);
        break;
      case kStepSpeed:
        if (steps[i] != 0 && !ow_rises_fast()) {
          *status = kStatusSlowBus;
          PAYLOAD[0] = step;
          return out;
        }
        ow_set_overdrive(steps[i++] != 0);
        break;
      default: break;
    }
  }
  PAYLOAD[0] = 0xFF;
  return out;
}

bool frame_rate_raised(void) { return rate_raised; }

void frame_rate_check(void) {
  if (rate_raised && (uint16_t)(uart_ms() - last_valid) >= RATE_LAPSE_MS) {
    rate_raised = false;
    uart_set_rate(kRate115200);
  }
}

void frame_take(void) {
  uint8_t b;
  if (!uart_get_within(&b, BYTE_GAP_MS)) return;
  const uint8_t length = b;
  if (length < 2 || length > kFrameMax - 4) return;
  request[0] = length;
  for (uint8_t i = 1; i < (uint8_t)(length + 3); ++i) {
    if (!uart_get_within(&request[i], BYTE_GAP_MS)) return;
  }
  const uint16_t crc = (uint16_t)(request[length + 1] | (request[length + 2] << 8));
  if (crc16(request, (uint8_t)(length + 1)) != crc) {
    finish_reply(0, kStatusNak, 0);
    send_reply();
    return;
  }
  // A valid frame keeps a raised rate up.
  last_valid = uart_ms();
  const uint8_t seq = request[1];
  const uint8_t command = request[2];
  const uint8_t* body = request + 3;
  const uint8_t body_length = (uint8_t)(length - 2);
  if (have_last && seq == last_seq && crc == last_crc) {
    send_reply();
    return;
  }
  uint8_t status = kStatusOk, payload = 0;
  bool new_rate = false;
  uint8_t rate = 0;
  switch (command) {
    case kCmdHello: payload = hello(); break;
    case kCmdSetBaud:
      if (body_length != 1 || body[0] > kRate2M) status = kStatusBadRequest;
      else new_rate = true, rate = body[0];
      break;
    case kCmdSpeed:
      if (body_length != 1) status = kStatusBadRequest;
      else if (body[0] != 0 && !ow_rises_fast()) status = kStatusSlowBus;
      else ow_set_overdrive(body[0] != 0);
      break;
    case kCmdPresence:
      PAYLOAD[0] = (uint8_t)ow_reset_result();
      payload = 1;
      break;
    case kCmdSearch:
      if (body_length != 8) status = kStatusBadRequest;
      else payload = search(body, &status);
      break;
    case kCmdRun:
      if (!steps_valid(body, body_length)) status = kStatusBadRequest;
      else payload = run(body, body_length, &status);
      break;
    default: status = kStatusBadRequest; break;
  }
  finish_reply(seq, status, payload);
  last_seq = seq;
  last_crc = crc;
  have_last = true;
  send_reply();
  if (new_rate) {
    // Acknowledged at the old rate: the new one starts once it has gone.
    uart_flush();
    uart_set_rate((enum uart_rate)rate);
    rate_raised = rate != kRate115200;
    last_valid = uart_ms();
  }
}
