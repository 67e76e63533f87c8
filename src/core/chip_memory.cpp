#include "core/chip_memory.h"

#include <algorithm>

#include "core/eprom.h"
#include "core/hex_text.h"
#include "core/nvram.h"

namespace corvalen {
namespace {

OpResult Fail(ChipFault* fault, OpResult r, int address, uint8_t answer = 0) {
  if (fault) *fault = {address, answer};
  return r;
}

uint8_t Low(int address) { return static_cast<uint8_t>(address); }
uint8_t High(int address) { return static_cast<uint8_t>(address >> 8); }

std::string AddressText(int address) { return HexText(High(address)) + HexText(Low(address)) + "h"; }

// Progress over a whole transaction, after every step of `total`.
class Steps {
 public:
  Steps(const ProgressSink& sink, int total) : sink_(sink), total_(std::max(total, 1)) {}
  void Done(int n = 1) {
    done_ += n;
    if (sink_) sink_(std::min(done_, total_) * 100 / total_);
  }

 private:
  const ProgressSink& sink_;
  int total_;
  int done_ = 0;
};

// Select, the command and the two-byte target address, low byte first.
OpResult StartCommand(BusMaster& bus, const RomCode& rom, uint8_t command, int address) {
  CORVALEN_TRY(ResetSelect(bus, rom));
  const uint8_t bytes[] = {command, Low(address), High(address)};
  return bus.WriteBlock(bytes, sizeof bytes);
}

OpResult ReadInto(BusMaster& bus, int count, std::vector<uint8_t>& out, Steps* steps = nullptr) {
  const size_t from = out.size();
  out.resize(from + count);
  return bus.ReadBlock(out.data() + from, count, kPacketPauseMs, [steps](int) {
    if (steps) steps->Done();
  });
}

OpResult ReadCrc16(BusMaster& bus, uint8_t* lo, uint8_t* hi) {
  uint8_t crc[2] = {};
  CORVALEN_TRY(bus.ReadBlock(crc, 2));
  *lo = crc[0];
  *hi = crc[1];
  return OpResult::kOk;
}

OpResult ReadPlain(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int address, int size,
                   const ByteSink& on_byte, const ProgressSink& progress) {
  Steps steps(progress, size);
  CORVALEN_TRY(StartCommand(bus, rom, chip.read_memory, address));
  std::vector<uint8_t> bytes(size);
  CORVALEN_TRY(bus.ReadBlock(bytes.data(), size, kPacketPauseMs, [&](int k) {
    steps.Done();
    if (on_byte) on_byte(k, bytes[k]);
  }));
  return bus.Reset();
}

// Extended Read Memory: the chip ends every page with an inverted CRC-16,
// over the command, the address and the data for the first, over the data
// alone for the others. Reads whole pages to the end of the last one wanted.
OpResult ReadExtended(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int address, int size,
                      const ByteSink& on_byte, const ProgressSink& progress, ChipFault* fault) {
  const int end = address + size;
  const int last_page_end = (PageOf(chip, end - 1) + 1) * chip.page_size;
  const int pages = PageOf(chip, end - 1) - PageOf(chip, address) + 1;
  Steps steps(progress, last_page_end - address + 2 * pages);
  CORVALEN_TRY(StartCommand(bus, rom, chip.extended_read, address));
  const uint8_t head[] = {chip.extended_read, Low(address), High(address)};
  uint16_t crc = Crc16(head, sizeof head);
  // Through the gateway a page and its CRC at a time; a master that moves
  // blocks takes as many pages as one holds, each checked in turn.
  const int per_block = std::max(1, bus.BlockBytes() / (chip.page_size + 2));
  for (int a = address; a < end;) {
    const int first_page = PageOf(chip, a);
    const int count = std::min(per_block, PageOf(chip, end - 1) - first_page + 1);
    const int head_bytes = (first_page + 1) * chip.page_size - a;  // the first page, from `a`
    std::vector<uint8_t> block;
    if (count == 1) {
      CORVALEN_TRY(ReadInto(bus, head_bytes, block, &steps));
      uint8_t lo = 0, hi = 0;
      CORVALEN_TRY(ReadCrc16(bus, &lo, &hi));
      steps.Done(2);
      block.push_back(lo);
      block.push_back(hi);
    } else {
      CORVALEN_TRY(ReadInto(bus, head_bytes + 2 + (count - 1) * (chip.page_size + 2), block, &steps));
    }
    size_t at = 0;
    for (int p = 0; p < count; ++p) {
      const int page_start = a;
      const size_t n = p == 0 ? static_cast<size_t>(head_bytes) : static_cast<size_t>(chip.page_size);
      const uint8_t* bytes = block.data() + at;
      if (!InvertedCrc16Matches(Crc16(bytes, n, crc), bytes[n], bytes[n + 1]))
        return Fail(fault, OpResult::kBadCrc16, page_start);
      for (size_t k = 0; k < n; ++k) {
        if (a < end && on_byte) on_byte(a - address, bytes[k]);
        ++a;
      }
      at += n + 2;
      crc = 0;
    }
  }
  return bus.Reset();
}

// Command, address and the chip's CRC-8 of both; then bytes to the end of
// the field and the CRC-8 of those: the add-only chips' Read Memory and
// Read Status.
OpResult ReadAddOnly(BusMaster& bus, const RomCode& rom, uint8_t command, int address, int field_size,
                     std::vector<uint8_t>* out, const ProgressSink& progress, ChipFault* fault) {
  const int count = field_size - address;
  Steps steps(progress, count + 2);
  CORVALEN_TRY(StartCommand(bus, rom, command, address));
  const uint8_t head[] = {command, Low(address), High(address)};
  uint8_t crc = 0;
  CORVALEN_TRY(bus.ReadByte(&crc, kPacketPauseMs));
  steps.Done();
  if (crc != Crc8(head, sizeof head)) return Fail(fault, OpResult::kBadCrc8, address);
  std::vector<uint8_t> bytes;
  CORVALEN_TRY(ReadInto(bus, count, bytes, &steps));
  CORVALEN_TRY(bus.ReadByte(&crc, kPacketPauseMs));
  steps.Done();
  if (crc != Crc8(bytes.data(), bytes.size())) return Fail(fault, OpResult::kBadCrc8, address);
  *out = std::move(bytes);
  return bus.Reset();
}

OpResult ReadOnce(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int address, int size,
                  std::vector<uint8_t>* out, ChipFault* fault) {
  std::vector<uint8_t> bytes(size);
  CORVALEN_TRY(ReadChipMemory(bus, chip, rom, address, size, [&](int k, uint8_t b) { bytes[k] = b; }, nullptr,
                              fault));
  *out = std::move(bytes);
  return OpResult::kOk;
}

// Bytes that are written back unseen (a row's other bytes, the registers
// whose protection is judged) must be right: a read with a CRC once, one
// without twice, the two alike.
OpResult ReadSteady(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int address, int size,
                    std::vector<uint8_t>* out, ChipFault* fault) {
  CORVALEN_TRY(ReadOnce(bus, chip, rom, address, size, out, fault));
  if (chip.extended_read != 0 && address + size <= WritableEnd(chip)) return OpResult::kOk;
  std::vector<uint8_t> again;
  CORVALEN_TRY(ReadOnce(bus, chip, rom, address, size, &again, fault));
  if (again != *out) return Fail(fault, OpResult::kReadsDiffer, address);
  return OpResult::kOk;
}

// A copy refused, or (`unconfirmed`) one whose answer says neither way.
OpResult Unconfirmed(ChipFault* fault, int start, uint8_t answer, bool unconfirmed) {
  if (fault) *fault = {start, answer, unconfirmed};
  return OpResult::kCopyRefused;
}

// After the copy's programming time: the chip's own answer, or the AA flag
// of a Read Scratchpad.
OpResult CheckCopy(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int start, uint8_t es,
                   ChipFault* fault) {
  if (chip.copy_check == CopyCheck::kStatusByte) {
    uint8_t status = 0;
    CORVALEN_TRY(bus.ReadByte(&status, kPacketPauseMs));
    // A chip that refuses goes quiet, and the bus reads FFh.
    if (status != kCopyDone) return Unconfirmed(fault, start, status, status != kCopyIgnored);
  } else if (chip.copy_check == CopyCheck::kAuthorizationFlag) {
    CORVALEN_TRY(ResetSelect(bus, rom));
    CORVALEN_TRY(bus.WriteByte(chip.read_scratchpad));
    std::vector<uint8_t> echo;
    CORVALEN_TRY(ReadInto(bus, 3, echo));
    if (echo != std::vector<uint8_t>{Low(start), High(start), static_cast<uint8_t>(es | kEsAuthorized)}) {
      const bool refused = echo[0] == Low(start) && echo[1] == High(start) && echo[2] == es;
      return Unconfirmed(fault, start, echo[2], !refused);
    }
  }
  return bus.Reset();
}

// One scratchpad's worth, `bytes` from `start`, within one scratchpad.
OpResult WriteThroughScratchpad(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int start,
                                const std::vector<uint8_t>& bytes, ChipFault* fault) {
  const int n = static_cast<int>(bytes.size());
  const int offset = start % chip.scratchpad_size;
  const uint8_t ending = static_cast<uint8_t>(offset + n - 1);  // E/S as a good write leaves it
  const bool to_the_end = ending == chip.scratchpad_size - 1;

  // The chip sends the CRC-16 of what it received once the scratchpad is full.
  CORVALEN_TRY(StartCommand(bus, rom, chip.write_scratchpad, start));
  CORVALEN_TRY(bus.WriteBlock(bytes.data(), n));
  if (to_the_end) {
    std::vector<uint8_t> sent = {chip.write_scratchpad, Low(start), High(start)};
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    uint8_t lo = 0, hi = 0;
    CORVALEN_TRY(ReadCrc16(bus, &lo, &hi));
    if (!InvertedCrc16Matches(Crc16(sent.data(), sent.size()), lo, hi))
      return Fail(fault, OpResult::kBadCrc16, start);
  }

  // The echo: address, E/S, the data as the chip holds it (a protected page
  // holds its own bytes), and its CRC-16 after the scratchpad's end.
  CORVALEN_TRY(ResetSelect(bus, rom));
  CORVALEN_TRY(bus.WriteByte(chip.read_scratchpad));
  std::vector<uint8_t> echo = {chip.read_scratchpad};
  CORVALEN_TRY(ReadInto(bus, 3 + (chip.scratchpad_crc ? chip.scratchpad_size - offset : n), echo));
  if (chip.scratchpad_crc) {
    uint8_t lo = 0, hi = 0;
    CORVALEN_TRY(ReadCrc16(bus, &lo, &hi));
    if (!InvertedCrc16Matches(Crc16(echo.data(), echo.size()), lo, hi))
      return Fail(fault, OpResult::kBadCrc16, start);
  }
  if (echo[1] != Low(start) || echo[2] != High(start) || echo[3] != ending)
    return Fail(fault, OpResult::kScratchpadMismatch, start);
  for (int k = 0; k < n; ++k) {
    if (echo[4 + k] == bytes[k]) continue;
    // Data that came through with a good CRC was changed by the chip itself.
    const bool kept = chip.register_size > 0;
    return Fail(fault, kept ? OpResult::kWriteProtected : OpResult::kScratchpadMismatch, start + k);
  }

  // The copy, authorized by the echo; the programming time runs from when
  // the E/S byte has left this machine.
  CORVALEN_TRY(ResetSelect(bus, rom));
  const uint8_t copy[] = {chip.copy_scratchpad, Low(start), High(start)};
  CORVALEN_TRY(bus.WriteBlock(copy, sizeof copy));
  CORVALEN_TRY(bus.WriteByteAndProgram(ending, chip.programming_ms));
  return CheckCopy(bus, chip, rom, start, ending, fault);
}

// A transaction's last step: what a master kept back goes now.
OpResult Done(BusMaster& bus, OpResult r) { return r == OpResult::kOk ? bus.Sync() : r; }

// The DS2430 writes its whole memory at once, with its own transactions.
OpResult WriteDs2430(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int address,
                     const std::vector<uint8_t>& data, const ProgressSink& progress, ChipFault* fault) {
  std::vector<uint8_t> image = data;
  if (address != 0 || static_cast<int>(data.size()) != chip.memory_size) {
    CORVALEN_TRY(ReadSteady(bus, chip, rom, 0, chip.memory_size, &image, fault));
    std::copy(data.begin(), data.end(), image.begin() + address);
  }
  return WriteDataMemory(bus, rom, image, true, progress);
}

}  // namespace

namespace {

// A chip that answers only at overdrive, on a master that does not run it:
// refused before anything is sent.
bool Unreachable(BusMaster& bus, const ChipDescription& chip, ChipFault* fault) {
  if (!chip.overdrive_only || bus.RunsOverdrive()) return false;
  if (fault) *fault = {.master = bus.name()};
  return true;
}

OpResult ReadChipMemorySteps(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int address, int size,
                             const ByteSink& on_byte, const ProgressSink& progress, ChipFault* fault) {
  if (Unreachable(bus, chip, fault)) return OpResult::kNeedsOverdrive;
  if (address < 0 || size <= 0 || address + size > chip.address_space)
    return Fail(fault, OpResult::kOutOfRange, address);
  switch (chip.access) {
    case ChipAccess::kDs2430:
      return ReadDataMemory(
          bus, rom, true, address + size,
          [&](int k, uint8_t b) {
            if (k >= address && on_byte) on_byte(k - address, b);
          },
          progress);
    case ChipAccess::kAddOnly: {
      // The data memory through Read Memory, the status memory after it
      // through Read Status; each read runs to its field's end.
      const int end = address + size;
      if (address < chip.memory_size) {
        std::vector<uint8_t> bytes;
        CORVALEN_TRY(ReadAddOnly(bus, rom, chip.read_memory, address, chip.memory_size, &bytes,
                                 end <= chip.memory_size ? progress : nullptr, fault));
        for (int a = address; a < std::min(end, chip.memory_size); ++a)
          if (on_byte) on_byte(a - address, bytes[a - address]);
      }
      if (end > chip.memory_size) {
        const int from = std::max(address, chip.memory_size);
        std::vector<uint8_t> bytes;
        CORVALEN_TRY(ReadAddOnly(bus, rom, chip.read_status, from - chip.memory_size, chip.status_size, &bytes,
                                 progress, fault));
        for (int a = from; a < end; ++a)
          if (on_byte) on_byte(a - address, bytes[a - from]);
      }
      return OpResult::kOk;
    }
    case ChipAccess::kScratchpad:
    case ChipAccess::kSegments:
      break;
  }
  // The extended read covers the data memory and the registers; the
  // read-only page after them only Read Memory reaches.
  if (chip.extended_read != 0 && address + size <= WritableEnd(chip))
    return ReadExtended(bus, chip, rom, address, size, on_byte, progress, fault);
  return ReadPlain(bus, chip, rom, address, size, on_byte, progress);
}

OpResult WriteChipMemorySteps(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int address,
                              const std::vector<uint8_t>& data, ProtectionConsent consent, const ProgressSink& progress,
                              ChipFault* fault) {
  if (Unreachable(bus, chip, fault)) return OpResult::kNeedsOverdrive;
  if (chip.access == ChipAccess::kAddOnly) return WriteEprom(bus, chip, rom, address, data, consent, progress, fault);
  const int end = address + static_cast<int>(data.size());
  if (address < 0 || data.empty() || end > WritableEnd(chip)) return Fail(fault, OpResult::kOutOfRange, address);
  if (chip.access == ChipAccess::kDs2430) return WriteDs2430(bus, chip, rom, address, data, progress, fault);

  // The registers as the chip holds them, before anything is written: what
  // protection the write would set, and the rest of a register row.
  std::vector<uint8_t> registers;
  if (chip.register_size > 0 && end > chip.register_start) {
    CORVALEN_TRY(ReadSteady(bus, chip, rom, chip.register_start, chip.register_size, &registers, fault));
    const int from = std::max(address, chip.register_start);
    const std::vector<uint8_t> now(registers.begin() + (from - chip.register_start),
                                   registers.begin() + (end - chip.register_start));
    const std::vector<uint8_t> next(data.begin() + (from - address), data.end());
    const int sets = FirstProtectionSet(chip, from, now, next);
    if (sets >= 0 && consent != ProtectionConsent::kGiven) return Fail(fault, OpResult::kNeedsConsent, sets);
  }

  const int unit = chip.scratchpad_size;
  Steps steps(progress, static_cast<int>(data.size()));
  for (int first = address - address % unit; first < end; first += unit) {
    const int from = std::max(address, first);
    const int to = std::min(end, first + unit);
    std::vector<uint8_t> bytes(data.begin() + (from - address), data.begin() + (to - address));
    int start = from;
    if (chip.whole_scratchpad && to - from < unit) {
      std::vector<uint8_t> whole;
      if (!registers.empty() && first >= chip.register_start) {
        whole.assign(registers.begin() + (first - chip.register_start),
                     registers.begin() + (first - chip.register_start) + unit);
      } else {
        CORVALEN_TRY(ReadSteady(bus, chip, rom, first, unit, &whole, fault));
      }
      std::copy(bytes.begin(), bytes.end(), whole.begin() + (from - first));
      bytes = std::move(whole);
      start = first;
    }
    if (chip.access == ChipAccess::kSegments) {
      CORVALEN_TRY(WriteDs28e05Segment(bus, rom, start, bytes.data(), fault));
    } else {
      CORVALEN_TRY(WriteThroughScratchpad(bus, chip, rom, start, bytes, fault));
    }
    steps.Done(to - from);
  }
  return OpResult::kOk;
}

OpResult ReadChipStatusSteps(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, const ByteSink& on_byte,
                             const ProgressSink& progress, ChipFault* fault) {
  if (chip.read_status == 0) return Fail(fault, OpResult::kOutOfRange, 0);
  std::vector<uint8_t> bytes;
  CORVALEN_TRY(ReadAddOnly(bus, rom, chip.read_status, 0, chip.status_size, &bytes, progress, fault));
  for (size_t k = 0; k < bytes.size(); ++k)
    if (on_byte) on_byte(static_cast<int>(k), bytes[k]);
  return OpResult::kOk;
}

OpResult ReadProtectionSteps(BusMaster& bus, const ChipDescription& chip, const RomCode& rom,
                             std::vector<uint8_t>* bytes, ChipFault* fault) {
  std::vector<uint8_t> read(ProtectionSize(chip));
  const ByteSink into = [&](int k, uint8_t b) { read[k] = b; };
  if (chip.status_size > 0) {
    CORVALEN_TRY(ReadChipStatus(bus, chip, rom, into, nullptr, fault));
  } else if (chip.register_size > 0) {
    CORVALEN_TRY(ReadChipMemory(bus, chip, rom, chip.register_start, chip.register_size, into, nullptr, fault));
  } else {
    return Fail(fault, OpResult::kOutOfRange, 0);
  }
  *bytes = std::move(read);
  return OpResult::kOk;
}

}  // namespace

OpResult ReadChipMemory(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int address, int size,
                        const ByteSink& on_byte, const ProgressSink& progress, ChipFault* fault) {
  return Done(bus, ReadChipMemorySteps(bus, chip, rom, address, size, on_byte, progress, fault));
}

OpResult WriteChipMemory(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int address,
                         const std::vector<uint8_t>& data, ProtectionConsent consent, const ProgressSink& progress,
                         ChipFault* fault) {
  return Done(bus, WriteChipMemorySteps(bus, chip, rom, address, data, consent, progress, fault));
}

OpResult ReadChipStatus(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, const ByteSink& on_byte,
                        const ProgressSink& progress, ChipFault* fault) {
  return Done(bus, ReadChipStatusSteps(bus, chip, rom, on_byte, progress, fault));
}

OpResult ReadProtection(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, std::vector<uint8_t>* bytes,
                        ChipFault* fault) {
  return Done(bus, ReadProtectionSteps(bus, chip, rom, bytes, fault));
}

std::string FaultPlace(const ChipDescription& chip, const ChipFault& fault) {
  if (fault.address >= chip.memory_size)
    return (chip.status_size > 0 ? "the status memory at " : "the registers at ") + AddressText(fault.address);
  if (fault.address >= 0) return "page " + std::to_string(PageOf(chip, fault.address));
  return std::string("the ") + chip.name;
}

std::string FaultText(const ChipDescription& chip, OpResult r, const ChipFault& fault) {
  const std::string name = chip.name;
  const std::string where = FaultPlace(chip, fault);
  if (r == OpResult::kCopyRefused && fault.unconfirmed) {
    return "the " + name + " did not confirm the copy to " + where + " (" +
           (chip.copy_check == CopyCheck::kAuthorizationFlag
                ? std::string("its scratchpad's echo was not the one written")
                : "it answered " + HexText(fault.answer) + "h, not AAh") +
           "): its bytes may have landed; the bus is noisy";
  }
  switch (r) {
    case OpResult::kBadCrc16: return "CRC16 of " + where + " wrong: the bus is noisy";
    case OpResult::kBadCrc8:
      return "CRC8 of the data from " + AddressText(std::max(fault.address, 0)) + " wrong: the bus is noisy";
    case OpResult::kReadsDiffer: return "two reads of " + where + " differed: the bus is noisy";
    case OpResult::kScratchpadMismatch:
      return "the scratchpad for " + where + " did not hold what was sent: the bus is noisy";
    case OpResult::kWriteProtected:
      return where + " kept its byte at " + AddressText(fault.address) +
             ": it is write-protected, or in EPROM mode where bits only clear";
    case OpResult::kCopyRefused:
      if (chip.copy_check == CopyCheck::kAuthorizationFlag)
        return "the " + name + " refused the copy to " + where + " (its AA flag stayed clear)";
      return "the " + name + " refused the copy to " + where + " (it answered " + HexText(fault.answer) +
             "h, not AAh)";
    case OpResult::kNeedsConsent:
      return "the write would set protection at " + AddressText(fault.address) +
             ", which cannot be undone: it needs consent";
    case OpResult::kReadOnlyChip:
      return "programming the " + name + " needs a 12 V programming pulse";
    case OpResult::kBitsOnlyClear:
      return "the " + name + "'s byte at " + AddressText(fault.address) + " holds " + HexText(fault.answer) +
             "h: its bits only go from 1 to 0, and the new byte needs one of them 1 again, which no EPROM can do";
    case OpResult::kNotProgrammed:
      return "the " + name + "'s byte at " + AddressText(fault.address) + " read back " + HexText(fault.answer) +
             "h after its programming pulse: it did not program (a weak 12 V supply, or a worn chip); the bytes "
             "before it are written";
    case OpResult::kOutOfRange: return "the range lies outside the " + name + "'s memory";
    case OpResult::kNeedsOverdrive:
      return "the " + name + " answers only at overdrive, which the " + (fault.master.empty() ? "adapter" : fault.master) +
             " does not run: use Corvalen's gateway in its framed mode (without --no-overdrive)";
    default: return {};
  }
}

}  // namespace corvalen
