// The simulated 1-Wire bus: the chip models on it, arriving and leaving,
// and its time slots as every adapter's emulator drives them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/chips.h"
#include "emulator/add_only_device.h"
#include "emulator/ds2430_device.h"
#include "emulator/eeprom_devices.h"
#include "emulator/nvram_devices.h"

namespace corvalen::emu {

// The model of `chip` with code `rom`.
std::unique_ptr<OneWireDevice> MakeDevice(const ChipDescription& chip, const RomCode& rom);

// A simulator's --rom: the code in any form corvalen-cli's --rom takes
// (ParseRomCodeAnyForm), and of `chip`'s family when a chip was named
// (`chip` may be null); anything else is refused with its reason.
Result<RomCode> DeviceRom(const std::string& text, const ChipDescription* chip);


class OneWireBus {
 public:
  // A DS2430 model, whatever the code's family.
  Ds2430Device& Add(const RomCode& rom);
  // The model of the chip that `rom`'s family names, a DS2430 for a family
  // this tool does not know.
  OneWireDevice& AddChip(const RomCode& rom);
  template <class Device>
  Device& Add(std::unique_ptr<Device> device) {
    Device& d = *device;
    devices.push_back(std::move(device));
    return d;
  }
  // The device on the bus with `rom`, whether or not it has left by
  // LeaveAfterSlots; null when there is none.
  OneWireDevice* Find(const RomCode& rom) const;
  // Takes the device with `rom` off the bus at `now_us` (PowerOff) and keeps
  // it in `removed`, memory and all, in case it comes back. False when no
  // device on the bus has that code.
  bool Remove(const RomCode& rom, int64_t now_us);
  // Takes every device off; returns how many there were.
  int RemoveAll(int64_t now_us);
  // Puts the device with `rom` that was taken off back on the bus, as it
  // was; null when none was.
  OneWireDevice* PutBack(const RomCode& rom);

  // A reset; `overdrive`: the short one that only a chip at overdrive
  // takes (the others see a slot too long for overdrive, too short for a
  // reset of their own, and keep waiting for one).
  void Reset(int64_t now_us, bool overdrive = false);
  // Wired-AND of every device still taking part; 1 when nobody talks.
  bool ReadSlot(int64_t now_us);
  // Returns the level the slot had on the bus.
  bool WriteSlot(bool bit, int64_t now_us);
  uint8_t ReadByte(int64_t now_us);
  void WriteByte(uint8_t b, int64_t now_us);
  void Settle(int64_t now_us);
  // A programming pulse on the line, to every device still on it.
  void ProgramPulse(int64_t us, double volts, int64_t now_us);
  // Whether a device answers a reset with its presence pulse.
  bool AnyPresent() const;

  // Runs `change` just before the first bus activity that starts at or
  // after `due_us` (RunChangesDue): an arrival or a departure scripted on a
  // test's clock. Changes due at the same time run in the order given.
  void ChangeAt(int64_t due_us, std::function<void(OneWireBus&, int64_t)> change);
  // What is due by `now_us`; every adapter's emulator calls it before it
  // drives the bus.
  void RunChangesDue(int64_t now_us);

  std::vector<std::unique_ptr<OneWireDevice>> devices;
  std::vector<std::unique_ptr<OneWireDevice>> removed;

 private:
  std::vector<std::pair<int64_t, std::function<void(OneWireBus&, int64_t)>>> scheduled_;  // by due time
};

// A change to the bus from outside the packet stream, such as a device put on
// or taken off, made at `now_us`.
using BusChange = std::function<void(OneWireBus& bus, int64_t now_us)>;

}  // namespace corvalen::emu
