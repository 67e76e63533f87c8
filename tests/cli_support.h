// What the command line's tests share, on Linux and under Wine: bytes and
// their hex text, a file's bytes, the lines a program printed, and the
// gateway emulator on a pseudo-terminal with the chips a test puts on its
// bus and then inspects.
#pragma once
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/chips.h"
#include "core/hex_text.h"
#include "emulator/pty_gateway.h"

namespace corvalen::test {

inline std::vector<uint8_t> Bytes(int n, int from) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(from + i));
  return v;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes) s += HexText(b);
  return s;
}

// `into` with `bytes` in place from `at`.
inline std::vector<uint8_t> Splice(std::vector<uint8_t> into, int at, const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), into.begin() + at);
  return into;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The complete lines of `text`, without the carriage returns a Windows
// program's text output has.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

// The gateway emulator on a pty, and the chips on its bus. Its thread runs
// the emulator: every look at a chip takes the lock.
class EmulatedGateway {
 public:
  Result<void> Start() { return pty.Start(); }

  // A DS2430 holding first_byte, first_byte + 1, ...
  emu::Ds2430Device& Add(uint64_t serial, int first_byte = 0x40) {
    std::lock_guard<std::mutex> lock(pty.mutex());
    auto& d = pty.gateway().bus.Add(emu::MakeRom(serial));
    for (int i = 0; i < emu::kEepromSize; ++i) d.eeprom[i] = static_cast<uint8_t>(first_byte + i);
    d.scratchpad = d.eeprom;
    return d;
  }
  // The model of the chip that `family` names (a DS2430's for a family this
  // tool does not know), its data memory holding first_byte, first_byte + 1, ...
  emu::OneWireDevice& AddChip(uint8_t family, uint64_t serial, int first_byte = 0x40) {
    std::lock_guard<std::mutex> lock(pty.mutex());
    emu::OneWireDevice& d = pty.gateway().bus.AddChip(emu::MakeFamilyRom(family, serial));
    const ChipDescription* chip = ChipForFamily(family);
    const std::vector<uint8_t> fill = Bytes(chip ? chip->memory_size : emu::kEepromSize, first_byte);
    if (auto* eeprom = dynamic_cast<emu::ScratchpadEepromDevice*>(&d)) {
      std::copy(fill.begin(), fill.end(), eeprom->memory.begin());
    } else if (auto* add_only = dynamic_cast<emu::AddOnlyDevice*>(&d)) {
      std::copy(fill.begin(), fill.end(), add_only->memory.begin());
    } else if (auto* ds2430 = dynamic_cast<emu::Ds2430Device*>(&d)) {
      std::copy(fill.begin(), fill.end(), ds2430->eeprom.begin());
      ds2430->scratchpad = ds2430->eeprom;
    }
    return d;
  }
  // `size` bytes from `address` as the chip holds them: a DS2430's EEPROM,
  // everything Read Memory reaches on the others.
  std::vector<uint8_t> Memory(const emu::OneWireDevice& d, int address, int size) {
    std::lock_guard<std::mutex> lock(pty.mutex());
    const uint8_t* from = nullptr;
    if (auto* eeprom = dynamic_cast<const emu::ScratchpadEepromDevice*>(&d)) from = eeprom->memory.data();
    if (auto* add_only = dynamic_cast<const emu::AddOnlyDevice*>(&d)) from = add_only->memory.data();
    if (auto* ds2430 = dynamic_cast<const emu::Ds2430Device*>(&d)) from = ds2430->eeprom.data();
    return {from + address, from + address + size};
  }
  template <typename T>
  T Chip(const emu::Ds2430Device& d, T emu::Ds2430Device::*field) {
    std::lock_guard<std::mutex> lock(pty.mutex());
    return d.*field;
  }
  // Completes a copy the last command left programming.
  void Settle() {
    std::lock_guard<std::mutex> lock(pty.mutex());
    pty.gateway().Settle(emu::PtyGateway::NowUs() + emu::kProgrammingUs);
  }

  emu::PtyGateway pty;
};

}  // namespace corvalen::test
