// Generic 1-Wire, above the bus master's primitives and below any device: the
// 64-bit ROM code, the ROM commands, reset-and-select, the CRC-8 that guards
// a code and the CRC-16 that guards a memory chip's data. A device's
// transactions only select it and send their own command bytes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/bus_master.h"
#include "core/result.h"

namespace corvalen {

// Byte 0 is the family code, bytes 1-6 the serial number, byte 7 the CRC.
using RomCode = std::array<uint8_t, 8>;
constexpr int kRomBits = 64;

// ROM commands, answered by every device after a reset.
constexpr uint8_t kReadRom = 0x33;
constexpr uint8_t kMatchRom = 0x55;
constexpr uint8_t kSkipRom = 0xCC;
constexpr uint8_t kSearchRom = 0xF0;
// Overdrive (DS2431, DS2433, DS28EC20): the command at standard speed puts
// the chip at overdrive speed (Match: the code follows at overdrive) until
// the next reset of standard length.
constexpr uint8_t kOverdriveSkipRom = 0x3C;
constexpr uint8_t kOverdriveMatchRom = 0x69;

// Bus reset, Match ROM and the eight bytes of `rom`, byte 0 first (1 ms after
// each through the gateway): the device with that code listens, every other
// one sleeps until the next reset. Only an adapter that sees presence pulses
// tells whether any device answered (kNoPresence).
OpResult ResetSelect(BusMaster& bus, const RomCode& rom);

// The published 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1, reflected, initial 0),
// or continued from `crc` (an EPROM's CRC after its first byte starts from
// the low byte of the address).
uint8_t Crc8(const uint8_t* data, size_t n, uint8_t crc = 0);
// One settled search bit into the left-shifting register: after all 64 bits
// of a code the register is 0 exactly when byte 7 is the CRC of bytes 0-6.
inline uint8_t CrcShiftBit(uint8_t crc, bool bit) {
  const bool top = (crc & 0x80) != 0;
  crc = static_cast<uint8_t>(crc << 1);
  return top != bit ? static_cast<uint8_t>(crc ^ 0x31) : crc;
}
inline bool RomCrcValid(const RomCode& rom) { return Crc8(rom.data(), 7) == rom[7]; }

// The 1-Wire CRC-16 (x^16 + x^15 + x^2 + 1, reflected, as in Maxim's AN27),
// continued from `crc`; a fresh one starts at 0.
uint16_t Crc16(const uint8_t* data, size_t n, uint16_t crc = 0);
// The chips send their CRC-16 inverted, low byte first: true when `lo`, `hi`
// are that of `crc`.
inline bool InvertedCrc16Matches(uint16_t crc, uint8_t lo, uint8_t hi) {
  return static_cast<uint16_t>(~crc) == static_cast<uint16_t>(lo | (hi << 8));
}

// "14 A1 B2 C3 D4 00 00 5B ": two upper-case hex digits and a blank per
// byte, byte 0 first, as the ROM list shows a code.
std::string RomText(const RomCode& code);
// "14A1B2C3D4E5F65B": the code as a command line writes and reads it.
std::string RomHex(const RomCode& code);
// Reads the pair at 3i, 3i+1 of a ROM text as byte i; empty if any is not hex.
std::optional<RomCode> ParseRomText(const std::string& text);
// A code typed as 16 hex digits (byte 0 first), or as 14 with the CRC added;
// blanks between the pairs are allowed. Empty for anything else.
std::optional<RomCode> ParseRomCode(const std::string& text);

// The code as the 1-Wire file system (OWFS) names a device: the family, a
// dot, then bytes 1-6 in the order above, upper case: "14.D4C3B2A10000".
std::string RomOwfsName(const RomCode& code);
// The code as Linux's w1 names a device in sysfs: the family, a dash, then
// the 48-bit serial number most significant byte first (byte 6 down to
// byte 1), lower case: "14-0000a1b2c3d4". Linux leaves the CRC out.
std::string RomLinuxW1Name(const RomCode& code);

// A code in any form this tool or another common 1-Wire tool prints, hex
// digits in either case, blanks around it ignored:
//   this tool's: ParseRomCode's forms (16 digits taken as given).
//   OWFS: "14.D4C3B2A10000", with its CRC as "14.D4C3B2A10000.B0",
//     "14.D4C3B2A10000B0" or "14D4C3B2A10000.B0".
//   Linux w1: the sysfs name "14-0000a1b2c3d4"; its kernel messages'
//     "14.0000a1b2c3d4.b0" (family, serial, CRC).
// A CRC in another tool's form must match the code. A dotted code without a
// CRC is read as OWFS's. A dotted code with one is read both ways and the
// reading whose CRC matches is taken; one that matches both ways, giving two
// different codes, is refused as ambiguous. Anything else is refused with
// its reason.
Result<RomCode> ParseRomCodeAnyForm(const std::string& text);

}  // namespace corvalen
