#include "core/nvram.h"

#include "core/hex_text.h"

namespace corvalen {
namespace {

uint8_t Low(int address) { return static_cast<uint8_t>(address); }
uint8_t High(int address) { return static_cast<uint8_t>(address >> 8); }

OpResult Fail(ChipFault* fault, OpResult r, int address, uint8_t answer = 0, bool unconfirmed = false) {
  if (fault) *fault = {address, answer, unconfirmed};
  return r;
}

}  // namespace

OpResult WriteDs28e05Segment(BusMaster& bus, const RomCode& rom, int address, const uint8_t data[2],
                             ChipFault* fault) {
  using namespace ds28e05;
  CORVALEN_TRY(ResetSelect(bus, rom));
  const uint8_t head[] = {kWriteMemory, Low(address), High(address), data[0], data[1]};
  CORVALEN_TRY(bus.WriteBlock(head, sizeof head));
  uint8_t back[kSegmentSize] = {};
  CORVALEN_TRY(bus.ReadBlock(back, kSegmentSize));
  // Bytes that came back other than sent are not released: a reset ends the
  // command with nothing programmed.
  if (back[0] != static_cast<uint8_t>(~data[0]) || back[1] != static_cast<uint8_t>(~data[1])) {
    CORVALEN_TRY(bus.Reset());
    return Fail(fault, OpResult::kScratchpadMismatch, address);
  }
  CORVALEN_TRY(bus.WriteByteAndProgram(kRelease, kProgrammingMs));
  uint8_t status = 0;
  CORVALEN_TRY(bus.ReadByte(&status));
  if (status == kSegmentFailed) return Fail(fault, OpResult::kWriteProtected, address, status);
  if (status != kSegmentDone) return Fail(fault, OpResult::kCopyRefused, address, status, true);
  return bus.Reset();
}

OpResult ReadDs2423Counters(BusMaster& bus, const RomCode& rom, std::vector<uint32_t>* counters) {
  using namespace ds2423;
  std::vector<uint32_t> got;
  for (int c = 0; c < kCounterCount; ++c) {
    // The page's last byte, the counter, the zeros and the CRC-16 over
    // command, address and all of them.
    const int address = (kFirstCounterPage + c + 1) * nvram::kPageSize - 1;
    CORVALEN_TRY(ResetSelect(bus, rom));
    const uint8_t head[] = {kReadMemoryCounter, Low(address), High(address)};
    CORVALEN_TRY(bus.WriteBlock(head, sizeof head));
    uint8_t tail[1 + kCounterBytes + kZeroBytes + 2] = {};
    CORVALEN_TRY(bus.ReadBlock(tail, sizeof tail));
    const uint16_t crc = Crc16(tail, sizeof tail - 2, Crc16(head, sizeof head));
    if (!InvertedCrc16Matches(crc, tail[sizeof tail - 2], tail[sizeof tail - 1])) return OpResult::kBadCrc16;
    got.push_back(static_cast<uint32_t>(tail[1]) | static_cast<uint32_t>(tail[2]) << 8 |
                  static_cast<uint32_t>(tail[3]) << 16 | static_cast<uint32_t>(tail[4]) << 24);
  }
  CORVALEN_TRY(bus.Reset());
  CORVALEN_TRY(bus.Sync());
  *counters = std::move(got);
  return OpResult::kOk;
}

std::vector<std::string> DescribeCounters(const std::vector<uint32_t>& counters) {
  static constexpr const char* kWhat[] = {"copies into page 12", "copies into page 13", "input A", "input B"};
  std::vector<std::string> lines;
  for (size_t c = 0; c < counters.size() && c < std::size(kWhat); ++c)
    lines.push_back("counter " + std::to_string(ds2423::kFirstCounterPage + c) + " (" + kWhat[c] +
                    "): " + std::to_string(counters[c]));
  return lines;
}

std::vector<std::string> DescribeDs28e04Pio(const std::vector<uint8_t>& r) {
  using namespace ds28e04;
  if (r.size() < static_cast<size_t>(kAddressSpace - kPioState)) return {};
  auto at = [&](int address) { return r[address - kPioState]; };
  auto pins = [](uint8_t b) {
    return "P0 " + std::to_string(b & 1) + ", P1 " + std::to_string((b >> 1) & 1) + " (" + HexText(b) + "h)";
  };
  return {
      "PIO pins: " + pins(at(kPioState)),
      "PIO output latches: " + pins(at(kPioLatch)),
      "PIO activity latches: " + pins(at(kPioActivity)),
      "conditional search: mask " + HexText(at(kSearchMask)) + "h, polarity " + HexText(at(kSearchPolarity)) +
          "h, control and status " + HexText(at(kControl)) + "h",
      "the PIOs are shown here, never driven",
  };
}

}  // namespace corvalen
