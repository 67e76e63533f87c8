// The 1-Wire memories this tool knows: the constants of each chip in one
// block, one description per chip that the transactions in chip_memory.h are
// written over, and the decoding of what guards each chip's memory (its
// protection registers or its status memory). The DS2430's own constants and
// transactions stay in ds2430.h.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen {

// A protection byte's codes, on every chip that has them. Either code also
// write-protects the protection byte itself; any other value leaves the
// page open.
constexpr uint8_t kProtectWrite = 0x55;
constexpr uint8_t kProtectEprom = 0xAA;  // EPROM mode: bits only clear
// What a chip sends, over and over, once a copy it accepted is done.
constexpr uint8_t kCopyDone = 0xAA;
// What the bus reads after a copy the chip refused: it has gone quiet.
constexpr uint8_t kCopyIgnored = 0xFF;
// The E/S byte a chip reads back before its data: AA (authorization
// accepted, set by a copy), PF (a partial byte or a power loss since the
// write), and the ending offset in the low bits.
constexpr uint8_t kEsAuthorized = 0x80;
constexpr uint8_t kEsPartial = 0x20;

namespace ds2431 {  // and the DS28E07: same family, memory and commands
constexpr uint8_t kFamilyCode = 0x2D;
constexpr int kMemorySize = 128;
constexpr int kPageSize = 32;
constexpr int kScratchpadSize = 8;  // one row: only whole rows are copied
constexpr int kProgrammingMs = 10;  // tPROG
constexpr int kRegisterRow = 0x80;
constexpr int kRegisterSize = 8;    // 0x88-0x8F are reserved
constexpr int kAddressSpace = 0x90;
constexpr int kPageProtection = 0x80;  // one byte per page, 0x80-0x83
constexpr int kCopyProtection = 0x84;  // 55h/AAh: no copy to the register row or a write-protected page
constexpr int kFactoryByte = 0x85;     // read only; AAh also locks 0x86-0x87
constexpr int kUserBytes = 0x86;       // two user bytes, or the manufacturer ID
constexpr uint8_t kWriteScratchpad = 0x0F;
constexpr uint8_t kReadScratchpad = 0xAA;
constexpr uint8_t kCopyScratchpad = 0x55;
constexpr uint8_t kReadMemory = 0xF0;
}  // namespace ds2431

namespace ds2433 {
constexpr uint8_t kFamilyCode = 0x23;
constexpr int kMemorySize = 512;
constexpr int kPageSize = 32;
constexpr int kScratchpadSize = 32;
constexpr int kProgrammingMs = 5;  // tPROG
constexpr uint8_t kWriteScratchpad = 0x0F;
constexpr uint8_t kReadScratchpad = 0xAA;
constexpr uint8_t kCopyScratchpad = 0x55;
constexpr uint8_t kReadMemory = 0xF0;
}  // namespace ds2433

namespace ds28ec20 {
constexpr uint8_t kFamilyCode = 0x43;
constexpr int kMemorySize = 2560;
constexpr int kPageSize = 32;
constexpr int kPagesPerBlock = 8;  // protection is set per block of 8 pages
constexpr int kBlockCount = 10;
constexpr int kScratchpadSize = 32;
constexpr int kProgrammingMs = 10;  // tPROG
constexpr int kRegisterPage = 0x0A00;
constexpr int kRegisterSize = 32;
constexpr int kBlockProtection = 0x0A00;  // one byte per block, 0x0A00-0x0A09
constexpr int kUserBytes = 0x0A0A;        // 20 bytes of user EEPROM
constexpr int kMemoryBlockLock = 0x0A1E;  // 55h/AAh: no copy to a write-protected block
constexpr int kRegisterPageLock = 0x0A1F; // 55h/AAh: the register page is write-protected
constexpr int kFactoryPage = 0x0A20;      // read only: factory byte, manufacturer ID
constexpr int kAddressSpace = 0x0A40;
constexpr uint8_t kWriteScratchpad = 0x0F;
constexpr uint8_t kReadScratchpad = 0xAA;
constexpr uint8_t kCopyScratchpad = 0x55;
constexpr uint8_t kReadMemory = 0xF0;
constexpr uint8_t kExtendedReadMemory = 0xA5;  // a CRC-16 after every page
}  // namespace ds28ec20

// The add-only (EPROM) memories: programmed a byte at a time with a 12 V
// pulse on the line (eprom.h), their bits only going from 1 to 0. Each has a
// status memory beside its data: a write-protect bit per page (0:
// protected), then a redirection byte per page (FFh: none, else the new
// page's number, inverted). Here it is reached at the addresses right after
// the data memory, as the other chips' registers are.
namespace ds2502 {  // the DS1982 iButton, and the DS2502-E48 (family 89)
constexpr uint8_t kFamilyCode = 0x09;
constexpr uint8_t kE48FamilyCode = 0x89;
constexpr int kMemorySize = 128;
constexpr int kPageSize = 32;
constexpr int kStatusSize = 8;  // write-protect bits, then a redirection byte per page
constexpr uint8_t kReadMemory = 0xF0;  // CRC-8 of command and address, data, CRC-8 of the data
constexpr uint8_t kReadStatus = 0xAA;
constexpr uint8_t kReadDataCrc8 = 0xC3;  // a CRC-8 after every page
constexpr uint8_t kWriteMemory = 0x0F;
constexpr uint8_t kWriteStatus = 0x55;
}  // namespace ds2502

namespace ds2501 {  // and the DS2501-UNW (family 91)
constexpr uint8_t kFamilyCode = 0x11;
constexpr uint8_t kUnwFamilyCode = 0x91;
constexpr int kMemorySize = 64;
constexpr int kPageSize = 32;
constexpr int kStatusSize = 8;
constexpr uint8_t kReadMemory = 0xF0;
constexpr uint8_t kReadStatus = 0xAA;
constexpr uint8_t kReadDataCrc8 = 0xC3;
constexpr uint8_t kWriteMemory = 0x0F;
constexpr uint8_t kWriteStatus = 0x55;
}  // namespace ds2501

// How a chip's memory is written: the DS2430's own commands, a scratchpad
// copied with an authorization echo, the DS28E05's two-byte segments, or not
// at all (add-only EPROM).
enum class ChipAccess { kDs2430, kScratchpad, kSegments, kAddOnly };

// How a copy's outcome is told: the chip's answer after the programming
// time, or the AA flag that a following Read Scratchpad shows.
enum class CopyCheck { kNone, kStatusByte, kAuthorizationFlag };

struct ChipDescription {
  const char* name = nullptr;
  // Another part number of the same chip, which names it too (the DS1971
  // iButton is a DS2430); null when none.
  const char* alias = nullptr;
  uint8_t family = 0;
  ChipAccess access = ChipAccess::kScratchpad;
  int memory_size = 0;     // the data memory, from address 0
  int page_size = 0;
  int scratchpad_size = 0;
  // Whether a copy takes any bytes of the scratchpad or only all of it (a
  // part is then read, merged and written whole).
  bool whole_scratchpad = false;
  int programming_ms = 0;  // tPROG
  bool scratchpad_crc = false;  // Read Scratchpad ends with an inverted CRC-16
  CopyCheck copy_check = CopyCheck::kNone;
  // Registers written like memory (protection, user bytes), right after
  // the data memory; size 0 when there are none.
  int register_start = 0;
  int register_size = 0;
  int address_space = 0;   // the end of what Read Memory reaches
  int status_size = 0;     // the add-only chips' status memory
  int pages_per_protection = 0;  // pages one protection byte guards
  uint8_t write_scratchpad = 0, read_scratchpad = 0, copy_scratchpad = 0, read_memory = 0;
  uint8_t extended_read = 0;  // 0 when the chip has none
  uint8_t read_status = 0;    // 0 when the chip has no status memory
  uint8_t write_status = 0;
  // The chip answers only at overdrive speed: only a master that can run
  // overdrive reaches it.
  bool overdrive_only = false;
};

// Every chip this tool knows, the DS2430 first.
std::span<const ChipDescription> KnownChips();
// The description for a family code; null for a family this tool does not know.
const ChipDescription* ChipForFamily(uint8_t family);
// "ds2431", "DS28E07", "ds1971", "ds2502"...: the description, or null.
const ChipDescription* ChipByName(std::string_view name);
// Every name ChipByName takes, as a user types them, in the table's order:
// "ds2430", "ds2431", "ds28e07"...
std::vector<std::string> ChipNames();
// The same names in a line: "ds2430, ds2431, ...".
std::string ChipNameList();

// The end of what may be written: the data memory and the registers after it.
int WritableEnd(const ChipDescription& chip);
// The page of `address`, counted in the chip's pages (registers included).
inline int PageOf(const ChipDescription& chip, int address) { return address / chip.page_size; }
// Where the bytes that DescribeProtection decodes are: the register area
// (on an add-only chip its status memory). Size 0: none.
int ProtectionStart(const ChipDescription& chip);
int ProtectionSize(const ChipDescription& chip);

enum class PageMode { kOpen, kWriteProtected, kEpromMode };
PageMode ProtectionMode(uint8_t code);

// The protection bytes among [address, address + next.size()) that `next`
// would set to a protecting code they do not hold in `now` (the same range as
// the chip holds it): the first such address, or -1. Setting protection
// cannot be undone; on an add-only chip every change to its status memory
// (a page protected, a page redirected) is such a setting.
int FirstProtectionSet(const ChipDescription& chip, int address, const std::vector<uint8_t>& now,
                       const std::vector<uint8_t>& next);

// One line per item of the protection registers or status memory, as read
// from ProtectionStart (ProtectionSize bytes): each page or block's mode,
// copy protection, locks, the factory byte, redirections.
std::vector<std::string> DescribeProtection(const ChipDescription& chip, const std::vector<uint8_t>& bytes);

}  // namespace corvalen
