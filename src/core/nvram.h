// The memories written through a 32-byte scratchpad without a programming
// time, and the two small EEPROMs with their own ways: the iButton NVRAMs
// (DS1992, DS1993, DS1995, DS1996: battery-backed SRAM), the DS2423's memory
// and its counters, the DS28E04-100 and its PIO, and the DS28E05, which
// speaks only at overdrive and writes two bytes at a time with Write Memory.
// Their rows of the chip table are built from these constants; the
// transactions only they have (the DS2423's counters, the DS28E04's PIO
// registers, the DS28E05's segments) are here too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/bus_master.h"
#include "core/chip_memory.h"
#include "core/chips.h"
#include "core/onewire.h"

namespace corvalen {

// What every NVRAM shares: the DS2433's commands and scratchpad, a copy
// that takes no time, no CRC on the scratchpad's read-back, no protection.
namespace nvram {
constexpr int kPageSize = 32;
constexpr int kScratchpadSize = 32;
constexpr int kProgrammingMs = 0;  // SRAM: the copy is done when the E/S byte is
constexpr uint8_t kWriteScratchpad = 0x0F;
constexpr uint8_t kReadScratchpad = 0xAA;
constexpr uint8_t kCopyScratchpad = 0x55;
constexpr uint8_t kReadMemory = 0xF0;
}  // namespace nvram

namespace ds1992 { constexpr uint8_t kFamilyCode = 0x08; constexpr int kMemorySize = 128; }
namespace ds1993 { constexpr uint8_t kFamilyCode = 0x06; constexpr int kMemorySize = 512; }
namespace ds1995 { constexpr uint8_t kFamilyCode = 0x0A; constexpr int kMemorySize = 2048; }
namespace ds1996 { constexpr uint8_t kFamilyCode = 0x0C; constexpr int kMemorySize = 8192; }

// The DS2423: 4 kbit of SRAM with four 32-bit counters. Pages 12 and 13
// count the copies into them; pages 14 and 15 count the falling edges on
// inputs A and B. Its copy command is 5Ah.
namespace ds2423 {
constexpr uint8_t kFamilyCode = 0x1D;
constexpr int kMemorySize = 512;
constexpr uint8_t kCopyScratchpad = 0x5A;
constexpr uint8_t kReadMemoryCounter = 0xA5;
constexpr int kFirstCounterPage = 12;
constexpr int kCounterCount = 4;
constexpr int kCounterBytes = 4;
constexpr int kZeroBytes = 4;  // sent after the counter, before the CRC-16
}  // namespace ds2423

// The DS28E04-100: 512 bytes of EEPROM through a 32-byte scratchpad (the
// DS28EC20's commands, CRC-16s and AA after the copy), then the page
// protection and PIO registers, which this tool shows and never writes.
namespace ds28e04 {
constexpr uint8_t kFamilyCode = 0x1C;
constexpr int kMemorySize = 512;
constexpr int kPageSize = 32;
constexpr int kScratchpadSize = 32;
constexpr int kProgrammingMs = 10;  // tPROG
constexpr int kProtection = 0x0200;  // two bytes: a write-protect bit per page, 0 protects
constexpr int kFactoryByte = 0x0202;
constexpr int kPioState = 0x0220;    // the PIO pins as they are
constexpr int kPioLatch = 0x0221;    // the output latches
constexpr int kPioActivity = 0x0222;
constexpr int kSearchMask = 0x0223;  // conditional search: the PIOs it watches,
constexpr int kSearchPolarity = 0x0224;  // the level that counts,
constexpr int kControl = 0x0225;     // and the control and status register
constexpr int kAddressSpace = 0x0226;
constexpr uint8_t kWriteScratchpad = 0x0F;
constexpr uint8_t kReadScratchpad = 0xAA;
constexpr uint8_t kCopyScratchpad = 0x55;
constexpr uint8_t kReadMemory = 0xF0;
}  // namespace ds28e04

// The DS28E05: 7 pages of 16 bytes, then its administrative page (the page
// protection bytes PPA-PPD at 70h-73h, user bytes, factory bytes). It
// answers only at overdrive. Write Memory takes two-byte segments: the
// target address, then per segment the two bytes, the chip's read-back of
// them inverted, the release byte, tPROG and the chip's AAh (33h: it did
// not program), the next segment of the page following without a command.
namespace ds28e05 {
constexpr uint8_t kFamilyCode = 0x0D;
constexpr int kMemorySize = 112;
constexpr int kPageSize = 16;
constexpr int kSegmentSize = 2;
constexpr int kProtection = 0x70;  // PPA-PPD
constexpr int kProtectionSize = 4;
constexpr int kAddressSpace = 0x78;  // the ROM ID's copy after it is not shown
constexpr int kProgrammingMs = 16;   // tPROG
constexpr uint8_t kReadMemory = 0xF0;
constexpr uint8_t kWriteMemory = 0x55;
constexpr uint8_t kRelease = 0xFF;
constexpr uint8_t kSegmentDone = 0xAA;
constexpr uint8_t kSegmentFailed = 0x33;
}  // namespace ds28e05

// One two-byte segment of a DS28E05 at `address` (even): Write Memory, the
// bytes, their inverted read-back checked, the release byte and tPROG, the
// chip's AAh. Ends with a reset.
OpResult WriteDs28e05Segment(BusMaster& bus, const RomCode& rom, int address, const uint8_t data[2],
                             ChipFault* fault);

// The DS2423's four counters, read with Read Memory + Counter at the end of
// pages 12 to 15 (each page's CRC-16 checked).
OpResult ReadDs2423Counters(BusMaster& bus, const RomCode& rom, std::vector<uint32_t>* counters);
// Lines for `info`: the counters, or the DS28E04's PIO and conditional
// search registers as `bytes` (read from kPioState) hold them.
std::vector<std::string> DescribeCounters(const std::vector<uint32_t>& counters);
std::vector<std::string> DescribeDs28e04Pio(const std::vector<uint8_t>& bytes);

}  // namespace corvalen
