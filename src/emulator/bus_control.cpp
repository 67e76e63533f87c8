#include "emulator/bus_control.h"

#include <algorithm>
#include <climits>

#include "core/hex_text.h"
#include "core/nvram.h"
#include "emulator/add_only_device.h"
#include "emulator/ds2430_device.h"
#include "emulator/eeprom_devices.h"
#include "emulator/nvram_devices.h"

namespace corvalen::emu {
namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

Result<BusCommand> Fail(const std::string& why) { return Result<BusCommand>::Failed(why); }

// Puts `bytes` into `into` from `offset`, at most `room` of them.
template <class Container>
void Fill(Container& into, const std::vector<uint8_t>& bytes, size_t offset, size_t room) {
  const size_t n = std::min(bytes.size(), room);
  std::copy(bytes.begin(), bytes.begin() + n, into.begin() + offset);
}

bool HasRegisters(const OneWireDevice& device) {
  if (dynamic_cast<const Ds28e05Device*>(&device)) return true;
  if (auto* e = dynamic_cast<const ScratchpadEepromDevice*>(&device)) return e->chip().register_size > 0;
  return dynamic_cast<const AddOnlyDevice*>(&device) != nullptr;
}

bool CopiesScratchpad(const OneWireDevice& device) {
  return dynamic_cast<const Ds2430Device*>(&device) || dynamic_cast<const ScratchpadEepromDevice*>(&device) ||
         dynamic_cast<const Ds28e05Device*>(&device);
}

// Why `command`'s contents do not fit `device`; empty when they do.
std::string Misfit(const BusCommand& command, const OneWireDevice& device) {
  if (command.registers && !HasRegisters(device)) return "registers are for a DS2431, DS28EC20, DS28E05, DS2502 or DS2501";
  if (command.locked && !dynamic_cast<const Ds2430Device*>(&device)) return "locked is for a DS2430";
  if (command.copy_fails != 0 && !CopiesScratchpad(device)) return "copy-fails is for a chip that copies a scratchpad";
  return {};
}

void Configure(const BusCommand& command, OneWireDevice& device) {
  if (command.data) SetMemory(device, *command.data);
  if (command.registers) SetRegisters(device, *command.registers);
  if (command.locked) LockRegister(device, *command.locked);
  if (command.copy_fails != 0) FailCopies(device, command.copy_fails);
}

std::string Error(const std::string& why) { return "error: " + why; }

std::string Add(const BusCommand& command, OneWireBus& bus, int64_t now_us) {
  const std::string code = RomHex(command.rom);
  if (OneWireDevice* there = bus.Find(command.rom)) {
    if (there->present()) return Error(code + " is on the bus already");
    bus.Remove(command.rom, now_us);  // it left by leave-after: it comes back from where removed ones wait
  }
  auto was = std::find_if(bus.removed.begin(), bus.removed.end(),
                          [&](const auto& d) { return d->rom() == command.rom; });
  if (was != bus.removed.end()) {
    if (command.chip && ChipNameOf(**was) != command.chip->name) {
      return Error(code + " was a " + ChipNameOf(**was) + " when it was on the bus");
    }
    if (std::string why = Misfit(command, **was); !why.empty()) return Error(why);
    OneWireDevice& back = *bus.PutBack(command.rom);
    Configure(command, back);
    return "ok add " + code + " " + ChipNameOf(back) + " (back, with its memory)";
  }
  if (command.chip && command.rom[0] != command.chip->family) {
    return Error(code + " is not a code of the " + command.chip->name + " (family " + HexText(command.chip->family) +
                 ")");
  }
  const ChipDescription* chip = command.chip ? command.chip : ChipForFamily(command.rom[0]);
  std::unique_ptr<OneWireDevice> device =
      chip ? MakeDevice(*chip, command.rom) : std::make_unique<Ds2430Device>(command.rom);
  if (std::string why = Misfit(command, *device); !why.empty()) return Error(why);
  Configure(command, *device);
  OneWireDevice& added = bus.Add(std::move(device));
  return "ok add " + code + " " + ChipNameOf(added);
}

}  // namespace

BusCommand BusCommand::Add(const RomCode& rom, const ChipDescription* chip, std::optional<std::vector<uint8_t>> data) {
  BusCommand c;
  c.kind = Kind::kAdd;
  c.rom = rom;
  c.chip = chip;
  c.data = std::move(data);
  return c;
}

BusCommand BusCommand::Remove(const RomCode& rom) {
  BusCommand c;
  c.kind = Kind::kRemove;
  c.rom = rom;
  return c;
}

BusCommand BusCommand::RemoveAll() {
  BusCommand c;
  c.kind = Kind::kRemoveAll;
  return c;
}

BusCommand BusCommand::LeaveAfter(const RomCode& rom, int time_slots) {
  BusCommand c;
  c.kind = Kind::kLeaveAfter;
  c.rom = rom;
  c.time_slots = time_slots;
  return c;
}

BusCommand BusCommand::List() { return BusCommand{}; }

bool IsBlankControlLine(const std::string& line) {
  const std::vector<std::string> words = Words(line);
  return words.empty() || words[0][0] == '#';
}

Result<BusCommand> ParseBusCommand(const std::string& line) {
  const std::vector<std::string> w = Words(line);
  if (w.empty()) return Fail("no command");
  const std::string& verb = w[0];
  std::string why;
  auto rom_at = [&](size_t i) -> std::optional<RomCode> {
    if (i >= w.size()) {
      why = verb + " needs a ROM code";
      return std::nullopt;
    }
    const Result<RomCode> rom = ParseRomCodeAnyForm(w[i]);
    if (!rom.ok()) {
      why = rom.reason();
      return std::nullopt;
    }
    return rom.value();
  };
  if (verb == "list") {
    if (w.size() != 1) return Fail("list takes nothing after it");
    return BusCommand::List();
  }
  if (verb == "remove") {
    if (w.size() == 2 && w[1] == "all") return BusCommand::RemoveAll();
    std::optional<RomCode> rom = rom_at(1);
    if (!rom) return Fail(why);
    if (w.size() != 2) return Fail("remove takes one ROM code, or all");
    return BusCommand::Remove(*rom);
  }
  if (verb == "leave-after") {
    std::optional<RomCode> rom = rom_at(1);
    if (!rom) return Fail(why);
    std::optional<int> slots = w.size() == 3 ? ParseCount(w[2], INT_MAX) : std::nullopt;
    if (!slots) return Fail("leave-after takes a ROM code and a number of time slots");
    return BusCommand::LeaveAfter(*rom, *slots);
  }
  if (verb != "add") return Fail("unknown command \"" + verb + "\": add, remove, leave-after or list");

  size_t i = 1;
  const ChipDescription* chip = i < w.size() ? ChipByName(w[i]) : nullptr;
  if (chip) ++i;
  std::optional<RomCode> rom = rom_at(i++);
  if (!rom) return Fail(why);
  BusCommand c = BusCommand::Add(*rom, chip);
  while (i < w.size()) {
    const std::string& word = w[i++];
    std::optional<std::vector<uint8_t>>* bytes = word == "data"        ? &c.data
                                                 : word == "registers" ? &c.registers
                                                 : word == "locked"    ? &c.locked
                                                                       : nullptr;
    if (bytes) {
      if (i < w.size()) *bytes = ParseHexBytes(w[i++]);
      if (!*bytes) return Fail(word + " takes hex digits, two a byte");
    } else if (word == "copy-fails") {
      c.copy_fails = -1;
      if (i < w.size()) {
        if (std::optional<int> n = ParseCount(w[i], INT_MAX)) {
          c.copy_fails = *n;
          ++i;
        }
      }
    } else {
      return Fail("add: \"" + word + "\" is none of data, registers, locked, copy-fails");
    }
  }
  return c;
}

std::string ApplyBusCommand(const BusCommand& command, OneWireBus& bus, int64_t now_us) {
  const std::string code = RomHex(command.rom);
  switch (command.kind) {
    case BusCommand::Kind::kAdd:
      return Add(command, bus, now_us);
    case BusCommand::Kind::kRemove:
      if (!bus.Remove(command.rom, now_us)) return Error("no device " + code + " is on the bus");
      return "ok remove " + code;
    case BusCommand::Kind::kRemoveAll: {
      const int n = bus.RemoveAll(now_us);
      return "ok remove all (" + std::to_string(n) + (n == 1 ? " device)" : " devices)");
    }
    case BusCommand::Kind::kLeaveAfter: {
      OneWireDevice* d = bus.Find(command.rom);
      if (!d || !d->present()) return Error("no device " + code + " is on the bus");
      d->LeaveAfterSlots(command.time_slots);
      return "ok leave-after " + code + " " + std::to_string(command.time_slots);
    }
    case BusCommand::Kind::kList: {
      std::string reply = "ok list";
      for (const auto& d : bus.devices) {
        reply += (reply == "ok list" ? " " : ", ") + RomHex(d->rom()) + " " + ChipNameOf(*d);
        if (!d->present()) reply += " (left)";
      }
      return reply == "ok list" ? reply + " (none)" : reply;
    }
  }
  return Error("unknown command");
}

std::string ChipNameOf(const OneWireDevice& device) {
  if (auto* e = dynamic_cast<const ScratchpadEepromDevice*>(&device)) return e->chip().name;
  if (auto* a = dynamic_cast<const AddOnlyDevice*>(&device)) return a->chip().name;
  if (dynamic_cast<const Ds28e05Device*>(&device)) return ChipForFamily(ds28e05::kFamilyCode)->name;
  return "DS2430";
}

void SetMemory(OneWireDevice& device, const std::vector<uint8_t>& bytes) {
  if (auto* d = dynamic_cast<Ds2430Device*>(&device)) {
    Fill(d->eeprom, bytes, 0, kEepromSize);
    d->scratchpad = d->eeprom;
  } else if (auto* e = dynamic_cast<ScratchpadEepromDevice*>(&device)) {
    Fill(e->memory, bytes, 0, e->chip().memory_size);
  } else if (auto* a = dynamic_cast<AddOnlyDevice*>(&device)) {
    Fill(a->memory, bytes, 0, a->memory.size());
  } else if (auto* f = dynamic_cast<Ds28e05Device*>(&device)) {
    Fill(f->memory, bytes, 0, ds28e05::kMemorySize);
  }
}

bool SetRegisters(OneWireDevice& device, const std::vector<uint8_t>& bytes) {
  if (!HasRegisters(device)) return false;
  if (auto* e = dynamic_cast<ScratchpadEepromDevice*>(&device)) {
    Fill(e->memory, bytes, e->chip().register_start, e->chip().register_size);
  } else if (auto* a = dynamic_cast<AddOnlyDevice*>(&device)) {
    Fill(a->status, bytes, 0, a->status.size());
  } else if (auto* f = dynamic_cast<Ds28e05Device*>(&device)) {
    Fill(f->memory, bytes, ds28e05::kProtection, ds28e05::kProtectionSize);
  }
  return true;
}

bool LockRegister(OneWireDevice& device, const std::vector<uint8_t>& contents) {
  auto* dev = dynamic_cast<Ds2430Device*>(&device);
  if (!dev) return false;
  std::vector<uint8_t> reg = contents;
  reg.resize(kAppRegisterSize, 0xFF);
  std::copy(reg.begin(), reg.end(), dev->app_scratchpad.begin());
  dev->Reset(0);
  for (uint8_t cmd : {kSkipRom, ds2430::kCopyLockAppRegister, ds2430::kValidationKey}) {
    for (int bit = 0; bit < 8; ++bit) {
      dev->SlotBegin(0);
      dev->SlotSample((cmd >> bit) & 1, 0);
    }
  }
  dev->Settle(kProgrammingUs);
  return true;
}

bool FailCopies(OneWireDevice& device, int count) {
  auto* d = dynamic_cast<Ds2430Device*>(&device);
  auto* e = dynamic_cast<ScratchpadEepromDevice*>(&device);
  auto* f = dynamic_cast<Ds28e05Device*>(&device);
  if (!d && !e && !f) return false;
  bool& always = d ? d->copy_does_not_take : e ? e->copy_does_not_take : f->copy_does_not_take;
  int& next = d ? d->failing_copies : e ? e->failing_copies : f->failing_copies;
  always = count < 0;
  next = std::max(count, 0);
  return true;
}

}  // namespace corvalen::emu
