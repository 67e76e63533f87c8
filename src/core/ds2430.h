// The DS2430A: its constants, all in this one block, and its memory and
// register transactions. Each transaction selects the device through the
// generic 1-Wire layer, sends the chip's own command bytes with the chip's
// pauses, reports bytes and progress through callbacks and returns the step
// that failed. Nothing is shown from here.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/bus_master.h"
#include "core/onewire.h"

namespace corvalen {
namespace ds2430 {

constexpr uint8_t kFamilyCode = 0x14;
constexpr int kDataSize = 32;         // the EEPROM, and the scratchpad in front of it
constexpr int kAppRegisterSize = 8;   // the one-time application register
constexpr int kProgrammingMs = 10;    // tPROG: the bus stays quiet while a copy programs

constexpr uint8_t kWriteScratchpad = 0x0F;
constexpr uint8_t kReadScratchpad = 0xAA;
constexpr uint8_t kCopyScratchpad = 0x55;
constexpr uint8_t kReadMemory = 0xF0;
constexpr uint8_t kWriteAppRegister = 0x99;
constexpr uint8_t kReadAppRegister = 0xC3;
constexpr uint8_t kCopyLockAppRegister = 0x5A;
constexpr uint8_t kReadStatusRegister = 0x66;
constexpr uint8_t kValidationKey = 0xA5;     // follows both copy commands
constexpr uint8_t kStatusValidation = 0x00;  // follows Read Status Register
constexpr uint8_t kStartAddress = 0x00;

constexpr uint8_t kStatusUnlocked = 0xFF;
constexpr uint8_t kStatusLocked = 0xFC;

}  // namespace ds2430

using ByteSink = std::function<void(int k, uint8_t b)>;
using ProgressSink = std::function<void(int position)>;

// Reads `size` bytes from address 0 of the EEPROM (Read Memory) or of the
// scratchpad; `progress` then `on_byte` run after each reply. Ends with a reset.
OpResult ReadDataMemory(BusMaster& bus, const RomCode& rom, bool eeprom, int size,
                        const ByteSink& on_byte, const ProgressSink& progress);
// Writes `data` into the scratchpad from address 0; with `copy` a Copy
// Scratchpad transaction follows. No closing reset. The chip acknowledges
// nothing: only reading the EEPROM back tells whether the copy took.
OpResult WriteDataMemory(BusMaster& bus, const RomCode& rom, const std::vector<uint8_t>& data,
                         bool copy, const ProgressSink& progress);
// The Copy Scratchpad transaction alone: select, 55, key, programming time.
OpResult CopyScratchpad(BusMaster& bus, const RomCode& rom);

OpResult ReadAppRegister(BusMaster& bus, const RomCode& rom, const ByteSink& on_byte,
                         const ProgressSink& progress);
// Writes the 8 register bytes; with `lock` a Copy and Lock transaction follows.
OpResult WriteAppRegister(BusMaster& bus, const RomCode& rom, const std::vector<uint8_t>& data,
                          bool lock, const ProgressSink& progress);
// `on_status` gets the status byte (as byte 0) once it has arrived; a read
// that fails before that leaves the caller's field unchanged.
OpResult ReadStatusRegister(BusMaster& bus, const RomCode& rom, const ByteSink& on_status,
                            const ProgressSink& progress);

}  // namespace corvalen
