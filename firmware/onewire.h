// 1-Wire master at standard speed on Arduino D2 (PD2), open drain: the pin
// is driven low by making it an output (its PORT bit stays 0) and released
// by making it an input, so that the external 4.7 kOhm pull-up lifts it.
#pragma once
#include <stdbool.h>
#include <stdint.h>

void ow_init(void);
// Reset pulse; true when a device answered with a presence pulse.
bool ow_reset(void);
void ow_write_bit(bool bit);
bool ow_read_bit(void);
void ow_write_byte(uint8_t b);  // least significant bit first
uint8_t ow_read_byte(void);
