#include "emulator/bus_options.h"

#include <optional>
#include <string>

#include "core/hex_text.h"
#include "core/onewire.h"
#include "emulator/bus_control.h"
#include "emulator/onewire_bus.h"

namespace corvalen::emu {
namespace {

constexpr int kMaxCount = 1000000;
// Generated codes: serial numbers from here, this far apart.
constexpr uint64_t kFirstSerial = 0x100000;
constexpr uint64_t kSerialStep = 0x10101;

}  // namespace

void BusOptions::AddGenerated(int count) {
  for (int i = 0; i < count; ++i, ++generated_) {
    const uint64_t serial = kFirstSerial + kSerialStep * static_cast<uint64_t>(generated_);
    last_ = chip_ ? &add_(MakeDevice(*chip_, MakeFamilyRom(chip_->family, serial)))
                  : &add_(std::make_unique<Ds2430Device>(MakeRom(serial)));
  }
}

void BusOptions::AddDefault() {
  if (!given_) AddGenerated(2);
}

std::vector<OptionRow> BusOptions::Rows() {
  // An option that describes the last device: refused before any.
  auto on_last = [this](const std::string& name, std::function<Result<void>(OneWireDevice&, const std::string&)> set) {
    return [this, name, set](const std::string& v) -> Result<void> {
      if (!last_) return Refused(name + " needs a device (--rom) before it");
      return set(*last_, v);
    };
  };
  auto contents = [](const std::string& name, bool (*apply)(OneWireDevice&, const std::vector<uint8_t>&),
                     std::string refused) {
    return [name, apply, refused](OneWireDevice& d, const std::string& v) -> Result<void> {
      std::optional<std::vector<uint8_t>> bytes = ParseHexBytes(v);
      if (!bytes) return Refused(name + " takes hex digits, two a byte");
      return apply(d, *bytes) ? Result<void>() : Refused(refused);
    };
  };
  return {
      {.name = "--devices", .value = "N",
       .help = "N devices with generated codes, of the chip --chip named\n"
               "before it (default 2 DS2430s when no device is named)\n",
       .refusal = "--devices takes a number",
       .set = [this](const std::string& v) -> Result<void> {
         std::optional<int> n = ParseCount(v, kMaxCount);
         if (!n) return Refused("--devices takes a number");
         given_ = true;
         AddGenerated(*n);
         return {};
       }},
      {.name = "--chip", .value = "NAME",
       .help = "the chip of the devices added after it: ds2430 (ds1971),\n"
               "ds2431, ds28e07, ds2433, ds28ec20, ds1992, ds1993, ds1995,\n"
               "ds1996, ds2423, ds28e04, ds28e05, ds2502, ds2501; without it\n"
               "a --rom code's family names the chip (a DS2430 for others)\n",
       .refusal = "--chip takes one of " + ChipNameList(),
       .set = [this](const std::string& v) -> Result<void> {
         if (!(chip_ = ChipByName(v))) return Refused("--chip takes one of " + ChipNameList() + ", not " + v);
         return {};
       }},
      {.name = "--rom", .value = "CODE",
       .help = "add a device with this code, in any form corvalen-cli's\n"
               "--rom takes: 16 hex digits, 14 and the CRC is added,\n"
               "OWFS's 14.D4C3B2A10000, Linux w1's 14-0000a1b2c3d4\n",
       .set = [this](const std::string& v) -> Result<void> {
         const Result<RomCode> rom = DeviceRom(v, chip_);
         if (!rom.ok()) return Refused("--rom: " + rom.reason());
         const ChipDescription* chip = chip_ ? chip_ : ChipForFamily(rom.value()[0]);
         last_ = chip ? &add_(MakeDevice(*chip, rom.value())) : &add_(std::make_unique<Ds2430Device>(rom.value()));
         given_ = true;
         return {};
       }},
      {.name = "--data", .value = "HEX",
       .help = "memory of the last device added, from address 0 (up to\n"
               "its memory size: 32 bytes on a DS2430)\n",
       .set = on_last("--data", contents(
                                    "--data",
                                    [](OneWireDevice& d, const std::vector<uint8_t>& bytes) {
                                      SetMemory(d, bytes);
                                      return true;
                                    },
                                    ""))},
      {.name = "--registers", .value = "HEX",
       .help = "the last device's protection registers (DS2431: from\n"
               "0080h, DS28EC20: from 0A00h, DS28E05: from 0070h) or\n"
               "status memory (DS2502, DS2501)\n",
       .set = on_last("--registers", contents("--registers", SetRegisters,
                                              "--registers is for a DS2431, DS28EC20, DS28E05, DS2502 or DS2501"))},
      {.name = "--bad-crc", .help = "the last device added has a code whose CRC fails\n",
       .set = on_last("--bad-crc", [](OneWireDevice& d, const std::string&) -> Result<void> {
         RomCode rom = d.rom();
         rom[7] = static_cast<uint8_t>(~Crc8(rom.data(), 7));
         d.SetRom(rom);
         return {};
       })},
      {.name = "--leave", .value = "SLOTS", .help = "the last device added leaves the bus after SLOTS slots\n",
       .refusal = "--leave takes a number",
       .set = on_last("--leave", [](OneWireDevice& d, const std::string& v) -> Result<void> {
         std::optional<int> n = ParseCount(v, kMaxCount);
         if (!n) return Refused("--leave takes a number");
         d.LeaveAfterSlots(*n);
         return {};
       })},
      {.name = "--copy-fails",
       .help = "the last device added accepts copies but its memory\n"
               "keeps its bytes (a worn-out chip)\n",
       .set = on_last("--copy-fails", [](OneWireDevice& d, const std::string&) -> Result<void> {
         return FailCopies(d, -1) ? Result<void>() : Refused("--copy-fails is for a chip that copies a scratchpad");
       })},
      {.name = "--stuck", .value = "ADDRESS",
       .help = "the last device added, an EPROM (DS2502, DS2501), has a byte\n"
               "at ADDRESS whose bits will not clear under a pulse\n",
       .refusal = "--stuck takes an address",
       .set = on_last("--stuck", [](OneWireDevice& d, const std::string& v) -> Result<void> {
         auto* eprom = dynamic_cast<AddOnlyDevice*>(&d);
         if (!eprom) return Refused("--stuck is for an EPROM (DS2502, DS2501)");
         std::optional<int> at = ParseCount(v, eprom->chip().memory_size - 1);
         if (!at) return Refused("--stuck takes an address within the " + std::string(eprom->chip().name) + "'s memory");
         eprom->stuck_address = *at;
         return {};
       })},
      {.name = "--locked", .value = "HEX",
       .help = "the last device added, a DS2430, has its register\n"
               "locked with HEX\n",
       .set = on_last("--locked", contents("--locked", LockRegister, "--locked is for a DS2430"))},
  };
}

}  // namespace corvalen::emu
