// 1-Wire master on Arduino D2 (PD2), open drain: the pin is driven low by
// making it an output (its PORT bit stays 0) and released by making it an
// input, so that the external pull-up lifts it. Standard speed, and
// overdrive for the chips that have it (which needs a pull-up of at most
// 2.2 kOhm: a slower rise misses the overdrive sample). The Vpp output on
// D3 (PD3) switches 12 V onto the line through the circuit in README.md, for
// the EPROMs' programming pulse: low (off) from power-up.
#pragma once
#include <stdbool.h>
#include <stdint.h>

enum ow_result { kOwPresence = 0, kOwNoPresence = 1, kOwShorted = 2 };

void ow_init(void);
// Every slot and reset from here on at overdrive (true) or standard speed.
void ow_set_overdrive(bool on);
// Whether the line rose past the pin's logic high by the overdrive read's
// sample time after the last write-0 at standard speed let it go: on a
// slower bus (the usual 4.7 kOhm on a few hundred pF) every overdrive read
// would sample a rising line and see a 0.
bool ow_rises_fast(void);
// Reset pulse; true when a device answered with a presence pulse.
bool ow_reset(void);
// The same, telling a line still held low after the presence time (a short).
enum ow_result ow_reset_result(void);
void ow_write_bit(bool bit);
bool ow_read_bit(void);
void ow_write_byte(uint8_t b);  // least significant bit first
uint8_t ow_read_byte(void);
// The programming pulse: 12 V on the line for `us` microseconds, after the
// line has been left high since the last slot, and the line back at 5 V for
// the chip's read-back after it.
void ow_program_pulse(uint16_t us);
