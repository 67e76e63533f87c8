// The framed mode: whole transactions from one frame, at up to 2 Mbaud, for
// a host that has asked for it. A host that speaks only the packets never
// sees it: it answers only a host that probed for it first (main.c) and then
// sent a HELLO frame, and F5 opens no packet.
//
//   request  F5 LEN SEQ CMD payload CRC16     LEN: bytes of SEQ, CMD and payload
//   reply    F5 LEN SEQ STATUS payload CRC16  CRC16: the 1-Wire CRC-16 of LEN
//                                             to the payload, low byte first
//
// One frame is in flight at a time: the host waits for the reply. A request
// whose CRC fails gets NAK; the last executed request, sent again with the
// same SEQ, gets its reply again and is not run twice.
#pragma once
#include <stdbool.h>
#include <stdint.h>

enum {
  kFrameStart = 0xF5,
  kFrameMax = 240,  // a whole frame, start byte and CRC included
  // Commands.
  kCmdHello = 0x01,     // -> protocol, firmware version, capabilities (overdrive, 500 k, 1 M,
                        //    2 M, the Vpp pulse), receive errors, largest body
  kCmdSetBaud = 0x02,   // rate: acknowledged at the old rate; confirmed by a frame at the new one
  kCmdSpeed = 0x03,     // 0 standard, 1 overdrive (refused with kStatusSlowBus on a slow bus)
  kCmdPresence = 0x04,  // -> 0 presence, 1 none, 2 shorted
  kCmdSearch = 0x05,    // preferred way, 8 bytes -> taken, flagged: 8 bytes each
  kCmdRun = 0x06,       // steps -> the bytes read
  // Statuses.
  kStatusOk = 0x00,
  kStatusNak = 0x01,         // the request's CRC failed: send it again
  kStatusNoPresence = 0x02,  // payload: the step (RUN) that reset an empty bus
  kStatusShorted = 0x03,
  kStatusBadRequest = 0x04,
  kStatusSlowBus = 0x05,     // overdrive asked for on a bus too slow for it (ow_rises_fast):
                             // the speed stays standard; payload: the step (RUN)
  // RUN's steps.
  kStepReset = 0x01,    // a reset; an empty or shorted bus ends the run
  kStepWrite = 0x02,    // N, then N bytes
  kStepRead = 0x03,     // N: N bytes read into the reply
  kStepWriteBit = 0x04, // bit
  kStepReadBit = 0x05,  // one byte, 0 or 1, into the reply
  kStepProgram = 0x06,  // byte, MS: the byte, then MS milliseconds with the bus left alone
  kStepSpeed = 0x07,    // 0 standard, 1 overdrive, from here on; overdrive on a slow bus
                        // ends the run with kStatusSlowBus
  kStepPulse = 0x08,    // US low, US high: the Vpp output's 12 V for US microseconds,
                        // 1 to 5000 (an EPROM's longest); any other is a bad request
  kPulseMaxUs = 5000,
};

// Reads the rest of a frame whose start byte has come, runs it and answers.
void frame_take(void);
// Whether the line runs above 115200; the main loop then calls
// frame_rate_check, which goes back to 115200 once no valid frame has come
// for half a second (a host that stopped, or a rate change nobody
// confirmed).
bool frame_rate_raised(void);
void frame_rate_check(void);
