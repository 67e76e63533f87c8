// Devices put on and taken off a running simulated gateway's bus, the way a
// person plugs chips in and pulls them out: the commands of
// corvalen-gateway-sim's control, one a line, and of the in-process
// gateway's calls. A command is carried out between two packets, never in
// the middle of one (GatewayEmulator::ChangeBus).
//
//   add [CHIP] ROM [data HEX] [registers HEX] [locked HEX] [copy-fails [N]]
//       A device arrives: CHIP as --chip names them (without it the code's
//       family names the chip, a DS2430 for a family this tool does not
//       know), with its memory from address 0, its registers, a DS2430's
//       register locked, and copies that do not take (the next N, or every
//       one), as the simulator's options of those names set them. A code
//       that was on the bus before comes back with the memory it had.
//   remove ROM        the device leaves the bus
//   remove all        every device leaves
//   leave-after ROM SLOTS
//                     the device leaves once SLOTS more time slots have
//                     passed (8 a byte, 3 a search bit): in the middle of
//                     an operation
//   list              the devices on the bus
//
// ROM in any form ParseRomCodeAnyForm reads. Blank lines and lines that
// begin with '#' are no command. Each command gets one reply line: "ok "
// and what was done, or "error: " and why nothing was.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/chips.h"
#include "core/onewire.h"
#include "core/result.h"
#include "emulator/gateway_emulator.h"

namespace corvalen::emu {

struct BusCommand {
  enum class Kind { kAdd, kRemove, kRemoveAll, kLeaveAfter, kList };
  Kind kind = Kind::kList;
  RomCode rom{};
  const ChipDescription* chip = nullptr;  // kAdd: null lets the family decide
  std::optional<std::vector<uint8_t>> data;
  std::optional<std::vector<uint8_t>> registers;
  std::optional<std::vector<uint8_t>> locked;  // a DS2430's register
  int copy_fails = 0;                          // -1: every copy
  int time_slots = 0;                          // kLeaveAfter

  static BusCommand Add(const RomCode& rom, const ChipDescription* chip = nullptr,
                        std::optional<std::vector<uint8_t>> data = std::nullopt);
  static BusCommand Remove(const RomCode& rom);
  static BusCommand RemoveAll();
  static BusCommand LeaveAfter(const RomCode& rom, int time_slots);
  static BusCommand List();
};

// True for a line that holds no command: blank, or a comment.
bool IsBlankControlLine(const std::string& line);
// The command on `line`, or why it is none.
Result<BusCommand> ParseBusCommand(const std::string& line);
// Carries `command` out on `bus` at `now_us`; the reply line.
std::string ApplyBusCommand(const BusCommand& command, OneWireBus& bus, int64_t now_us);

// The name of the chip `device` models ("DS2431/DS28E07" for either).
std::string ChipNameOf(const OneWireDevice& device);
// Puts `bytes` into the device's memory from address 0, as far as its memory
// reaches; what does not fit is left out.
void SetMemory(OneWireDevice& device, const std::vector<uint8_t>& bytes);
// Puts `bytes` into a DS2431's or DS28EC20's protection registers or a
// DS2502's or DS2501's status memory; false, with nothing changed, for a
// chip that has none.
bool SetRegisters(OneWireDevice& device, const std::vector<uint8_t>& bytes);
// Locks a DS2430's application register with `contents` (FF for bytes not
// given) through the chip's own command, so that its state stays
// consistent; false, with nothing changed, for another chip.
bool LockRegister(OneWireDevice& device, const std::vector<uint8_t>& contents);
// Makes the device's next `count` copies fail (-1: every copy, a worn-out
// chip); false, with nothing changed, for a chip that copies no scratchpad.
bool FailCopies(OneWireDevice& device, int count);

}  // namespace corvalen::emu
