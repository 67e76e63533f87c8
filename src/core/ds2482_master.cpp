#include "core/ds2482_master.h"

#include <array>
#include <cstdio>

namespace corvalen {

using namespace ds2482;

namespace {

std::string Hex2(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", v & 0xFF);
  return text;
}

// A hex number of one or two digits, "0x" before or "h" after allowed.
bool ParseHexByte(std::string_view text, int* value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  else if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) text.remove_suffix(1);
  if (text.empty() || text.size() > 2) return false;
  int v = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + d;
  }
  *value = v;
  return true;
}

}  // namespace

Result<I2cPortName> ParseI2cPortName(std::string_view text) {
  I2cPortName name;
  std::string_view rest = text;
  if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    const std::string_view channel = rest.substr(colon + 1);
    if (channel.size() != 1 || channel[0] < '0' || channel[0] >= '0' + kChannels)
      return Result<I2cPortName>::Failed("a DS2482-800's channel is 0 to 7, not \"" + std::string(channel) + "\"");
    name.channel = channel[0] - '0';
    rest = rest.substr(0, colon);
  }
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view address = rest.substr(at + 1);
    int value = 0;
    if (!ParseHexByte(address, &value) || value < kFirstAddress || value > kLastAddress)
      return Result<I2cPortName>::Failed("a DS2482's I2C address is 18 to 1F (hex), not \"" + std::string(address) +
                                         "\"");
    name.address = value;
    rest = rest.substr(0, at);
  }
  if (rest.empty()) return Result<I2cPortName>::Failed("no I2C device named before the address or channel");
  // "i2c-1" is the bus as i2cdetect and sysfs name it: its node is /dev/i2c-1.
  name.node = rest.substr(0, 4) == "i2c-" ? "/dev/" + std::string(rest) : std::string(rest);
  return name;
}

OpResult Ds2482Master::PortFailed(const char* doing) {
  const IoError& e = port_.last_error();
  std::string why = std::string("the DS2482 at ") + port_.where() + " " + doing;
  if (port_.last_failure() == PortFailure::kGone) why += ": it is gone";
  if (!e.text.empty()) why += ": " + e.text;
  if (port_.last_failure() == PortFailure::kTimedOut) return Fail(OpResult::kNoReply, why);
  return Fail(OpResult::kSendFailed, why);
}

OpResult Ds2482Master::Send(const uint8_t* data, int n) {
  if (Stopped()) return OpResult::kStopped;
  if (!port_.Write(data, n)) return PortFailed("took no command");
  return OpResult::kOk;
}

OpResult Ds2482Master::ReadRegister(uint8_t* value) {
  if (!port_.Read(value, 1)) return PortFailed("gave no register");
  return OpResult::kOk;
}

OpResult Ds2482Master::WaitIdle(int64_t bus_us, uint8_t* status) {
  const int64_t start = clock_.NowUs();
  clock_.SleepUntilUs(start + bus_us);
  for (;;) {
    CORVALEN_TRY(ReadRegister(status));
    if (*status & kStatusRst)
      return Fail(OpResult::kAdapterFault, "the DS2482 at " + port_.where() +
                                               " has reset itself (status " + Hex2(*status) +
                                               "): is its supply steady?");
    if (!(*status & kStatus1wb)) return OpResult::kOk;
    if (clock_.NowUs() - start >= kBusyTimeoutUs)
      return Fail(OpResult::kNoReply, "the DS2482 at " + port_.where() + " stayed busy on the 1-Wire line for " +
                                          std::to_string(kBusyTimeoutUs / 1000) + " ms");
    clock_.SleepUntilUs(clock_.NowUs() + kPollUs);
  }
}

OpResult Ds2482Master::Configure(uint8_t config) {
  CORVALEN_TRY(Send(kWriteConfiguration, ConfigByte(config)));
  uint8_t back = 0;
  CORVALEN_TRY(ReadRegister(&back));
  if (back != config)
    return Fail(OpResult::kAdapterFault, "the DS2482 at " + port_.where() + " took configuration " + Hex2(config) +
                                             " as " + Hex2(back) + ": is it a DS2482?");
  return OpResult::kOk;
}

OpResult Ds2482Master::Start() {
  CORVALEN_TRY(Send(kDeviceReset));
  uint8_t status = 0;
  CORVALEN_TRY(ReadRegister(&status));
  // After a Device Reset: RST set, nothing busy, the triplet's and the
  // reset's bits clear; the line's level may be either.
  if ((status & ~kStatusLl) != kStatusRst)
    return Fail(OpResult::kAdapterFault, "the device at " + port_.where() + " answered a Device Reset with status " +
                                             Hex2(status) + ", which no DS2482 gives");
  if (channel_ >= 0) {
    if (!port_.Write(std::array<uint8_t, 2>{kChannelSelect, kChannelCodes[channel_]}.data(), 2))
      return PortFailed("refused Channel Select: is it a DS2482-100, which has no channels?");
    uint8_t back = 0;
    CORVALEN_TRY(ReadRegister(&back));
    if (back != kChannelReadBack[channel_])
      return Fail(OpResult::kAdapterFault, "the DS2482 at " + port_.where() + " read channel " +
                                               std::to_string(channel_) + " back as " + Hex2(back) +
                                               ": is it a DS2482-800?");
  }
  return Configure(kConfigApu);
}

OpResult Ds2482Master::Reset(int) {
  CORVALEN_TRY(Send(k1WireReset));
  uint8_t status = 0;
  CORVALEN_TRY(WaitIdle(kResetUs, &status));
  if (status & kStatusSd) return Fail(OpResult::kShorted, "the 1-Wire line behind the DS2482 is held low");
  if (!(status & kStatusPpd)) return Fail(OpResult::kNoPresence);
  return OpResult::kOk;
}

OpResult Ds2482Master::WriteByte(uint8_t b, int) {
  CORVALEN_TRY(Send(k1WireWriteByte, b));
  uint8_t status = 0;
  return WaitIdle(8 * kSlotUs, &status);
}

OpResult Ds2482Master::ReadByte(uint8_t* b, int) {
  CORVALEN_TRY(Send(k1WireReadByte));
  uint8_t status = 0;
  CORVALEN_TRY(WaitIdle(8 * kSlotUs, &status));
  CORVALEN_TRY(Send(kSetReadPointer, kReadDataRegister));
  return ReadRegister(b);
}

OpResult Ds2482Master::WriteBit(bool bit, int) {
  CORVALEN_TRY(Send(k1WireSingleBit, bit ? kBitParameter : 0));
  uint8_t status = 0;
  return WaitIdle(kSlotUs, &status);
}

OpResult Ds2482Master::ReadBit(bool* bit) {
  CORVALEN_TRY(Send(k1WireSingleBit, kBitParameter));
  uint8_t status = 0;
  CORVALEN_TRY(WaitIdle(kSlotUs, &status));
  *bit = (status & kStatusSbr) != 0;
  return OpResult::kOk;
}

OpResult Ds2482Master::Triplet(bool preferred, bool, bool* id, bool* cmp, bool* taken) {
  CORVALEN_TRY(Send(k1WireTriplet, preferred ? kBitParameter : 0));
  uint8_t status = 0;
  CORVALEN_TRY(WaitIdle(3 * kSlotUs, &status));
  *id = (status & kStatusSbr) != 0;
  *cmp = (status & kStatusTsb) != 0;
  *taken = (status & kStatusDir) != 0;
  // The way a working chip takes: the bit read where the two differ, the
  // one asked for where both read 0, a 1 where nobody answered.
  const bool expected = *id != *cmp ? *id : *id || preferred;
  if (*taken != expected)
    return Fail(OpResult::kAdapterFault, "the DS2482 at " + port_.where() + " gave triplet status " + Hex2(status) +
                                             ", a way no DS2482 takes");
  return OpResult::kOk;
}

OpResult Ds2482Master::WriteByteAndProgram(uint8_t b, int programming_ms) {
  CORVALEN_TRY(Configure(static_cast<uint8_t>(config_ | kConfigSpu)));
  CORVALEN_TRY(Send(k1WireWriteByte, b));
  uint8_t status = 0;
  // The strong pull-up starts when the byte's last slot ends, which the
  // chip shows by clearing 1WB; the programming time runs from there, and
  // no stop cuts it short.
  const OpResult sent = WaitIdle(8 * kSlotUs, &status);
  if (sent != OpResult::kOk) return sent;
  clock_.SleepUntilUs(clock_.NowUs() + int64_t{programming_ms} * 1000);
  if (!port_.Write(std::array<uint8_t, 2>{kWriteConfiguration, ConfigByte(config_)}.data(), 2))
    return PortFailed("kept its strong pull-up on: it took no configuration");
  uint8_t back = 0;
  CORVALEN_TRY(ReadRegister(&back));
  if (back != config_)
    return Fail(OpResult::kAdapterFault, "the DS2482 at " + port_.where() + " read its configuration back as " +
                                             Hex2(back) + " after a strong pull-up");
  return OpResult::kOk;
}

}  // namespace corvalen
