// The devices a simulator's command line puts on its bus, as rows of the
// program's option table: --chip names the chip of the devices added after
// it, --devices adds some with generated codes, --rom one with its code,
// and the rest describe the last device added. corvalen-gateway-sim and
// corvalen-avr-rig take them alike.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "core/chips.h"
#include "core/option_table.h"
#include "emulator/onewire_device.h"

namespace corvalen::emu {

class BusOptions {
 public:
  // `add` puts a device model on the program's bus and gives it back.
  using AddDevice = std::function<OneWireDevice&(std::unique_ptr<OneWireDevice>)>;
  explicit BusOptions(AddDevice add) : add_(std::move(add)) {}

  // The rows, in the order the help lists them. They refer to this object.
  std::vector<OptionRow> Rows();
  // Two DS2430s with generated codes, when the command line put no device
  // on the bus (--devices 0 counts as putting none there on purpose).
  void AddDefault();

 private:
  void AddGenerated(int count);

  AddDevice add_;
  const ChipDescription* chip_ = nullptr;  // the last --chip
  OneWireDevice* last_ = nullptr;          // the last device added
  int generated_ = 0;                      // devices with generated codes so far
  bool given_ = false;                     // --devices or --rom was given
};

}  // namespace corvalen::emu
