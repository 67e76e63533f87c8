#include "emulator/onewire_bus.h"

#include <algorithm>

#include "core/hex_text.h"
#include "core/nvram.h"

namespace corvalen::emu {

Result<RomCode> DeviceRom(const std::string& text, const ChipDescription* chip) {
  Result<RomCode> rom = ParseRomCodeAnyForm(text);
  if (rom.ok() && chip && rom.value()[0] != chip->family) {
    return Result<RomCode>::Failed(text + " is not a code of the " + chip->name + " (family " + HexText(chip->family) +
                                   ")");
  }
  return rom;
}

std::unique_ptr<OneWireDevice> MakeDevice(const ChipDescription& chip, const RomCode& rom) {
  switch (chip.family) {
    case ds2431::kFamilyCode: return std::make_unique<Ds2431Device>(rom);
    case ds2433::kFamilyCode: return std::make_unique<Ds2433Device>(rom);
    case ds28ec20::kFamilyCode: return std::make_unique<Ds28ec20Device>(rom);
    case ds2423::kFamilyCode: return std::make_unique<Ds2423Device>(rom);
    case ds28e05::kFamilyCode: return std::make_unique<Ds28e05Device>(rom);
    default: break;
  }
  if (chip.access == ChipAccess::kAddOnly) return std::make_unique<AddOnlyDevice>(chip, rom);
  if (chip.access == ChipAccess::kScratchpad) return std::make_unique<ScratchpadEepromDevice>(chip, rom);
  return std::make_unique<Ds2430Device>(rom);
}

Ds2430Device& OneWireBus::Add(const RomCode& rom) { return Add(std::make_unique<Ds2430Device>(rom)); }

OneWireDevice& OneWireBus::AddChip(const RomCode& rom) {
  const ChipDescription* chip = ChipForFamily(rom[0]);
  if (!chip) return Add(rom);
  return Add(MakeDevice(*chip, rom));
}

OneWireDevice* OneWireBus::Find(const RomCode& rom) const {
  for (const auto& d : devices) {
    if (d->rom() == rom) return d.get();
  }
  return nullptr;
}

bool OneWireBus::Remove(const RomCode& rom, int64_t now_us) {
  for (auto it = devices.begin(); it != devices.end(); ++it) {
    if ((*it)->rom() != rom) continue;
    (*it)->PowerOff(now_us);
    removed.push_back(std::move(*it));
    devices.erase(it);
    return true;
  }
  return false;
}

int OneWireBus::RemoveAll(int64_t now_us) {
  const int n = static_cast<int>(devices.size());
  for (auto& d : devices) {
    d->PowerOff(now_us);
    removed.push_back(std::move(d));
  }
  devices.clear();
  return n;
}

OneWireDevice* OneWireBus::PutBack(const RomCode& rom) {
  for (auto it = removed.begin(); it != removed.end(); ++it) {
    if ((*it)->rom() != rom) continue;
    OneWireDevice* d = it->get();
    devices.push_back(std::move(*it));
    removed.erase(it);
    return d;
  }
  return nullptr;
}

void OneWireBus::Reset(int64_t now_us, bool overdrive) {
  for (auto& d : devices)
    if (!overdrive || d->overdrive()) d->Reset(now_us, false, overdrive);
}

// A read slot is a write of 1: the master releases the line at once and any
// device sending a 0 holds it low. A written 0 keeps the line low whatever
// the devices do.
bool OneWireBus::WriteSlot(bool bit, int64_t now_us) {
  bool level = true;
  for (auto& d : devices) level = d->SlotBegin(now_us) && level;
  level = level && bit;
  for (auto& d : devices) d->SlotSample(level, now_us);
  return level;
}

bool OneWireBus::ReadSlot(int64_t now_us) { return WriteSlot(true, now_us); }

uint8_t OneWireBus::ReadByte(int64_t now_us) {
  uint8_t b = 0;
  for (int i = 0; i < 8; ++i) b |= static_cast<uint8_t>(ReadSlot(now_us) ? 1u << i : 0);
  return b;
}

void OneWireBus::WriteByte(uint8_t b, int64_t now_us) {
  for (int i = 0; i < 8; ++i) WriteSlot((b >> i) & 1, now_us);
}

void OneWireBus::Settle(int64_t now_us) {
  for (auto& d : devices) d->Settle(now_us);
}

void OneWireBus::ProgramPulse(int64_t us, double volts, int64_t now_us) {
  for (auto& d : devices)
    if (d->present()) d->ProgramPulse(us, volts, now_us);
}

bool OneWireBus::AnyPresent() const {
  // The bus runs at standard speed, where a chip that speaks only at
  // overdrive gives no presence pulse.
  for (const auto& d : devices)
    if (d->present() && !d->overdrive_only()) return true;
  return false;
}

void OneWireBus::ChangeAt(int64_t due_us, std::function<void(OneWireBus&, int64_t)> change) {
  auto at = std::upper_bound(scheduled_.begin(), scheduled_.end(), due_us,
                             [](int64_t due, const auto& entry) { return due < entry.first; });
  scheduled_.insert(at, {due_us, std::move(change)});
}

void OneWireBus::RunChangesDue(int64_t now_us) {
  while (!scheduled_.empty() && scheduled_.front().first <= now_us) {
    auto change = std::move(scheduled_.front().second);
    scheduled_.erase(scheduled_.begin());
    change(*this, now_us);
  }
}

}  // namespace corvalen::emu
