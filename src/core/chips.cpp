#include "core/chips.h"

#include <algorithm>
#include <cctype>

#include "core/ds2430.h"
#include "core/hex_text.h"
#include "core/nvram.h"

namespace corvalen {
namespace {

constexpr ChipDescription NvramRow(const char* name, uint8_t family, int size, uint8_t copy) {
  return {.name = name,
          .family = family,
          .memory_size = size,
          .page_size = nvram::kPageSize,
          .scratchpad_size = nvram::kScratchpadSize,
          .programming_ms = nvram::kProgrammingMs,
          .copy_check = CopyCheck::kAuthorizationFlag,
          .address_space = size,
          .write_scratchpad = nvram::kWriteScratchpad,
          .read_scratchpad = nvram::kReadScratchpad,
          .copy_scratchpad = copy,
          .read_memory = nvram::kReadMemory};
}

constexpr ChipDescription kChips[] = {
    {.name = "DS2430",
     .alias = "DS1971",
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
    // The iButton NVRAMs and the DS2423: the DS2433's protocol on SRAM, so a
    // copy takes no time; its AA flag is read back.
    NvramRow("DS1992", ds1992::kFamilyCode, ds1992::kMemorySize, nvram::kCopyScratchpad),
    NvramRow("DS1993", ds1993::kFamilyCode, ds1993::kMemorySize, nvram::kCopyScratchpad),
    NvramRow("DS1995", ds1995::kFamilyCode, ds1995::kMemorySize, nvram::kCopyScratchpad),
    NvramRow("DS1996", ds1996::kFamilyCode, ds1996::kMemorySize, nvram::kCopyScratchpad),
    NvramRow("DS2423", ds2423::kFamilyCode, ds2423::kMemorySize, ds2423::kCopyScratchpad),
    // Its registers after the data memory are read, shown and never written.
    {.name = "DS28E04",
     .family = ds28e04::kFamilyCode,
     .memory_size = ds28e04::kMemorySize,
     .page_size = ds28e04::kPageSize,
     .scratchpad_size = ds28e04::kScratchpadSize,
     .programming_ms = ds28e04::kProgrammingMs,
     .scratchpad_crc = true,
     .copy_check = CopyCheck::kStatusByte,
     .address_space = ds28e04::kAddressSpace,
     .write_scratchpad = ds28e04::kWriteScratchpad,
     .read_scratchpad = ds28e04::kReadScratchpad,
     .copy_scratchpad = ds28e04::kCopyScratchpad,
     .read_memory = ds28e04::kReadMemory},
    // Written through no scratchpad: Write Memory, two bytes at a time.
    {.name = "DS28E05",
     .family = ds28e05::kFamilyCode,
     .access = ChipAccess::kSegments,
     .memory_size = ds28e05::kMemorySize,
     .page_size = ds28e05::kPageSize,
     .scratchpad_size = ds28e05::kSegmentSize,
     .whole_scratchpad = true,  // a segment is written whole
     .programming_ms = ds28e05::kProgrammingMs,
     .register_start = ds28e05::kProtection,
     .register_size = ds28e05::kProtectionSize,
     .address_space = ds28e05::kAddressSpace,
     .pages_per_protection = 1,
     .write_scratchpad = ds28e05::kWriteMemory,
     .read_memory = ds28e05::kReadMemory,
     .overdrive_only = true},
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
  } else if (chip.family == ds28e05::kFamilyCode) {
    for (int k = 0; k < ds28e05::kProtectionSize; ++k) at.push_back(ds28e05::kProtection + k);
  }
  return at;
}

// The DS28E05's protection bytes: FFh as it leaves the factory; any bit
// cleared sets a protection of the pages it guards, for good.
std::vector<std::string> DescribeDs28e05(const std::vector<uint8_t>& r) {
  static constexpr const char* kNames[] = {"PPA", "PPB", "PPC", "PPD"};
  std::vector<std::string> lines;
  for (int k = 0; k < ds28e05::kProtectionSize; ++k) {
    lines.push_back(std::string(kNames[k]) + " (" + HexText(static_cast<uint8_t>(ds28e05::kProtection + k)) +
                    "h): " + (r[k] == 0xFF ? "no protection set (FFh)" : "protection set (" + Code(r[k]) + ")"));
  }
  return lines;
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

namespace {

// Every name of `c`, as the table writes them: "DS2431", "DS28E07"; then its alias.
std::vector<std::string_view> NamesOf(const ChipDescription& c) {
  std::vector<std::string_view> names;
  for (std::string_view rest = c.name; !rest.empty();) {
    const size_t slash = rest.find('/');
    names.push_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  if (c.alias) names.push_back(c.alias);
  return names;
}

}  // namespace

const ChipDescription* ChipByName(std::string_view name) {
  std::string upper;
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const ChipDescription& c : kChips) {
    for (std::string_view n : NamesOf(c))
      if (n == upper) return &c;
  }
  return nullptr;
}

std::vector<std::string> ChipNames() {
  std::vector<std::string> names;
  for (const ChipDescription& c : kChips) {
    for (std::string_view n : NamesOf(c)) {
      std::string name;
      for (char ch : n) name += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      names.push_back(name);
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
    // Any change to a DS28E05's protection byte clears bits, which sets one.
    const bool sets = chip.family == ds28e05::kFamilyCode ? next[k] != now[k] : Protecting(next[k]);
    if (sets && next[k] != now[k]) return a;
  }
  return -1;
}

std::vector<std::string> DescribeProtection(const ChipDescription& chip, const std::vector<uint8_t>& bytes) {
  if (static_cast<int>(bytes.size()) < ProtectionSize(chip) || ProtectionSize(chip) == 0) return {};
  if (chip.family == ds2431::kFamilyCode) return DescribeDs2431(bytes);
  if (chip.family == ds28ec20::kFamilyCode) return DescribeDs28ec20(bytes);
  if (chip.family == ds28e05::kFamilyCode) return DescribeDs28e05(bytes);
  if (chip.access == ChipAccess::kAddOnly) return DescribeAddOnly(chip, bytes);
  return {};
}

}  // namespace corvalen
