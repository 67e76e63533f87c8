#include "core/ds2490_master.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "core/onewire.h"

namespace corvalen {
namespace {

using namespace ds2490;

constexpr int kTransferTimeoutMs = 1000;  // one USB transfer; the device answers each within a frame or two
constexpr int64_t kSlotUs = 90;           // a time slot and its recovery at flexible speed, with margin
constexpr int64_t kResetUs = 1200;
// How long past a command's bus time the device may stay busy before it is
// taken for lost: USB latency and a loaded machine, never a working device.
constexpr int64_t kIdleGraceUs = 500000;
constexpr int kSearchPathBytes = 8;
constexpr int kSearchWithDiscrepancies = 16;
constexpr uint8_t kSearchRomCommand = 0xF0;
constexpr int kMaxPullupUnits = 255;

std::string Hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", v & 0xFF);
  return text;
}

int64_t ByteUs(int n) { return int64_t{n} * 8 * kSlotUs; }

bool ParseNumber(std::string_view text, int* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size() && *value >= 0;
}

}  // namespace

std::optional<UsbPlace> ParseUsbPlace(std::string_view text) {
  constexpr std::string_view kWord = "usb";
  bool usb = text.size() >= kWord.size();
  for (size_t i = 0; usb && i < kWord.size(); ++i)
    usb = std::tolower(static_cast<unsigned char>(text[i])) == kWord[i];
  if (!usb) {
    Result<RomCode> code = ParseRomCodeAnyForm(std::string(text));
    if (!code.ok()) return std::nullopt;
    UsbPlace place;
    place.serial = code.value();
    return place;
  }
  text.remove_prefix(kWord.size());
  if (text.empty()) return UsbPlace{};
  if (text[0] != ':') return std::nullopt;
  text.remove_prefix(1);
  const size_t colon = text.find(':');
  UsbPlace place;
  if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), &place.bus) ||
      !ParseNumber(text.substr(colon + 1), &place.address))
    return std::nullopt;
  return place;
}

// Whatever a failed step left in the device (commands, bytes in either
// FIFO) is dropped, so that the next step's answer is its own.
void Ds2490Master::DropLeftovers() {
  for (uint16_t flush : {kCtlFlushCommCmds, kCtlFlushXmtBuffer, kCtlFlushRcvBuffer})
    port_.VendorOut(kControlCommand, flush, 0, kTransferTimeoutMs);
}

OpResult Ds2490Master::PortFault(const char* what) {
  const std::string why = std::string(what) + " failed: " +
                          (port_.last_error().text.empty() ? "the USB transfer failed" : port_.last_error().text);
  switch (port_.last_failure()) {
    case PortFailure::kTimedOut:
      DropLeftovers();
      return Fail(OpResult::kNoReply, why);
    case PortFailure::kStalled:
      // The device refused the transfer: the halts are cleared first.
      port_.ClearHalt(kEp2DataOut);
      port_.ClearHalt(kEp3DataIn);
      DropLeftovers();
      return Fail(OpResult::kAdapterFault, why + " (the DS2490 stalled it)");
    case PortFailure::kGone:
      return Fail(OpResult::kSendFailed, why + " (the DS2490 is gone: was it unplugged?)");
    case PortFailure::kNone:
    case PortFailure::kOther:
      break;
  }
  return Fail(OpResult::kSendFailed, why);
}

OpResult Ds2490Master::Control(uint8_t request, uint16_t value, uint16_t index) {
  if (!port_.VendorOut(request, value, index, kTransferTimeoutMs)) return PortFault("a vendor request");
  return OpResult::kOk;
}

OpResult Ds2490Master::WaitIdle(int64_t deadline_us, bool pullup, uint8_t* result, uint8_t* registers) {
  for (;;) {
    uint8_t packet[kStatusPacketMax] = {};
    int got = 0;
    if (!port_.InterruptIn(kEp1Status, packet, kStatusPacketMax, &got, kTransferTimeoutMs))
      return PortFault("reading the status");
    if (got < kStatusRegisters)
      return Fail(OpResult::kAdapterFault, "a status packet of " + std::to_string(got) + " bytes, where a DS2490 sends " +
                                               std::to_string(kStatusRegisters) + " or more");
    for (int i = kStatusRegisters; i < got; ++i) *result |= packet[i];
    const uint8_t flags = packet[kStatusDeviceFlags];
    if ((flags & kFlagIdle) && !(pullup && (flags & kFlagSpua))) {
      if (registers) std::copy(packet, packet + kStatusRegisters, registers);
      return OpResult::kOk;
    }
    if (clock_.NowUs() >= deadline_us) {
      DropLeftovers();
      return Fail(OpResult::kNoReply, "the DS2490 stayed busy");
    }
  }
}

OpResult Ds2490Master::ReadRegisters(uint8_t registers[kStatusRegisters]) {
  uint8_t result = 0;
  return WaitIdle(clock_.NowUs() + kIdleGraceUs, false, &result, registers);
}

OpResult Ds2490Master::Command(uint16_t value, uint16_t index, int64_t wire_us, uint8_t* result) {
  *result = 0;
  if (Stopped()) return Fail(OpResult::kStopped);
  const int64_t start = clock_.NowUs();
  if (!port_.VendorOut(kCommCommand, value, index, kTransferTimeoutMs)) return PortFault("a 1-Wire command");
  return WaitIdle(start + wire_us + kIdleGraceUs, (value & kCommSpu) != 0, result);
}

OpResult Ds2490Master::Outcome(uint8_t result, const char* what) {
  alarm_ = (result & kResultAlarmPresence) != 0;
  if (result & kResultShort) return Fail(OpResult::kShorted, "the 1-Wire line is held low (shorted)");
  if (result & kResultNoPresence) return Fail(OpResult::kNoPresence, "no device answered the reset");
  if (result & kResultNoProgramVoltage)
    return Fail(OpResult::kAdapterFault, std::string(what) + ": the DS2490 found no 12 V programming supply");
  if (result & (kResultCompare | kResultCrc | kResultReadback))
    return Fail(OpResult::kAdapterFault,
                std::string(what) + ": the DS2490 reported " + Hex2(result) + ", which this command never gives");
  return OpResult::kOk;
}

OpResult Ds2490Master::Send(const uint8_t* data, int n) {
  if (!port_.BulkOut(kEp2DataOut, data, n, kTransferTimeoutMs)) return PortFault("sending bytes to EP2");
  return OpResult::kOk;
}

OpResult Ds2490Master::Receive(uint8_t* data, int n) {
  int have = 0;
  while (have < n) {
    int got = 0;
    const bool ok = port_.BulkIn(kEp3DataIn, data + have, n - have, &got, kTransferTimeoutMs);
    have += got;
    if (!ok && have == 0) return PortFault("reading bytes from EP3");
    if (!ok || got == 0) {
      DropLeftovers();
      return Fail(OpResult::kBadReply, "EP3 gave " + std::to_string(have) + " of " + std::to_string(n) + " bytes");
    }
  }
  return OpResult::kOk;
}

OpResult Ds2490Master::Reset(int) {
  uint8_t result = 0;
  CORVALEN_TRY(Command(kComm1WireReset | kCommIm | kCommF | kCommSe, kSpeedFlexible, kResetUs, &result));
  return Outcome(result, "the reset");
}

OpResult Ds2490Master::WriteByte(uint8_t b, int) {
  uint8_t echo = 0;
  return Block(&b, &echo, 1, nullptr);
}

OpResult Ds2490Master::ReadByte(uint8_t* b, int) {
  const uint8_t ones = 0xFF;
  return Block(&ones, b, 1, nullptr);
}

OpResult Ds2490Master::WriteBit(bool bit, int) {
  uint8_t result = 0;
  CORVALEN_TRY(Command(kCommBitIo | kCommIm | kCommF | (bit ? kCommD : 0), 0, kSlotUs, &result));
  CORVALEN_TRY(Outcome(result, "a bit"));
  uint8_t read = 0;
  return Receive(&read, 1);
}

OpResult Ds2490Master::ReadBit(bool* bit) {
  uint8_t result = 0;
  CORVALEN_TRY(Command(kCommBitIo | kCommIm | kCommF | kCommD, 0, kSlotUs, &result));
  CORVALEN_TRY(Outcome(result, "a bit"));
  uint8_t read = 0;
  CORVALEN_TRY(Receive(&read, 1));
  *bit = (read & 1) != 0;
  return OpResult::kOk;
}

// A single byte goes as Byte I/O (its value in wIndex, nothing through
// EP2); more as Block I/O, 64 at a time through EP2.
OpResult Ds2490Master::Block(const uint8_t* out, uint8_t* in, int n, const AfterEach& after_each) {
  for (int done = 0; done < n;) {
    const int chunk = std::min(n - done, kMaxBlock);
    uint8_t result = 0;
    if (chunk == 1) {
      CORVALEN_TRY(Command(kCommByteIo | kCommIm | kCommF, out[done], ByteUs(1), &result));
    } else {
      CORVALEN_TRY(Send(out + done, chunk));
      CORVALEN_TRY(Command(kCommBlockIo | kCommIm | kCommF, static_cast<uint16_t>(chunk), ByteUs(chunk), &result));
    }
    CORVALEN_TRY(Outcome(result, "a block"));
    CORVALEN_TRY(Receive(in + done, chunk));
    if (after_each) {
      for (int k = done; k < done + chunk; ++k) after_each(k);
    }
    done += chunk;
  }
  return OpResult::kOk;
}

OpResult Ds2490Master::WriteBlock(const uint8_t* data, int n, int, const AfterEach& after_each) {
  std::vector<uint8_t> echo(n);
  return Block(data, echo.data(), n, after_each);
}

OpResult Ds2490Master::ReadBlock(uint8_t* data, int n, int, const AfterEach& after_each) {
  const std::vector<uint8_t> ones(n, 0xFF);
  return Block(ones.data(), data, n, after_each);
}

OpResult Ds2490Master::WriteByteAndProgram(uint8_t b, int programming_ms) {
  const int units = std::clamp((programming_ms + kPullupUnitMs - 1) / kPullupUnitMs, 1, kMaxPullupUnits);
  if (units != pullup_units_) {
    CORVALEN_TRY(Control(kModeCommand, kModStrongPullupDuration, static_cast<uint16_t>(units)));
    pullup_units_ = units;
  }
  const int64_t start = clock_.NowUs();
  uint8_t result = 0;
  CORVALEN_TRY(Command(kCommByteIo | kCommIm | kCommF | kCommSpu, b, ByteUs(1) + int64_t{units} * kPullupUnitMs * 1000,
                       &result));
  CORVALEN_TRY(Outcome(result, "a copy's last byte"));
  uint8_t echo = 0;
  CORVALEN_TRY(Receive(&echo, 1));
  // The device's pull-up covers the time; a device that reported it off
  // early still leaves the chip its whole programming time.
  clock_.SleepUntilUs(start + ByteUs(1) + int64_t{programming_ms} * 1000);
  return OpResult::kOk;
}

OpResult Ds2490Master::AcceleratedSearchPass(uint64_t preferred, uint64_t* taken, uint64_t* flagged) {
  *taken = *flagged = 0;
  uint8_t path[kSearchPathBytes];
  for (int i = 0; i < kSearchPathBytes; ++i) path[i] = static_cast<uint8_t>(preferred >> (8 * i));
  CORVALEN_TRY(Send(path, kSearchPathBytes));
  uint8_t result = 0;
  CORVALEN_TRY(Command(kCommSearchAccess | kCommIm | kCommSm | kCommF | kCommRts | kCommRst,
                       static_cast<uint16_t>(1 << 8 | kSearchRomCommand), kResetUs + ByteUs(1) + kRomBits * 3 * kSlotUs,
                       &result));
  // A device that stopped answering mid-pass reads as no presence too: the
  // pass then ends where a bit-by-bit one would have read two ones.
  CORVALEN_TRY(Outcome(result & ~kResultEndOfSearch, "the search"));
  uint8_t registers[kStatusRegisters] = {};
  CORVALEN_TRY(ReadRegisters(registers));
  const int n = registers[kStatusDataIn];
  if (n != kSearchPathBytes && n != kSearchWithDiscrepancies)
    return Fail(OpResult::kAdapterFault, "the search left " + std::to_string(n) + " bytes, where one code is 8 or 16");
  uint8_t got[kSearchWithDiscrepancies] = {};
  CORVALEN_TRY(Receive(got, n));
  for (int i = 0; i < kSearchPathBytes; ++i) *taken |= uint64_t{got[i]} << (8 * i);
  // The discrepancies come only while codes are left to find; without them
  // every conflict was taken as a 1, which a replay of the bits takes alike.
  if (n == kSearchWithDiscrepancies) {
    for (int i = 0; i < kSearchPathBytes; ++i) *flagged |= uint64_t{got[kSearchPathBytes + i]} << (8 * i);
  }
  return OpResult::kOk;
}

OpResult Ds2490Master::SearchCodes(uint64_t preferred, std::vector<uint64_t>* codes, int* last_zero, bool* nobody) {
  codes->clear();
  *last_zero = -1;
  *nobody = false;
  uint8_t path[kSearchPathBytes];
  for (int i = 0; i < kSearchPathBytes; ++i) path[i] = static_cast<uint8_t>(preferred >> (8 * i));
  CORVALEN_TRY(Send(path, kSearchPathBytes));
  uint8_t result = 0;
  const int64_t pass_us = kResetUs + ByteUs(1) + kRomBits * 3 * kSlotUs;
  CORVALEN_TRY(Command(kCommSearchAccess | kCommIm | kCommSm | kCommF | kCommRts | kCommRst,
                       static_cast<uint16_t>(kCodesPerSearch << 8 | kSearchRomCommand), pass_us * kCodesPerSearch,
                       &result));
  // No presence, at the reset or in a pass a device left: the codes before it stand.
  *nobody = (result & kResultNoPresence) != 0;
  CORVALEN_TRY(Outcome(result & ~(kResultEndOfSearch | kResultNoPresence), "the search"));
  uint8_t registers[kStatusRegisters] = {};
  CORVALEN_TRY(ReadRegisters(registers));
  const int n = registers[kStatusDataIn];
  // The codes, then the discrepancies of the last pass only while devices
  // are left: as many codes as were asked and eight bytes more.
  const bool more = !*nobody && !(result & kResultEndOfSearch) && n == (kCodesPerSearch + 1) * kSearchPathBytes;
  const int count = more ? kCodesPerSearch : n / kSearchPathBytes;
  if (n % kSearchPathBytes != 0 || count > kCodesPerSearch)
    return Fail(OpResult::kAdapterFault, "the search left " + std::to_string(n) + " bytes, which are no whole codes");
  std::vector<uint8_t> got(n);
  CORVALEN_TRY(Receive(got.data(), n));
  for (int c = 0; c < count; ++c) {
    uint64_t code = 0;
    for (int i = 0; i < kSearchPathBytes; ++i) code |= uint64_t{got[c * 8 + i]} << (8 * i);
    codes->push_back(code);
  }
  if (more) {
    uint64_t discrepancies = 0;
    for (int i = 0; i < kSearchPathBytes; ++i) discrepancies |= uint64_t{got[count * 8 + i]} << (8 * i);
    const uint64_t zeros = discrepancies & ~codes->back();
    for (int j = kRomBits - 1; j >= 0 && *last_zero < 0; --j)
      if (zeros & (uint64_t{1} << j)) *last_zero = j;
  }
  return OpResult::kOk;
}

BusResult<AdapterInfo> StartDs2490(UsbPort& port, Clock& clock) {
  Ds2490Master m(port, clock);
  const struct {
    uint8_t request;
    uint16_t value, index;
  } set_up[] = {
      {kControlCommand, kCtlResetDevice, 0},
      {kModeCommand, kModPulseEnable, kPulseEnableSpue},
      {kModeCommand, kModSpeedChangeEnable, 1},
      {kModeCommand, kMod1WireSpeed, kSpeedFlexible},
      {kModeCommand, kModPulldownSlewRate, kSlew1p37VPerUs},
      {kModeCommand, kModWrite1LowTime, kWrite1Low10Us},
      {kModeCommand, kModDsoW0Recovery, kDsoW0Recovery8Us},
  };
  for (const auto& step : set_up) {
    if (const OpResult r = m.Control(step.request, step.value, step.index); r != OpResult::kOk)
      return BusResult<AdapterInfo>::Failed(r, port.where() + ": the set-up " + m.cause());
  }
  uint8_t registers[kStatusRegisters] = {};
  if (const OpResult r = m.ReadRegisters(registers); r != OpResult::kOk)
    return BusResult<AdapterInfo>::Failed(r, port.where() + ": " + m.cause());
  const bool as_set = (registers[kStatusEnableFlags] & (kEnableSpue | kEnableSpce)) == (kEnableSpue | kEnableSpce) &&
                      registers[kStatusSpeed] == kSpeedFlexible && registers[kStatusSlewRate] == kSlew1p37VPerUs &&
                      registers[kStatusWrite1LowTime] == kWrite1Low10Us &&
                      registers[kStatusDsoW0Recovery] == kDsoW0Recovery8Us;
  if (!as_set) {
    std::string regs;
    for (int i = 0; i < 8; ++i) regs += (i ? " " : "") + Hex2(registers[i]).substr(0, 2);
    return BusResult<AdapterInfo>::Failed(
        OpResult::kAdapterFault,
        port.where() + " answers, but its registers (" + regs + ") do not hold what was set, as a DS2490's do");
  }
  AdapterInfo info;
  info.description = port.where();
  return info;
}

}  // namespace corvalen
