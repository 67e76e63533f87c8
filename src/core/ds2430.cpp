#include "core/ds2430.h"

namespace corvalen {
namespace {

using namespace ds2430;

constexpr int kStatusProgress = 50;

OpResult ReadBytes(BusMaster& bus, int count, const ByteSink& on_byte, const ProgressSink& progress) {
  std::vector<uint8_t> bytes(count);
  return bus.ReadBlock(bytes.data(), count, kPacketPauseMs, [&](int k) {
    if (progress) progress((k + 1) * 100 / count);
    if (on_byte) on_byte(k, bytes[k]);
  });
}

OpResult WriteBytes(BusMaster& bus, const std::vector<uint8_t>& data, int pause_ms,
                    const ProgressSink& progress) {
  const int count = static_cast<int>(data.size());
  return bus.WriteBlock(data.data(), count, pause_ms, [&](int k) {
    if (progress) progress((k + 1) * 100 / count);
  });
}

// A second transaction: select, command, key, then the programming time.
OpResult CopyWithKey(BusMaster& bus, const RomCode& rom, uint8_t command) {
  CORVALEN_TRY(ResetSelect(bus, rom));
  CORVALEN_TRY(bus.WriteByte(command));
  return bus.WriteByteAndProgram(kValidationKey, kProgrammingMs);
}

// A transaction's last step: what a master kept back goes now.
OpResult Done(BusMaster& bus, OpResult r) { return r == OpResult::kOk ? bus.Sync() : r; }

OpResult ReadDataMemorySteps(BusMaster& bus, const RomCode& rom, bool eeprom, int size,
                             const ByteSink& on_byte, const ProgressSink& progress) {
  CORVALEN_TRY(ResetSelect(bus, rom));
  CORVALEN_TRY(bus.WriteByte(eeprom ? kReadMemory : kReadScratchpad, kLongPauseMs));
  CORVALEN_TRY(bus.WriteByte(kStartAddress));
  CORVALEN_TRY(ReadBytes(bus, size, on_byte, progress));
  return bus.Reset();
}

OpResult WriteDataMemorySteps(BusMaster& bus, const RomCode& rom, const std::vector<uint8_t>& data,
                              bool copy, const ProgressSink& progress) {
  CORVALEN_TRY(ResetSelect(bus, rom));
  CORVALEN_TRY(bus.WriteByte(kWriteScratchpad));
  CORVALEN_TRY(bus.WriteByte(kStartAddress));
  CORVALEN_TRY(WriteBytes(bus, data, kPacketPauseMs, progress));
  if (copy) return CopyScratchpad(bus, rom);
  return OpResult::kOk;
}

OpResult ReadAppRegisterSteps(BusMaster& bus, const RomCode& rom, const ByteSink& on_byte,
                              const ProgressSink& progress) {
  CORVALEN_TRY(ResetSelect(bus, rom));
  CORVALEN_TRY(bus.WriteByte(kReadAppRegister, kLongPauseMs));
  CORVALEN_TRY(bus.WriteByte(kStartAddress));
  CORVALEN_TRY(ReadBytes(bus, kAppRegisterSize, on_byte, progress));
  return bus.Reset();
}

OpResult WriteAppRegisterSteps(BusMaster& bus, const RomCode& rom, const std::vector<uint8_t>& data,
                               bool lock, const ProgressSink& progress) {
  CORVALEN_TRY(ResetSelect(bus, rom));
  CORVALEN_TRY(bus.WriteByte(kWriteAppRegister));
  CORVALEN_TRY(bus.WriteByte(kStartAddress));
  // The register's EEPROM cells need the long pause after every byte.
  CORVALEN_TRY(WriteBytes(bus, data, kLongPauseMs, progress));
  if (lock) return CopyWithKey(bus, rom, kCopyLockAppRegister);
  return OpResult::kOk;
}

OpResult ReadStatusRegisterSteps(BusMaster& bus, const RomCode& rom, const ByteSink& on_status,
                                 const ProgressSink& progress) {
  CORVALEN_TRY(ResetSelect(bus, rom));
  CORVALEN_TRY(bus.WriteByte(kReadStatusRegister));
  CORVALEN_TRY(bus.WriteByte(kStatusValidation));
  uint8_t b = 0;
  CORVALEN_TRY(bus.ReadByte(&b, kPacketPauseMs));
  if (progress) progress(kStatusProgress);
  if (on_status) on_status(0, b);
  return bus.Reset();
}

}  // namespace

OpResult ReadDataMemory(BusMaster& bus, const RomCode& rom, bool eeprom, int size,
                        const ByteSink& on_byte, const ProgressSink& progress) {
  return Done(bus, ReadDataMemorySteps(bus, rom, eeprom, size, on_byte, progress));
}

OpResult WriteDataMemory(BusMaster& bus, const RomCode& rom, const std::vector<uint8_t>& data,
                         bool copy, const ProgressSink& progress) {
  return Done(bus, WriteDataMemorySteps(bus, rom, data, copy, progress));
}

OpResult CopyScratchpad(BusMaster& bus, const RomCode& rom) {
  return Done(bus, CopyWithKey(bus, rom, kCopyScratchpad));
}

OpResult ReadAppRegister(BusMaster& bus, const RomCode& rom, const ByteSink& on_byte,
                         const ProgressSink& progress) {
  return Done(bus, ReadAppRegisterSteps(bus, rom, on_byte, progress));
}

OpResult WriteAppRegister(BusMaster& bus, const RomCode& rom, const std::vector<uint8_t>& data,
                          bool lock, const ProgressSink& progress) {
  return Done(bus, WriteAppRegisterSteps(bus, rom, data, lock, progress));
}

OpResult ReadStatusRegister(BusMaster& bus, const RomCode& rom, const ByteSink& on_status,
                            const ProgressSink& progress) {
  return Done(bus, ReadStatusRegisterSteps(bus, rom, on_status, progress));
}

}  // namespace corvalen
