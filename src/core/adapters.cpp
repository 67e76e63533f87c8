#include "core/adapters.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/framed_gateway.h"
#include "core/gateway.h"
#include "core/hex_text.h"
#include "core/onewire.h"

namespace corvalen {
namespace {

using namespace ds2480b;

// Every answer is awaited this long past the time the bytes need on the
// line and on the bus, which covers a USB adapter's latency and a busy
// machine; only a missing answer ever waits it out.
constexpr int64_t kAnswerGraceUs = 250000;
constexpr int64_t kSlotUs = 90;       // a time slot and its recovery, at standard speed
constexpr int64_t kResetUs = 1200;    // a reset and the presence detect after it
constexpr int kPowerUpMs = 5;         // an adapter powered from DTR and RTS comes up
constexpr int kBreakMs = 2;
constexpr int kTimingSettleMs = 4;    // after the timing byte, as the datasheet's drivers wait
constexpr int kRateChangeMs = 10;     // for the adapter to take a new rate
// A powered adapter that was set up before answers at the working rate at
// once: its answers are awaited this long past their line time before the
// start-up goes the whole way from power-up.
constexpr int64_t kSetUpProbeGraceUs = 5000;
// An adapter just asked for 115200 baud answers there soon, or did not take
// the rate: the start-up then goes on at 9600, with the usual grace.
constexpr int64_t kFastRateGraceUs = 50000;

LineSettings Line(int baud) { return {baud, 8, 1, true}; }

int64_t WireUs(int bytes, int baud) { return int64_t{bytes} * 10 * 1000000 / std::max(baud, 1); }

std::string Hex(const uint8_t* bytes, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += HexText(bytes[i]);
  }
  return s;
}

// Writes `out` whole; the port's cause on failure.
bool Send(SerialLink& link, const std::vector<uint8_t>& out) {
  return link.port_handle && link.port_handle->Write(out.data(), static_cast<int>(out.size()));
}

std::string PortCause(SerialLink& link) {
  const IoError e = link.PortError();
  return e.text.empty() ? "the port failed" : e.text;
}

bool SetLine(SerialLink& link, const LineSettings& line) {
  if (!link.port_handle || !link.port_handle->SetLine(line)) return false;
  link.line = line;
  return true;
}

// The configuration a DS2480B gets for a long line, with a read of its rate
// and one read slot to prove it works the bus, and the answers it gives.
const uint8_t kSetUp[] = {
    kConfig | kPullDownSlewRate | kSlew1p37VPerUs, kConfig | kWrite1LowTime | kWrite1Low10Us,
    kConfig | kSampleOffset | kSampleOffset8Us, kConfig | kStrongPullupDuration | kDurationInfinite,
    kConfig | (kBaudRate >> 3), kCommunication | kSingleBit | kBitOne | kSpeedFlexible,
};

// The same configuration read back, with the rate and the read slot: what
// a powered adapter set up before answers, at the working rate.
const uint8_t kReadBack[] = {
    kConfig | (kPullDownSlewRate >> 3), kConfig | (kWrite1LowTime >> 3), kConfig | (kSampleOffset >> 3),
    kConfig | (kStrongPullupDuration >> 3), kConfig | (kBaudRate >> 3),
    kCommunication | kSingleBit | kBitOne | kSpeedFlexible,
};

// A read slot's answer: the command's top bits, and 1 or 0 (a device holds
// the bus low) in both low bits.
bool SlotAnswered(uint8_t got, uint8_t command) {
  const uint8_t bit = got & 0x03;
  return (got & 0xFC) == (command & 0xFC) && (bit == 0 || bit == 3);
}

// Whether the read-back came as a DS2480B's: a value code for each
// parameter (bits 3-1 alone) and the slot's answer.
bool ReadBackAnswered(const uint8_t* got) {
  for (int i = 0; i < 5; ++i)
    if ((got[i] & ~0x0E) != 0) return false;
  return SlotAnswered(got[5], kReadBack[5]);
}

// Whether it holds the configuration kSetUp gives, at `rate`.
bool ReadBackIsSetUp(const uint8_t* got, uint8_t rate) {
  for (int i = 0; i < 4; ++i)
    if (got[i] != (kSetUp[i] & 0x0E)) return false;
  return got[4] == rate;
}

bool SetUpAnswered(const uint8_t* got, uint8_t rate) {
  for (int i = 0; i < 4; ++i)
    if (got[i] != (kSetUp[i] & ~kConfig)) return false;
  // The single bit reads 1, or 0 where a device holds the bus low.
  return got[4] == rate && SlotAnswered(got[5], kSetUp[5]);
}

}  // namespace

int PassiveSlotBit(uint8_t sent, uint8_t echo) {
  if (sent == passive::kZeroSlot) return echo == 0x00 ? 0 : -1;
  if (sent != passive::kOneSlot) return -1;
  if (echo == 0xFF) return 1;
  // A run of zeros from bit 0, ended by ones that reach bit 7.
  const uint8_t ones = static_cast<uint8_t>(~echo);
  const bool run_from_bit0 = (ones & (ones + 1)) == 0 && (ones & 1);
  return run_from_bit0 && (echo & 0x80) ? 0 : -1;
}

// ---- DS2480B ----

void Ds2480bMaster::Switch(Mode mode, std::vector<uint8_t>& out) {
  if (mode == mode_) return;
  // From an unknown mode a command-mode byte comes first: in command mode
  // it is a reserved command that does nothing.
  if (mode_ != Mode::kCommand) out.push_back(kCommandMode);
  if (mode == Mode::kData) out.push_back(kDataMode);
  mode_ = mode;
}

void Ds2480bMaster::AppendData(const uint8_t* data, int n, std::vector<uint8_t>& out) {
  for (int i = 0; i < n; ++i) {
    out.push_back(data[i]);
    if (data[i] == kCommandMode) out.push_back(kCommandMode);
  }
}

OpResult Ds2480bMaster::Exchange(const std::vector<uint8_t>& out, uint8_t* in, int answers, int slots,
                                 int64_t grace_us) {
  if (Stopped()) return OpResult::kStopped;
  link_.DiscardInput();
  if (!Send(link_, out)) {
    mode_ = Mode::kUnknown;
    return Fail(OpResult::kSendFailed, PortCause(link_));
  }
  if (answers == 0) return OpResult::kOk;
  const int64_t timeout = (grace_us >= 0 ? grace_us : kAnswerGraceUs) +
                          2 * WireUs(static_cast<int>(out.size()) + answers, link_.line.baud) +
                          2 * int64_t{slots} * kSlotUs;
  const int got = link_.ReceiveBytes(in, answers, timeout);
  if (got == answers) return OpResult::kOk;
  mode_ = Mode::kUnknown;
  if (got < 0) return Fail(OpResult::kSendFailed, PortCause(link_));
  if (got == 0) return Fail(OpResult::kNoReply, "the DS2480B did not answer");
  return Fail(OpResult::kBadReply, "the DS2480B gave " + std::to_string(got) + " of " + std::to_string(answers) +
                                           " answers");
}

OpResult Ds2480bMaster::ResetAnswer(uint8_t answer) {
  if ((answer & kResetAnswerTop) != kResetAnswerTop)
    return Fail(OpResult::kAdapterFault, "the DS2480B answered a reset with " + HexText(answer) + "h");
  alarm_ = false;
  vpp_at_pin_ = (answer & kResetVpp) ? VppAtPin::kPresent : VppAtPin::kAbsent;
  switch (answer & kResetResultMask) {
    case kResetShorted: return Fail(OpResult::kShorted, "the 1-Wire bus is shorted");
    case kResetNoPresence: return Fail(OpResult::kNoPresence, "no device answered the reset");
    case kResetAlarm: alarm_ = true; break;
    default: break;
  }
  return OpResult::kOk;
}

OpResult Ds2480bMaster::SendCommands(const uint8_t* commands, int n, uint8_t* answers, int answer_count,
                                     int64_t grace_us) {
  std::vector<uint8_t> out;
  Switch(Mode::kCommand, out);
  out.insert(out.end(), commands, commands + n);
  return Exchange(out, answers, answer_count, n, grace_us);
}

uint8_t Ds2480bMaster::Speed() const {
  return link_.adapter_overdrive.at_overdrive ? kSpeedOverdrive : kSpeedFlexible;
}

OpResult Ds2480bMaster::Reset(int) {
  // A reset of standard length brings every chip back to standard speed.
  if (!overdrive_open_) link_.adapter_overdrive.at_overdrive = false;
  std::vector<uint8_t> out;
  Switch(Mode::kCommand, out);
  out.push_back(kCommunication | kReset | Speed());
  uint8_t answer = 0;
  CORVALEN_TRY(Exchange(out, &answer, 1, static_cast<int>(kResetUs / kSlotUs)));
  return ResetAnswer(answer);
}

OpResult Ds2480bMaster::SingleBit(bool bit, bool* read, bool strong_pullup) {
  const uint8_t command = kCommunication | kSingleBit | (bit ? kBitOne : 0) | Speed() |
                          (strong_pullup ? kStrongPullup : 0);
  std::vector<uint8_t> out;
  Switch(Mode::kCommand, out);
  out.push_back(command);
  uint8_t answer = 0;
  CORVALEN_TRY(Exchange(out, &answer, 1, 1));
  const uint8_t level = answer & 0x03;
  if ((answer & 0xFC) != (command & 0xFC) || (level != 0 && level != 3))
    return Fail(OpResult::kAdapterFault, "the DS2480B answered a slot with " + HexText(answer) + "h");
  if (read) *read = level == 3;
  return OpResult::kOk;
}

OpResult Ds2480bMaster::DataBytes(const uint8_t* data, int n, uint8_t* in, const AfterEach& after_each) {
  // Half a chunk of data: every byte may be doubled.
  constexpr int kPerChunk = kMaxChunk / 2;
  for (int from = 0; from < n; from += kPerChunk) {
    const int count = std::min(kPerChunk, n - from);
    std::vector<uint8_t> out;
    Switch(Mode::kData, out);
    AppendData(data + from, count, out);
    CORVALEN_TRY(Exchange(out, in + from, count, count * 8));
    if (after_each)
      for (int k = from; k < from + count; ++k) after_each(k);
  }
  return OpResult::kOk;
}

OpResult Ds2480bMaster::WriteBlock(const uint8_t* data, int n, int, const AfterEach& after_each) {
  std::vector<uint8_t> echo(n);
  const AfterEach checked = [&](int k) {
    if (after_each && echo[k] == data[k]) after_each(k);
  };
  CORVALEN_TRY(DataBytes(data, n, echo.data(), checked));
  for (int k = 0; k < n; ++k) {
    if (echo[k] != data[k])
      return Fail(OpResult::kAdapterFault, "the bus read " + HexText(echo[k]) + "h back for " + HexText(data[k]) +
                                               "h written (noise, or a device talking out of turn)");
  }
  return OpResult::kOk;
}

OpResult Ds2480bMaster::ReadBlock(uint8_t* data, int n, int, const AfterEach& after_each) {
  const std::vector<uint8_t> ones(n, 0xFF);
  return DataBytes(ones.data(), n, data, after_each);
}

OpResult Ds2480bMaster::WriteByte(uint8_t b, int pace_ms) { return WriteBlock(&b, 1, pace_ms); }

OpResult Ds2480bMaster::ReadByte(uint8_t* b, int pace_ms) { return ReadBlock(b, 1, pace_ms); }

OpResult Ds2480bMaster::WriteBit(bool bit, int) {
  bool read = false;
  CORVALEN_TRY(SingleBit(bit, &read));
  if (read != bit) return Fail(OpResult::kAdapterFault, "the bus read a 0 back for a 1 written");
  return OpResult::kOk;
}

OpResult Ds2480bMaster::ReadBit(bool* bit) { return SingleBit(true, bit); }

std::string Ds2480bMaster::PulseRefusal() const {
  if (link_.vpp && vpp_at_pin_ == VppAtPin::kAbsent)
    return "--vpp says 12 V is fitted, but the DS2480B's reset answer says its Vpp pin has none: is the 12 V "
           "supply on and wired to the Vpp pin?";
  return "the DS2480B gives the 12 V programming pulse only from its Vpp pin: with 12 V fitted there, say so with "
         "--vpp";
}

OpResult Ds2480bMaster::ProgramPulse(int us) {
  if (!CanProgramPulse()) return Fail(OpResult::kReadOnlyChip, PulseRefusal());
  int code = 0;
  while (code < kLongestPpdCode && (kShortestPpdUs << code) < us) ++code;
  std::vector<uint8_t> out;
  Switch(Mode::kCommand, out);
  const uint8_t configure = static_cast<uint8_t>(kConfig | kProgramPulseDuration | code << 1);
  if (code != ppd_code_) out.push_back(configure);
  const uint8_t pulse = kCommunication | kPulse | kPulse12V;
  out.push_back(pulse);
  uint8_t answers[2] = {};
  const int count = code != ppd_code_ ? 2 : 1;
  CORVALEN_TRY(Exchange(out, answers, count, (kShortestPpdUs << code) / static_cast<int>(kSlotUs) + 1));
  if (count == 2 && answers[0] != (configure & ~kConfig)) {
    ppd_code_ = -1;
    return Fail(OpResult::kAdapterFault, "the DS2480B answered its pulse duration with " + HexText(answers[0]) + "h");
  }
  ppd_code_ = code;
  // The answer comes once the pulse has ended.
  if ((answers[count - 1] & 0xFC) != (pulse & 0xFC))
    return Fail(OpResult::kAdapterFault, "the DS2480B answered its pulse with " + HexText(answers[count - 1]) + "h");
  return OpResult::kOk;
}

OpResult Ds2480bMaster::WriteByteAndProgram(uint8_t b, int programming_ms) {
  std::vector<uint8_t> out;
  Switch(Mode::kCommand, out);
  uint8_t commands[8];
  for (int i = 0; i < 8; ++i) {
    commands[i] = kCommunication | kSingleBit | ((b >> i) & 1 ? kBitOne : 0) | Speed() |
                  (i == 7 ? kStrongPullup : 0);
    out.push_back(commands[i]);
  }
  uint8_t answers[8];
  CORVALEN_TRY(Exchange(out, answers, 8, 8));
  // The pull-up holds from the last slot's end, which its answer follows.
  const int64_t slot_end = link_.clock().NowUs();
  uint8_t read = 0;
  bool answered_as_slots = true;
  for (int i = 0; i < 8; ++i) {
    const uint8_t level = answers[i] & 0x03;
    answered_as_slots &= (answers[i] & 0xFC) == (commands[i] & 0xFC) && (level == 0 || level == 3);
    if (level == 3) read |= static_cast<uint8_t>(1u << i);
  }
  link_.clock().SleepUntilUs(slot_end + int64_t{programming_ms} * 1000);
  // Ended whatever came back: a chip that is programming must not be left
  // under the pull-up.
  if (!Send(link_, {kPulseTermination})) return Fail(OpResult::kSendFailed, PortCause(link_));
  uint8_t pulse = 0;
  const int got = link_.ReceiveBytes(&pulse, 1, kAnswerGraceUs);
  if (!answered_as_slots) return Fail(OpResult::kAdapterFault, "the DS2480B answered the copy's key as no slots do");
  if (read != b)
    return Fail(OpResult::kAdapterFault, "the bus read " + HexText(read) + "h back for " + HexText(b) + "h written");
  if (got != 1) return Fail(OpResult::kNoReply, "the DS2480B did not end its strong pull-up");
  return OpResult::kOk;
}

OpResult Ds2480bMaster::AcceleratedSearchPass(uint64_t preferred, uint64_t* taken, uint64_t* flagged) {
  overdrive_open_ = false;
  link_.adapter_overdrive.at_overdrive = false;
  uint8_t pairs[kSearchBytes] = {};
  for (int j = 0; j < 64; ++j)
    if ((preferred >> j) & 1) pairs[j / 4] |= static_cast<uint8_t>(2u << ((j % 4) * 2));
  std::vector<uint8_t> out;
  Switch(Mode::kCommand, out);
  out.push_back(kCommunication | kReset | kSpeedFlexible);
  Switch(Mode::kData, out);
  const uint8_t search_rom = 0xF0;
  AppendData(&search_rom, 1, out);
  Switch(Mode::kCommand, out);
  out.push_back(kCommunication | kSearchAcceleratorOn | kSpeedFlexible);
  Switch(Mode::kData, out);
  AppendData(pairs, kSearchBytes, out);
  Switch(Mode::kCommand, out);
  out.push_back(kCommunication | kSearchAcceleratorOff | kSpeedFlexible);
  uint8_t in[2 + kSearchBytes] = {};
  CORVALEN_TRY(Exchange(out, in, sizeof in, static_cast<int>(kResetUs / kSlotUs) + 8 + 64 * 3));
  CORVALEN_TRY(ResetAnswer(in[0]));
  if (in[1] != search_rom)
    return Fail(OpResult::kAdapterFault, "the bus read " + HexText(in[1]) + "h back for the search's F0h");
  *taken = *flagged = 0;
  for (int j = 0; j < 64; ++j) {
    const uint8_t pair = static_cast<uint8_t>(in[2 + j / 4] >> ((j % 4) * 2));
    *flagged |= uint64_t{pair & 1u} << j;
    *taken |= uint64_t{(pair >> 1) & 1u} << j;
  }
  return OpResult::kOk;
}

OpResult Ds2480bMaster::SelectAtOverdrive(const uint8_t rom[8], bool tested) {
  AdapterOverdrive& od = link_.adapter_overdrive;
  overdrive_open_ = false;
  CORVALEN_TRY(Reset());
  CORVALEN_TRY(WriteByte(kOverdriveMatchRom));
  od.at_overdrive = true;
  std::copy(rom, rom + 8, od.rom.begin());
  overdrive_open_ = true;
  // The speed is set by a communication command that does nothing on the
  // bus; the code's data bytes then go at overdrive.
  std::vector<uint8_t> out;
  Switch(Mode::kCommand, out);
  out.push_back(kCommunication | kSearchAcceleratorOff | Speed());
  CORVALEN_TRY(Exchange(out, nullptr, 0, 0));
  CORVALEN_TRY(WriteBlock(rom, 8));
  if (tested) return OpResult::kOk;
  // The self-test: the chip alone at overdrive answers Read ROM with its code.
  CORVALEN_TRY(Reset());
  CORVALEN_TRY(WriteByte(kReadRom));
  uint8_t got[8] = {};
  CORVALEN_TRY(ReadBlock(got, 8));
  if (!std::equal(got, got + 8, rom)) return Fail(OpResult::kAdapterFault, "the chip did not answer at overdrive");
  return OpResult::kOk;
}

OpResult Ds2480bMaster::ResetSelect(const uint8_t rom[8]) {
  AdapterOverdrive& od = link_.adapter_overdrive;
  std::array<uint8_t, 8> code;
  std::copy(rom, rom + 8, code.begin());
  const auto listed = [&code](const std::vector<std::array<uint8_t, 8>>& v) {
    return std::find(v.begin(), v.end(), code) != v.end();
  };
  // The DS2431 (and DS28E07), DS2433 and DS28EC20 have overdrive.
  const bool capable = rom[0] == 0x2D || rom[0] == 0x23 || rom[0] == 0x43;
  if (!od.wanted || !capable || listed(od.refused)) {
    overdrive_open_ = false;
    return BusMaster::ResetSelect(rom);
  }
  if (od.at_overdrive && od.rom == code) {
    // The chip is at overdrive still: a reset there and Match ROM.
    overdrive_open_ = true;
    return BusMaster::ResetSelect(rom);
  }
  const bool tested = listed(od.tested);
  const OpResult r = SelectAtOverdrive(rom, tested);
  if (r == OpResult::kOk) {
    if (tested) return r;
    od.tested.push_back(code);
    return BusMaster::ResetSelect(rom);
  }
  switch (r) {
    case OpResult::kSendFailed:
    case OpResult::kNoReply:
    case OpResult::kBadReply:
    case OpResult::kStopped: return r;
    default: break;
  }
  // Overdrive does not work with this chip (or this bus): back to standard
  // speed for good, with a reset of standard length for the chips the
  // Overdrive Match ROM took there.
  od.refused.push_back(code);
  od.at_overdrive = false;
  overdrive_open_ = false;
  return BusMaster::ResetSelect(rom);
}

OpResult Ds2480bMaster::Sync() {
  overdrive_open_ = false;
  return OpResult::kOk;
}

// ---- Passive adapter ----

OpResult PassiveMaster::Reset(int) {
  if (Stopped()) return OpResult::kStopped;
  if (!SetLine(link_, Line(passive::kResetBaud)))
    return Fail(OpResult::kAdapterFault, "the port cannot be set to 9600 baud for a reset: " + PortCause(link_));
  link_.DiscardInput();
  uint8_t echo = 0;
  const bool sent = Send(link_, {passive::kResetByte});
  const int got = sent ? link_.ReceiveBytes(&echo, 1, kAnswerGraceUs + 2 * WireUs(2, passive::kResetBaud)) : -1;
  const bool back = SetLine(link_, Line(passive::kSlotBaud));
  if (got < 0) return Fail(OpResult::kSendFailed, PortCause(link_));
  if (!back) return Fail(OpResult::kAdapterFault, "the port cannot be set to 115200 baud: " + PortCause(link_));
  if (got == 0) return Fail(OpResult::kNoReply, "no echo: is the adapter wired?");
  if (echo == passive::kResetByte) return Fail(OpResult::kNoPresence, "no device answered the reset");
  if (echo == 0x00) return Fail(OpResult::kShorted, "the 1-Wire bus is shorted");
  // A presence pulse holds the line low from some time after the reset's
  // end: only the high bits of the echo may have been held down.
  if ((echo & 0x0F) != 0)
    return Fail(OpResult::kAdapterFault, "the reset came back as " + HexText(echo) + "h, which is no echo of F0h");
  return OpResult::kOk;
}

OpResult PassiveMaster::Slots(const uint8_t* bits, int bit_count, uint8_t* read) {
  for (int from = 0; from < bit_count; from += passive::kMaxChunk) {
    if (Stopped()) return OpResult::kStopped;
    const int count = std::min(passive::kMaxChunk, bit_count - from);
    std::vector<uint8_t> out(count);
    for (int i = 0; i < count; ++i) {
      const int j = from + i;
      out[i] = (bits[j / 8] >> (j % 8)) & 1 ? passive::kOneSlot : passive::kZeroSlot;
    }
    link_.DiscardInput();
    if (!Send(link_, out)) return Fail(OpResult::kSendFailed, PortCause(link_));
    std::vector<uint8_t> echo(count);
    const int got = link_.ReceiveBytes(echo.data(), count, kAnswerGraceUs + 2 * WireUs(2 * count, link_.line.baud));
    if (got < 0) return Fail(OpResult::kSendFailed, PortCause(link_));
    if (got == 0) return Fail(OpResult::kNoReply, "no echo: is the adapter wired?");
    if (got < count)
      return Fail(OpResult::kBadReply, std::to_string(got) + " of " + std::to_string(count) +
                                               " slots came back: is the adapter wired?");
    for (int i = 0; i < count; ++i) {
      const int bit = PassiveSlotBit(out[i], echo[i]);
      if (bit < 0)
        return Fail(OpResult::kAdapterFault, "a slot came back as " + HexText(echo[i]) + "h for " + HexText(out[i]) +
                                                 "h sent: no wire changes it so (a second device on the port?)");
      const int j = from + i;
      if (bit) read[j / 8] |= static_cast<uint8_t>(1u << (j % 8));
      else read[j / 8] &= static_cast<uint8_t>(~(1u << (j % 8)));
    }
  }
  return OpResult::kOk;
}

OpResult PassiveMaster::SlotList(const std::vector<uint8_t>& bits, std::vector<uint8_t>* read) {
  std::vector<uint8_t> packed((bits.size() + 7) / 8), got(packed.size());
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) packed[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  CORVALEN_TRY(Slots(packed.data(), static_cast<int>(bits.size()), got.data()));
  read->resize(bits.size());
  for (size_t i = 0; i < bits.size(); ++i) (*read)[i] = (got[i / 8] >> (i % 8)) & 1;
  return OpResult::kOk;
}

OpResult PassiveMaster::AcceleratedSearchPass(uint64_t preferred, uint64_t* taken, uint64_t* flagged) {
  CORVALEN_TRY(Reset());
  CORVALEN_TRY(WriteByte(0xF0));
  *taken = *flagged = 0;
  std::vector<uint8_t> read;
  bool way = false;
  for (int j = 0; j <= 64; ++j) {
    std::vector<uint8_t> out;
    if (j > 0) out.push_back(way);
    if (j < 64) out.insert(out.end(), {1, 1});
    CORVALEN_TRY(SlotList(out, &read));
    if (j > 0 && read[0] != way) return Fail(OpResult::kAdapterFault, "the bus read a 0 back for a 1 written");
    if (j == 64) break;
    const bool id = read[j > 0 ? 1 : 0], cmp = read[j > 0 ? 2 : 1];
    // As the DS2480B decides: the one way there is, the one asked for where
    // both are there, and 1 where nobody answered.
    way = id != cmp ? id : id ? true : ((preferred >> j) & 1) != 0;
    if (id == cmp) *flagged |= uint64_t{1} << j;
    if (way) *taken |= uint64_t{1} << j;
  }
  return OpResult::kOk;
}

OpResult PassiveMaster::Bytes(const uint8_t* data, int n, uint8_t* in, const AfterEach& after_each) {
  constexpr int kPerChunk = passive::kMaxChunk / 8;
  for (int from = 0; from < n; from += kPerChunk) {
    const int count = std::min(kPerChunk, n - from);
    CORVALEN_TRY(Slots(data + from, count * 8, in + from));
    if (after_each)
      for (int k = from; k < from + count; ++k) after_each(k);
  }
  return OpResult::kOk;
}

OpResult PassiveMaster::WriteBlock(const uint8_t* data, int n, int, const AfterEach& after_each) {
  constexpr int kPerChunk = passive::kMaxChunk / 8;
  std::vector<uint8_t> echo(n);
  for (int from = 0; from < n; from += kPerChunk) {
    const int count = std::min(kPerChunk, n - from);
    CORVALEN_TRY(Slots(data + from, count * 8, echo.data() + from));
    for (int k = from; k < from + count; ++k) {
      if (echo[k] != data[k])
        return Fail(OpResult::kAdapterFault, "the bus read " + HexText(echo[k]) + "h back for " + HexText(data[k]) +
                                                 "h written (noise, or a device talking out of turn)");
      if (after_each) after_each(k);
    }
  }
  return OpResult::kOk;
}

OpResult PassiveMaster::ReadBlock(uint8_t* data, int n, int, const AfterEach& after_each) {
  const std::vector<uint8_t> ones(n, 0xFF);
  return Bytes(ones.data(), n, data, after_each);
}

OpResult PassiveMaster::WriteByte(uint8_t b, int pace_ms) { return WriteBlock(&b, 1, pace_ms); }

OpResult PassiveMaster::ReadByte(uint8_t* b, int pace_ms) { return ReadBlock(b, 1, pace_ms); }

OpResult PassiveMaster::WriteBit(bool bit, int) {
  const uint8_t out = bit ? 1 : 0;
  uint8_t read = 0;
  CORVALEN_TRY(Slots(&out, 1, &read));
  if ((read & 1) != out) return Fail(OpResult::kAdapterFault, "the bus read a 0 back for a 1 written");
  return OpResult::kOk;
}

OpResult PassiveMaster::ReadBit(bool* bit) {
  const uint8_t one = 1;
  uint8_t read = 0;
  CORVALEN_TRY(Slots(&one, 1, &read));
  *bit = (read & 1) != 0;
  return OpResult::kOk;
}

OpResult PassiveMaster::WriteByteAndProgram(uint8_t b, int programming_ms) {
  CORVALEN_TRY(WriteByte(b));
  // The last echo came a byte's time after the slot ended.
  link_.clock().SleepMs(programming_ms);
  return OpResult::kOk;
}

// ---- Start-up ----

BusResult<AdapterInfo> StartDs2480b(SerialLink& link) {
  using Started = BusResult<AdapterInfo>;
  if (!link.port_handle) return Started::Failed(OpResult::kSendFailed, "no port is open");
  Clock& clock = link.clock();
  const auto described = [&](int baud, const std::string& slower_because) {
    link.adapter = Adapter::kDs2480b;
    AdapterInfo info;
    info.description = "DS2480B at " + std::to_string(baud) + " baud";
    info.slower_because = slower_because;
    return Started(std::move(info));
  };
  // The configuration, written and its answers checked, at the rate the
  // adapter runs at (`rate` its code); empty when done.
  const auto configure = [&](uint8_t rate, int64_t grace_us) -> std::optional<Started> {
    Ds2480bMaster m(link);
    uint8_t got[sizeof kSetUp] = {};
    const OpResult r = m.SendCommands(kSetUp, sizeof kSetUp, got, sizeof got, grace_us);
    if (r == OpResult::kNoReply) return Started::Failed(r, "no DS2480B answered");
    if (r != OpResult::kOk) return Started::Failed(r, "the DS2480B's set-up failed: " + m.cause());
    if (!SetUpAnswered(got, rate)) {
      return Started::Failed(OpResult::kAdapterFault, "something answered, but not as a DS2480B does (" +
                                                          Hex(got, sizeof got) + " for " + Hex(kSetUp, sizeof kSetUp) +
                                                          ")");
    }
    return std::nullopt;
  };
  // The serial chip must take 115200 baud before the adapter is asked to.
  const bool port_fast = SetLine(link, Line(kFastBaud));
  const std::string port_slow = port_fast ? "" : "the serial port does not take 115200 baud: " + PortCause(link);

  // An adapter powered apart from the port (a USB adapter), or whose port
  // stayed open, runs as the last start-up left it: at 115200 baud, where
  // its configuration is read back, and written again only where it
  // differs. Nothing else answers these bytes as it does.
  if (port_fast) {
    link.port_handle->Purge();
    Ds2480bMaster m(link);
    uint8_t got[sizeof kReadBack] = {};
    if (m.SendCommands(kReadBack, sizeof kReadBack, got, sizeof got, kSetUpProbeGraceUs) == OpResult::kOk &&
        ReadBackAnswered(got) && got[4] == kRate115200) {
      if (ReadBackIsSetUp(got, kRate115200) || !configure(kRate115200, -1)) return described(kFastBaud, "");
    }
  }

  // From power-up: DTR and RTS up (a DS9097U is powered from them), a
  // break, and the timing byte at 9600 baud; empty when done.
  const auto power_up = [&]() -> std::optional<Started> {
    if (!SetLine(link, Line(kPowerUpBaud)))
      return Started::Failed(OpResult::kAdapterFault, "the port cannot be set to 9600 baud: " + PortCause(link));
    clock.SleepMs(kPowerUpMs);
    // A pseudo-terminal carries no break; an adapter that missed it is
    // still waiting for its timing byte after power-up.
    if (link.port_handle->SendBreak(kBreakMs)) clock.SleepMs(kBreakMs);
    link.port_handle->Purge();
    if (!Send(link, {kTimingByte}) || !link.port_handle->Drain())
      return Started::Failed(OpResult::kSendFailed, PortCause(link));
    clock.SleepMs(kTimingSettleMs);
    link.DiscardInput();
    return std::nullopt;
  };
  // The new rate, asked at the old one; its answer comes at the new rate,
  // before the port has it, and is not read.
  const auto change_rate = [&](uint8_t code, int baud) {
    if (!Send(link, {static_cast<uint8_t>(kConfig | kBaudRate | code)}) || !link.port_handle->Drain()) return false;
    clock.SleepMs(kRateChangeMs);
    if (!SetLine(link, Line(baud))) return false;
    link.DiscardInput();
    return true;
  };
  if (std::optional<Started> failed = power_up()) return std::move(*failed);
  // 115200 baud at once where the port takes it: the configuration is
  // written there, at a twelfth of its time at 9600. An adapter that did
  // not take the rate (nothing answered there) starts again from power-up
  // and stays at 9600; answers as no DS2480B gives end the start-up.
  std::string slower = port_slow;
  if (port_fast && change_rate(kRate115200, kFastBaud)) {
    std::optional<Started> failed = configure(kRate115200, kFastRateGraceUs);
    if (!failed) return described(kFastBaud, "");
    if (failed->result() != OpResult::kNoReply) return std::move(*failed);
    slower = "the adapter did not answer at 115200 baud";
    if (std::optional<Started> again = power_up()) return std::move(*again);
  }
  if (std::optional<Started> failed = configure(kRate9600, -1)) return std::move(*failed);
  return described(kPowerUpBaud, slower);
}

BusResult<AdapterInfo> StartPassive(SerialLink& link) {
  using Started = BusResult<AdapterInfo>;
  if (!link.port_handle) return Started::Failed(OpResult::kSendFailed, "no port is open");
  if (!SetLine(link, Line(passive::kSlotBaud)))
    return Started::Failed(OpResult::kAdapterFault, "the port cannot be set to 115200 baud: " + PortCause(link));
  link.clock().SleepMs(kPowerUpMs);
  link.port_handle->Purge();
  PassiveMaster m(link);
  const OpResult r = m.Reset();
  // An empty or shorted bus still proves the adapter: its echo came.
  if (r != OpResult::kOk && r != OpResult::kNoPresence && r != OpResult::kShorted)
    return Started::Failed(r, m.cause().empty() ? "the passive adapter did not answer" : m.cause());
  link.adapter = Adapter::kPassive;
  return AdapterInfo{"passive adapter", {}};
}

}  // namespace corvalen
