#include "core/chips.h"

#include <algorithm>
#include <cctype>

#include "core/ds2430.h"
#include "core/hex_text.h"

namespace corvalen {
namespace {

constexpr ChipDescription kChips[] = {
    {.name = "DS2430",
     .family = ds2430::kFamilyCode,
     .access = ChipAccess::kDs2430,
     .memory_size = ds2430::kDataSize,
     .page_size = ds2430::kDataSize,
     .scratchpad_size = ds2430::kDataSize,
     .whole_scratchpad = true,
     .programming_ms = ds2430::kProgrammingMs,
     .address_space = ds2430::kDataSize,
     .write_scratchpad = ds2430::kWriteScratchpad,
     .read_scratchpad = ds2430::kReadScratchpad,
     .copy_scratchpad = ds2430::kCopyScratchpad,
     .read_memory = ds2430::kReadMemory},
    {.name = "DS2431/DS28E07",
     .family = ds2431::kFamilyCode,
     .memory_size = ds2431::kMemorySize,
     .page_size = ds2431::kPageSize,
     .scratchpad_size = ds2431::kScratchpadSize,
     .whole_scratchpad = true,
     .programming_ms = ds2431::kProgrammingMs,
     .scratchpad_crc = true,
     .copy_check = CopyCheck::kStatusByte,
     .register_start = ds2431::kRegisterRow,
     .register_size = ds2431::kRegisterSize,
     .address_space = ds2431::kAddressSpace,
     .pages_per_protection = 1,
     .write_scratchpad = ds2431::kWriteScratchpad,
     .read_scratchpad = ds2431::kReadScratchpad,
     .copy_scratchpad = ds2431::kCopyScratchpad,
     .read_memory = ds2431::kReadMemory},
    // Its Read Scratchpad ends without a CRC, and what it answers after a
    // copy is not relied on: the copy's AA flag is read back instead.
    {.name = "DS2433",
     .family = ds2433::kFamilyCode,
     .memory_size = ds2433::kMemorySize,
     .page_size = ds2433::kPageSize,
     .scratchpad_size = ds2433::kScratchpadSize,
     .programming_ms = ds2433::kProgrammingMs,
     .copy_check = CopyCheck::kAuthorizationFlag,
     .address_space = ds2433::kMemorySize,
     .write_scratchpad = ds2433::kWriteScratchpad,
     .read_scratchpad = ds2433::kReadScratchpad,
     .copy_scratchpad = ds2433::kCopyScratchpad,
     .read_memory = ds2433::kReadMemory},
    {.name = "DS28EC20",
     .family = ds28ec20::kFamilyCode,
     .memory_size = ds28ec20::kMemorySize,
     .page_size = ds28ec20::kPageSize,
     .scratchpad_size = ds28ec20::kScratchpadSize,
     .programming_ms = ds28ec20::kProgrammingMs,
     .scratchpad_crc = true,
     .copy_check = CopyCheck::kStatusByte,
     .register_start = ds28ec20::kRegisterPage,
     .register_size = ds28ec20::kRegisterSize,
     .address_space = ds28ec20::kAddressSpace,
     .pages_per_protection = ds28ec20::kPagesPerBlock,
     .write_scratchpad = ds28ec20::kWriteScratchpad,
     .read_scratchpad = ds28ec20::kReadScratchpad,
     .copy_scratchpad = ds28ec20::kCopyScratchpad,
     .read_memory = ds28ec20::kReadMemory,
     .extended_read = ds28ec20::kExtendedReadMemory},
    {.name = "DS2502/DS1982",
     .family = ds2502::kFamilyCode,
     .access = ChipAccess::kAddOnly,
     .memory_size = ds2502::kMemorySize,
     .page_size = ds2502::kPageSize,
     .register_start = ds2502::kMemorySize,
     .register_size = ds2502::kStatusSize,
     .address_space = ds2502::kMemorySize + ds2502::kStatusSize,
     .status_size = ds2502::kStatusSize,
     .pages_per_protection = 1,
     .write_scratchpad = ds2502::kWriteMemory,
     .read_memory = ds2502::kReadMemory,
     .read_status = ds2502::kReadStatus,
     .write_status = ds2502::kWriteStatus},
    {.name = "DS2502-E48",
     .family = ds2502::kE48FamilyCode,
     .access = ChipAccess::kAddOnly,
     .memory_size = ds2502::kMemorySize,
     .page_size = ds2502::kPageSize,
     .register_start = ds2502::kMemorySize,
     .register_size = ds2502::kStatusSize,
     .address_space = ds2502::kMemorySize + ds2502::kStatusSize,
     .status_size = ds2502::kStatusSize,
     .pages_per_protection = 1,
     .write_scratchpad = ds2502::kWriteMemory,
     .read_memory = ds2502::kReadMemory,
     .read_status = ds2502::kReadStatus,
     .write_status = ds2502::kWriteStatus},
    {.name = "DS2501",
     .family = ds2501::kFamilyCode,
     .access = ChipAccess::kAddOnly,
     .memory_size = ds2501::kMemorySize,
     .page_size = ds2501::kPageSize,
     .register_start = ds2501::kMemorySize,
     .register_size = ds2501::kStatusSize,
     .address_space = ds2501::kMemorySize + ds2501::kStatusSize,
     .status_size = ds2501::kStatusSize,
     .pages_per_protection = 1,
     .write_scratchpad = ds2501::kWriteMemory,
     .read_memory = ds2501::kReadMemory,
     .read_status = ds2501::kReadStatus,
     .write_status = ds2501::kWriteStatus},
    {.name = "DS2501-UNW",
     .family = ds2501::kUnwFamilyCode,
     .access = ChipAccess::kAddOnly,
     .memory_size = ds2501::kMemorySize,
     .page_size = ds2501::kPageSize,
     .register_start = ds2501::kMemorySize,
     .register_size = ds2501::kStatusSize,
     .address_space = ds2501::kMemorySize + ds2501::kStatusSize,
     .status_size = ds2501::kStatusSize,
     .pages_per_protection = 1,
     .write_scratchpad = ds2501::kWriteMemory,
     .read_memory = ds2501::kReadMemory,
     .read_status = ds2501::kReadStatus,
     .write_status = ds2501::kWriteStatus},
};

std::string Code(uint8_t b) { return HexText(b) + "h"; }

bool Protecting(uint8_t b) { return b == kProtectWrite || b == kProtectEprom; }

std::string ModeText(uint8_t code) {
  switch (ProtectionMode(code)) {
    case PageMode::kWriteProtected: return "write-protected (" + Code(code) + ")";
    case PageMode::kEpromMode: return "EPROM mode, bits only clear (" + Code(code) + ")";
    case PageMode::kOpen: break;
  }
  return "open (" + Code(code) + ")";
}

std::string LockText(uint8_t code, const std::string& what) {
  return (Protecting(code) ? "set (" : "not set (") + Code(code) + ")" + (Protecting(code) ? ": " + what : "");
}

// The addresses of a chip's protection bytes, which set a protection that
// cannot be undone.
std::vector<int> ProtectionBytes(const ChipDescription& chip) {
  std::vector<int> at;
  if (chip.family == ds2431::kFamilyCode) {
    for (int a = ds2431::kPageProtection; a <= ds2431::kCopyProtection; ++a) at.push_back(a);
  } else if (chip.family == ds28ec20::kFamilyCode) {
    for (int b = 0; b < ds28ec20::kBlockCount; ++b) at.push_back(ds28ec20::kBlockProtection + b);
    at.push_back(ds28ec20::kMemoryBlockLock);
    at.push_back(ds28ec20::kRegisterPageLock);
  }
  return at;
}

std::vector<std::string> DescribeDs2431(const std::vector<uint8_t>& r) {
  using namespace ds2431;
  auto at = [&](int address) { return r[address - kRegisterRow]; };
  std::vector<std::string> lines;
  for (int p = 0; p < kMemorySize / kPageSize; ++p)
    lines.push_back("page " + std::to_string(p) + ": " + ModeText(at(kPageProtection + p)));
  lines.push_back("copy protection: " +
                  LockText(at(kCopyProtection), "no copy to the registers or to a write-protected page"));
  const uint8_t factory = at(kFactoryByte);
  std::string user = factory == kProtectEprom ? "locked" : "writable";
  lines.push_back("factory byte: " + Code(factory) + " (user bytes " + user + ")");
  lines.push_back("user bytes: " + Code(at(kUserBytes)) + " " + Code(at(kUserBytes + 1)));
  return lines;
}

std::vector<std::string> DescribeDs28ec20(const std::vector<uint8_t>& r) {
  using namespace ds28ec20;
  auto at = [&](int address) { return r[address - kRegisterPage]; };
  std::vector<std::string> lines;
  for (int b = 0; b < kBlockCount; ++b) {
    const int first = b * kPagesPerBlock;
    lines.push_back("block " + std::to_string(b) + " (pages " + std::to_string(first) + "-" +
                    std::to_string(first + kPagesPerBlock - 1) + "): " + ModeText(at(kBlockProtection + b)));
  }
  lines.push_back("memory block lock: " + LockText(at(kMemoryBlockLock), "no copy to a write-protected block"));
  lines.push_back("register page lock: " + LockText(at(kRegisterPageLock), "the registers are write-protected"));
  return lines;
}

// The status memory of an add-only chip: byte 0 holds a write-protect bit
// per page (0: protected), then one redirection byte per page (FFh: none,
// else the new page's number, inverted).
std::vector<std::string> DescribeAddOnly(const ChipDescription& chip, const std::vector<uint8_t>& s) {
  std::vector<std::string> lines;
  const int pages = chip.memory_size / chip.page_size;
  for (int p = 0; p < pages; ++p) {
    std::string line = "page " + std::to_string(p) + ": ";
    line += (s[0] >> p) & 1 ? "not write-protected" : "write-protected";
    const uint8_t redirect = s[1 + p];
    line += redirect == 0xFF ? ", not redirected" : ", redirected to page " + std::to_string(static_cast<uint8_t>(~redirect));
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::span<const ChipDescription> KnownChips() { return kChips; }

const ChipDescription* ChipForFamily(uint8_t family) {
  for (const ChipDescription& c : kChips) {
    if (c.family == family) return &c;
  }
  return nullptr;
}

const ChipDescription* ChipByName(std::string_view name) {
  std::string upper;
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const ChipDescription& c : kChips) {
    std::string_view names = c.name;
    while (!names.empty()) {
      const size_t slash = names.find('/');
      if (names.substr(0, slash) == upper) return &c;
      names = slash == std::string_view::npos ? std::string_view{} : names.substr(slash + 1);
    }
  }
  return nullptr;
}

std::vector<std::string> ChipNames() {
  std::vector<std::string> names;
  for (const ChipDescription& c : kChips) {
    for (std::string_view rest = c.name; !rest.empty();) {
      const size_t slash = rest.find('/');
      std::string name;
      for (char ch : rest.substr(0, slash)) name += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      names.push_back(name);
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
  }
  return names;
}

std::string ChipNameList() {
  std::string list;
  for (const std::string& name : ChipNames()) list += (list.empty() ? "" : ", ") + name;
  return list;
}

int WritableEnd(const ChipDescription& chip) {
  return chip.register_size > 0 ? chip.register_start + chip.register_size : chip.memory_size;
}

int ProtectionStart(const ChipDescription& chip) { return chip.register_start; }

int ProtectionSize(const ChipDescription& chip) { return chip.register_size; }

PageMode ProtectionMode(uint8_t code) {
  if (code == kProtectWrite) return PageMode::kWriteProtected;
  if (code == kProtectEprom) return PageMode::kEpromMode;
  return PageMode::kOpen;
}

int FirstProtectionSet(const ChipDescription& chip, int address, const std::vector<uint8_t>& now,
                       const std::vector<uint8_t>& next) {
  if (chip.access == ChipAccess::kAddOnly) {
    for (int k = 0; k < static_cast<int>(next.size()); ++k)
      if (address + k >= chip.register_start && next[k] != now[k]) return address + k;
    return -1;
  }
  for (int a : ProtectionBytes(chip)) {
    const int k = a - address;
    if (k < 0 || k >= static_cast<int>(next.size())) continue;
    if (Protecting(next[k]) && next[k] != now[k]) return a;
  }
  return -1;
}

std::vector<std::string> DescribeProtection(const ChipDescription& chip, const std::vector<uint8_t>& bytes) {
  if (static_cast<int>(bytes.size()) < ProtectionSize(chip) || ProtectionSize(chip) == 0) return {};
  if (chip.family == ds2431::kFamilyCode) return DescribeDs2431(bytes);
  if (chip.family == ds28ec20::kFamilyCode) return DescribeDs28ec20(bytes);
  if (chip.access == ChipAccess::kAddOnly) return DescribeAddOnly(chip, bytes);
  return {};
}

}  // namespace corvalen
