#include "core/eprom.h"

#include <algorithm>
#include <functional>

namespace corvalen {
namespace {

// Write Status's pages are guarded by their bits in status byte 0.
constexpr int kWriteProtectByte = 0;

OpResult Fail(ChipFault* fault, OpResult r, int address, uint8_t answer = 0) {
  if (fault) *fault = {address, answer};
  return r;
}

uint8_t Low(int address) { return static_cast<uint8_t>(address); }
uint8_t High(int address) { return static_cast<uint8_t>(address >> 8); }

// One run of consecutive bytes in one field (data or status memory): the
// command once, then byte after byte, each checked by its CRC-8 before its
// pulse and read back after it. `at` is the field's own address; `shown`
// the address the caller gave, for the fault.
OpResult ProgramRun(BusMaster& bus, const RomCode& rom, uint8_t command, int at, const uint8_t* bytes, int n,
                    int shown, const std::function<void()>& done, ChipFault* fault) {
  CORVALEN_TRY(ResetSelect(bus, rom));
  const uint8_t head[] = {command, Low(at), High(at), bytes[0]};
  CORVALEN_TRY(bus.WriteBlock(head, sizeof head));
  uint8_t expected = Crc8(head, sizeof head);
  for (int k = 0; k < n; ++k) {
    if (k > 0) {
      CORVALEN_TRY(bus.WriteByte(bytes[k]));
      expected = Crc8(&bytes[k], 1, Low(at + k));
    }
    uint8_t crc = 0;
    CORVALEN_TRY(bus.ReadByte(&crc));
    // A CRC that fails means the chip heard another byte or address: no
    // pulse is given, so nothing is programmed.
    if (crc != expected) return Fail(fault, OpResult::kBadCrc8, shown + k);
    CORVALEN_TRY(bus.ProgramPulse(kEpromPulseUs));
    uint8_t held = 0;
    CORVALEN_TRY(bus.ReadByte(&held));
    if (held != bytes[k]) return Fail(fault, OpResult::kNotProgrammed, shown + k, held);
    if (done) done();
  }
  return bus.Reset();
}

}  // namespace

int FirstBitToSet(int address, const std::vector<uint8_t>& now, const std::vector<uint8_t>& next) {
  for (size_t k = 0; k < next.size() && k < now.size(); ++k)
    if ((next[k] & ~now[k]) != 0) return address + static_cast<int>(k);
  return -1;
}

OpResult WriteEprom(BusMaster& bus, const ChipDescription& chip, const RomCode& rom, int address,
                    const std::vector<uint8_t>& data, ProtectionConsent consent, const ProgressSink& progress,
                    ChipFault* fault) {
  const int end = address + static_cast<int>(data.size());
  if (address < 0 || data.empty() || end > WritableEnd(chip)) return Fail(fault, OpResult::kOutOfRange, address);
  if (!bus.CanProgramPulse()) return Fail(fault, OpResult::kReadOnlyChip, address);

  // What the chip holds now, its CRCs checked: the range, and the status
  // memory that says which pages take no more writes.
  std::vector<uint8_t> now(data.size());
  CORVALEN_TRY(ReadChipMemory(bus, chip, rom, address, static_cast<int>(data.size()),
                              [&](int k, uint8_t b) { now[k] = b; }, nullptr, fault));
  std::vector<uint8_t> status(chip.status_size);
  CORVALEN_TRY(ReadChipStatus(bus, chip, rom, [&](int k, uint8_t b) { status[k] = b; }, nullptr, fault));
  // The reads' resets may have told the master more about its supply.
  if (!bus.CanProgramPulse()) return Fail(fault, OpResult::kReadOnlyChip, address);

  if (const int at = FirstBitToSet(address, now, data); at >= 0)
    return Fail(fault, OpResult::kBitsOnlyClear, at, now[at - address]);
  for (int a = address; a < std::min(end, chip.memory_size); ++a) {
    const bool changes = data[a - address] != now[a - address];
    if (changes && !((status[kWriteProtectByte] >> PageOf(chip, a)) & 1))
      return Fail(fault, OpResult::kWriteProtected, a);
  }
  if (const int at = FirstProtectionSet(chip, address, now, data); at >= 0 && consent != ProtectionConsent::kGiven)
    return Fail(fault, OpResult::kNeedsConsent, at);

  int to_program = 0;
  for (size_t k = 0; k < data.size(); ++k) to_program += data[k] != now[k] ? 1 : 0;
  int programmed = 0;
  const std::function<void()> done = [&] {
    ++programmed;
    if (progress) progress(programmed * 100 / std::max(to_program, 1));
  };
  // Runs of bytes that change, each within one field: the data first, so
  // that protection set by the same write comes after the bytes it guards.
  for (int a = address; a < end;) {
    if (data[a - address] == now[a - address]) {
      ++a;
      continue;
    }
    const bool in_status = a >= chip.memory_size;
    const int field_end = in_status ? end : std::min(end, chip.memory_size);
    int last = a;
    while (last < field_end && data[last - address] != now[last - address]) ++last;
    const uint8_t command = in_status ? chip.write_status : chip.write_scratchpad;
    const int at = in_status ? a - chip.memory_size : a;
    CORVALEN_TRY(ProgramRun(bus, rom, command, at, data.data() + (a - address), last - a, a, done, fault));
    a = last;
  }
  if (progress) progress(100);
  return OpResult::kOk;
}

}  // namespace corvalen
