// 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1).
#pragma once
#include <cstddef>
#include <cstdint>

namespace corvalen {

// The published byte-wise form: reflected, initial value 0.
uint8_t Crc8(const uint8_t* data, size_t n);
// One settled search bit into the left-shifting register: after all 64 bits
// of a ROM code the register is 0 exactly when byte 7 is the CRC of bytes 0-6.
inline uint8_t CrcShiftBit(uint8_t crc, bool bit) {
  bool top = (crc & 0x80) != 0;
  crc = static_cast<uint8_t>(crc << 1);
  return top != bit ? static_cast<uint8_t>(crc ^ 0x31) : crc;
}

}  // namespace corvalen
