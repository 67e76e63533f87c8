#include "core/framed_gateway.h"

#include "core/chips.h"

#include <algorithm>

#include "core/chips.h"
#include "core/gateway.h"
#include "core/onewire.h"

namespace corvalen {
namespace {

using namespace frames;

// How long the bus takes, for a reply's time-out: a slot with its
// recovery, and a reset, at standard speed.
constexpr int64_t kSlotUs = 72;
constexpr int64_t kResetUs = 1100;
// Past what the bytes need on the line and the bus, a reply waits this long
// before it counts as lost.
constexpr int64_t kReplyGraceUs = 200000;
// Longer than the gap after which the firmware drops a half-received frame.
constexpr int kFrameGapMs = 25;
// Longer than any one packet takes the gateway (a write byte, 0.6 ms).
constexpr int kPacketRunMs = 2;
constexpr int kRates[] = {115200, 500000, 1000000, 2000000};
// Sent at standard speed before the bus goes to overdrive for a chip that
// answers only there: no chip's ROM command, so every chip at standard speed
// goes quiet until the next reset of standard length, and its write-0s show
// the firmware whether the line rises fast enough for overdrive.
constexpr uint8_t kQuietRomCommand = 0x00;

LineSettings GatewayLine(int baud) { return {baud, 8, 2, false}; }

int64_t WireUs(int bytes, int baud) { return int64_t{bytes} * 11 * 1000000 / std::max(baud, 1); }

std::vector<uint8_t> Frame(uint8_t seq, uint8_t command, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> f;
  f.reserve(body.size() + 6);
  f.push_back(kStart);
  f.push_back(static_cast<uint8_t>(2 + body.size()));
  f.push_back(seq);
  f.push_back(command);
  for (uint8_t b : body) f.push_back(b);
  const uint16_t crc = Crc16(f.data() + 1, f.size() - 1);
  f.push_back(static_cast<uint8_t>(crc));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

bool Send(SerialLink& link, const std::vector<uint8_t>& bytes) {
  return link.port_handle && link.port_handle->Write(bytes.data(), static_cast<int>(bytes.size()));
}

// A reply: the start byte (anything before it is dropped), LEN, then the
// rest with its CRC. False when it did not come whole or failed its CRC.
bool ReceiveFrame(SerialLink& link, int64_t timeout_us, uint8_t* seq, uint8_t* status, std::vector<uint8_t>* payload) {
  const int64_t deadline = link.clock().NowUs() + timeout_us;
  uint8_t b = 0;
  do {
    const int64_t left = deadline - link.clock().NowUs();
    if (left <= 0 || link.ReceiveBytes(&b, 1, left) != 1) return false;
  } while (b != kStart);
  uint8_t length = 0;
  if (link.ReceiveBytes(&length, 1, std::max<int64_t>(deadline - link.clock().NowUs(), 1)) != 1 || length < 2)
    return false;
  std::vector<uint8_t> rest(length + 2u);
  const int got = link.ReceiveBytes(rest.data(), static_cast<int>(rest.size()),
                                    std::max<int64_t>(deadline - link.clock().NowUs(), 1));
  if (got != static_cast<int>(rest.size())) return false;
  std::vector<uint8_t> checked = {length};
  checked.insert(checked.end(), rest.begin(), rest.begin() + length);
  const uint16_t crc = static_cast<uint16_t>(rest[length] | (rest[length + 1] << 8));
  if (Crc16(checked.data(), checked.size()) != crc) return false;
  *seq = rest[0];
  *status = rest[1];
  payload->assign(rest.begin() + 2, rest.begin() + length);
  return true;
}

uint8_t NextSeq(uint8_t seq) { return static_cast<uint8_t>(seq == 255 ? 1 : seq + 1); }

// One request with no retries, for the probe and the rate's confirmation.
bool Exchange(SerialLink& link, uint8_t command, const std::vector<uint8_t>& body, std::vector<uint8_t>* payload,
              uint8_t* status, int64_t bus_us = 0) {
  const uint8_t seq = link.framed.next_seq;
  // A number once sent is never sent again with another request.
  link.framed.next_seq = NextSeq(seq);
  link.DiscardInput();
  if (!Send(link, Frame(seq, command, body))) return false;
  uint8_t got_seq = 0;
  if (!ReceiveFrame(link, kReplyGraceUs + bus_us, &got_seq, status, payload) || got_seq != seq) return false;
  link.framed.last_reply_us = link.clock().NowUs();
  return true;
}

// SPEED standard and a reset of standard length: the gateway and every chip
// at standard speed, whatever an earlier session left. An empty or shorted
// bus answers it too.
bool StandardSpeedReset(SerialLink& link) {
  std::vector<uint8_t> p;
  uint8_t status = 0;
  if (!Exchange(link, kRun, {kStepSpeed, 0, kStepReset}, &p, &status, kResetUs) ||
      (status != kOk && status != kNoPresence && status != kShorted))
    return false;
  link.framed.at_overdrive = false;
  return true;
}

bool Hello(SerialLink& link, FramedHello* hello) {
  std::vector<uint8_t> p;
  uint8_t status = 0;
  if (!Exchange(link, kHello, {}, &p, &status) || status != kOk || p.size() < 7) return false;
  *hello = {p[0], p[1], p[2], p[3], p[4], p[5], p[6]};
  return true;
}

}  // namespace

int FramedRateCode(int baud) {
  for (int i = 0; i < 4; ++i)
    if (kRates[i] == baud) return i;
  return -1;
}

FramedProbe ProbeFramedGateway(SerialLink& link, FramedHello* hello) {
  Gateway gw(link);
  uint8_t first = 0, second = 0;
  if (gw.SendSetup() != OpResult::kOk || gw.BusReset() != OpResult::kOk || gw.ReadByte(&first) != OpResult::kOk ||
      gw.ReadByte(&second) != OpResult::kOk)
    return FramedProbe::kGarbled;
  if (first == 0xFF && second == 0xFF) return FramedProbe::kPacketsOnly;
  if (first != kProbeAnswer[0] || second != kProbeAnswer[1]) return FramedProbe::kGarbled;
  if (!Hello(link, hello) || hello->protocol < 1 || !StandardSpeedReset(link)) return FramedProbe::kGarbled;
  link.adapter = Adapter::kFramedGateway;
  link.framed.baud = link.framed.wanted_baud = 115200;
  return FramedProbe::kFramed;
}

// The gateway drops what it had of a frame once no byte has come for a
// while, then takes the set-up packet, which ends a broken stream. Twice:
// the bytes of a frame whose start was lost run as packets, and the first
// may be taken as the argument of one (a write byte, which then holds the
// bus and the UART for half a millisecond; bytes coming meanwhile at a fast
// rate overrun it), the second then comes on a packet's boundary.
bool EndBrokenStream(SerialLink& link) {
  link.clock().SleepMs(kFrameGapMs);
  for (int i = 0; i < 2; ++i) {
    if (!Send(link, std::vector<uint8_t>(std::begin(kGatewaySetup), std::end(kGatewaySetup)))) return false;
    link.port_handle->Drain();
    link.clock().SleepMs(kPacketRunMs);
  }
  return true;
}

Result<void> RaiseFramedRate(SerialLink& link, int baud) {
  const int code = FramedRateCode(baud);
  if (code < 0) return Refused(std::to_string(baud) + " baud is no rate the gateway offers");
  link.framed.wanted_baud = baud;
  if (baud == link.framed.baud) return {};
  // The serial chip must take the rate before the gateway is asked for it.
  if (!link.port_handle->SetLine(GatewayLine(baud)) || !link.port_handle->SetLine(GatewayLine(link.framed.baud))) {
    const std::string why = "the serial port does not take " + std::to_string(baud) + " baud: " + link.PortError().text;
    link.port_handle->SetLine(GatewayLine(115200));
    link.framed.baud = link.framed.wanted_baud = 115200;
    return Refused(why);
  }
  std::vector<uint8_t> p;
  uint8_t status = 0;
  FramedHello hello;
  if (Exchange(link, kSetBaud, {static_cast<uint8_t>(code)}, &p, &status) && status == kOk &&
      link.port_handle->SetLine(GatewayLine(baud))) {
    link.line = GatewayLine(baud);
    if (Hello(link, &hello)) {
      link.framed.baud = baud;
      return {};
    }
  }
  // Back at 115200, where the gateway returns by itself.
  link.port_handle->SetLine(GatewayLine(115200));
  link.line = GatewayLine(115200);
  link.clock().SleepMs(kRateLapseMs + 50);
  link.framed.baud = link.framed.wanted_baud = 115200;
  return Refused("the gateway did not answer at " + std::to_string(baud) + " baud");
}

void LeaveFramedMode(SerialLink& link) {
  if (!link.IsOpen() || link.adapter != Adapter::kFramedGateway) return;
  if (link.framed.baud != 115200) {
    std::vector<uint8_t> p;
    uint8_t status = 0;
    if (Exchange(link, kSetBaud, {0}, &p, &status)) link.port_handle->Drain();
    link.port_handle->SetLine(GatewayLine(115200));
    link.line = GatewayLine(115200);
    link.framed.baud = 115200;
  }
  // A chip left at overdrive answers nothing at standard speed until it
  // has had a reset of standard length: the next program would not find it.
  (void)StandardSpeedReset(link);
}

OpResult FramedGateway::Request(uint8_t command, const std::vector<uint8_t>& body, std::vector<uint8_t>* payload,
                                int64_t bus_us) {
  FramedLinkState& st = link_.framed;
  int failures = 0;
  bool lowered = false;
  slow_bus_ = false;
  for (;;) {
    if (Stopped()) return OpResult::kStopped;
    // The gateway falls back to 115200 when no valid frame has come for a
    // while; raise the rate again before it would have.
    const int64_t now = link_.clock().NowUs();
    if (st.baud != 115200 && now - st.last_reply_us > int64_t{kRateRefreshMs} * 1000) {
      link_.port_handle->SetLine(GatewayLine(115200));
      link_.line = GatewayLine(115200);
      const int wanted = st.wanted_baud;
      st.baud = 115200;
      link_.clock().SleepMs(kRateLapseMs - kRateRefreshMs + 50);
      // Failing, it leaves the link at 115200, as the gateway then is.
      (void)RaiseFramedRate(link_, wanted);
      st.wanted_baud = wanted;
    } else if (st.baud == 115200 && st.wanted_baud != 115200 && !lowered) {
      if (!RaiseFramedRate(link_, st.wanted_baud).ok()) st.wanted_baud = 115200;
    }
    const uint8_t seq = st.next_seq;
    const std::vector<uint8_t> frame = Frame(seq, command, body);
    if (Stopped()) return OpResult::kStopped;
    link_.DiscardInput();
    if (!Send(link_, frame)) return Fail(OpResult::kSendFailed, link_.PortError().text);
    uint8_t got_seq = 0, status = 0;
    const int64_t timeout = kReplyGraceUs + 2 * bus_us + 2 * WireUs(static_cast<int>(frame.size()) + kMax, st.baud);
    if (ReceiveFrame(link_, timeout, &got_seq, &status, payload) && (got_seq == seq || status == kNak)) {
      st.last_reply_us = link_.clock().NowUs();
      if (status != kNak) {
        st.next_seq = NextSeq(seq);
        switch (status) {
          case kOk: return OpResult::kOk;
          case kNoPresence: return Fail(OpResult::kNoPresence, "no device answered the reset");
          case kShorted: return Fail(OpResult::kShorted, "the 1-Wire bus is shorted");
          case kSlowBus:
            // The bus is the same for every chip: none goes to overdrive.
            slow_bus_ = true;
            st.overdrive = false;
            st.at_overdrive = false;
            return Fail(OpResult::kAdapterFault, "the bus's line rises too slowly for overdrive");
          default: return Fail(OpResult::kAdapterFault, "the gateway refused a frame as malformed");
        }
      }
      // The gateway found the request's CRC wrong: the same again.
    } else {
      // Lost or garbled: let the gateway drop a half-received frame, end a
      // broken stream with the set-up packet, and ask again. A request it
      // ran is answered from the reply it kept.
      if (!EndBrokenStream(link_)) return Fail(OpResult::kSendFailed, link_.PortError().text);
    }
    // The same request, with the same number, however often it is sent:
    // the gateway may have run it.
    if (++failures < kAttempts) continue;
    if (st.baud != 115200) {
      // Three failures at a fast rate: back to 115200, where the gateway
      // returns by itself, and three more tries there.
      link_.port_handle->SetLine(GatewayLine(115200));
      link_.line = GatewayLine(115200);
      link_.clock().SleepMs(kRateLapseMs + 50);
      link_.DiscardInput();
      st.baud = 115200;
      lowered = true;
      failures = 0;
      continue;
    }
    // And back to the packets, which every gateway speaks; the number goes
    // with the request given up on.
    st.next_seq = NextSeq(seq);
    link_.adapter = Adapter::kGateway;
    return Fail(OpResult::kNoReply, "the gateway stopped answering frames: back to its packets");
  }
}

void FramedGateway::Queue(std::initializer_list<uint8_t> step) { steps_.insert(steps_.end(), step); }

OpResult FramedGateway::Flush(std::vector<uint8_t>* reads) {
  if (steps_.empty()) return OpResult::kOk;
  std::vector<uint8_t> body;
  body.swap(steps_);
  const int64_t bus_us = bus_us_ + int64_t{programming_ms_} * 1000;
  reads_ = 0;
  bus_us_ = 0;
  programming_ms_ = 0;
  std::vector<uint8_t> payload;
  const OpResult r = Request(kRun, body, &payload, bus_us);
  // The payload: where a run stopped (FF: it ran whole), then what it read.
  if (reads && payload.size() > 1) reads->assign(payload.begin() + 1, payload.end());
  return r;
}

OpResult FramedGateway::Reset(int) {
  if (Room() < 3) CORVALEN_TRY(Flush(nullptr));
  if (link_.framed.at_overdrive && !overdrive_open_) {
    // A reset of standard length brings every chip back to standard speed.
    Queue({kStepSpeed, 0});
    link_.framed.at_overdrive = false;
  }
  Queue({kStepReset});
  bus_us_ += kResetUs;
  return OpResult::kOk;
}

OpResult FramedGateway::ResetSelect(const uint8_t rom[8]) {
  FramedLinkState& st = link_.framed;
  std::array<uint8_t, 8> code;
  std::copy(rom, rom + 8, code.begin());
  const auto listed = [&code](const std::vector<std::array<uint8_t, 8>>& v) {
    return std::find(v.begin(), v.end(), code) != v.end();
  };
  const ChipDescription* chip = ChipForFamily(rom[0]);
  if (st.overdrive && chip && chip->overdrive_only) {
    if (Room() < 16) CORVALEN_TRY(Flush(nullptr));
    if (!st.at_overdrive) {
      Queue({kStepWrite, 1, kQuietRomCommand, kStepSpeed, 1});
      bus_us_ += 8 * kSlotUs;
    }
    Queue({kStepReset, kStepWrite, 9, kMatchRom});
    steps_.insert(steps_.end(), rom, rom + 8);
    bus_us_ += kResetUs + 9 * 8 * kSlotUs;
    st.at_overdrive = true;
    st.overdrive_rom = code;
    overdrive_open_ = true;
    return OpResult::kOk;
  }
  const bool capable = rom[0] == 0x2D || rom[0] == 0x23 || rom[0] == 0x43;
  if (!st.overdrive || !capable || listed(st.overdrive_refused)) return BusMaster::ResetSelect(rom);
  if (Room() < 24) CORVALEN_TRY(Flush(nullptr));
  if (st.at_overdrive && st.overdrive_rom == code) {
    // The chip is at overdrive still: a reset there and Match ROM.
    overdrive_open_ = true;
    return BusMaster::ResetSelect(rom);
  }
  // Overdrive Match ROM at standard speed, after a standard reset that
  // brings any other chip back; then the code at overdrive.
  Queue({kStepSpeed, 0, kStepReset, kStepWrite, 1, kOverdriveMatchRom, kStepSpeed, 1, kStepWrite, 8});
  steps_.insert(steps_.end(), rom, rom + 8);
  bus_us_ += kResetUs + 9 * 8 * kSlotUs;
  st.at_overdrive = true;
  st.overdrive_rom = code;
  overdrive_open_ = true;
  if (listed(st.overdrive_tested)) return OpResult::kOk;
  // The self-test: the chip alone at overdrive answers Read ROM with its code.
  Queue({kStepReset, kStepWrite, 1, kReadRom, kStepRead, 8});
  bus_us_ += kResetUs + 9 * 8 * kSlotUs;
  reads_ += 8;
  std::vector<uint8_t> got;
  const OpResult r = Flush(&got);
  if (r != OpResult::kOk && r != OpResult::kNoPresence && r != OpResult::kShorted && !slow_bus_) return r;
  if (r == OpResult::kOk && got.size() == 8 && std::equal(got.begin(), got.end(), rom)) {
    st.overdrive_tested.push_back(code);
    return BusMaster::ResetSelect(rom);
  }
  // Overdrive does not work with this chip (or this bus's pull-up): back
  // to standard speed for good, with a reset of standard length for the
  // chips the Overdrive Match ROM took there.
  st.overdrive_refused.push_back(code);
  st.at_overdrive = false;
  overdrive_open_ = false;
  Queue({kStepSpeed, 0});
  return BusMaster::ResetSelect(rom);
}

OpResult FramedGateway::WriteBlock(const uint8_t* data, int n, int, const AfterEach& after_each) {
  for (int from = 0; from < n;) {
    if (Room() < 3) CORVALEN_TRY(Flush(nullptr));
    const int count = std::min(n - from, std::min(Room() - 2, 255));
    Queue({kStepWrite, static_cast<uint8_t>(count)});
    steps_.insert(steps_.end(), data + from, data + from + count);
    bus_us_ += int64_t{count} * 8 * kSlotUs;
    from += count;
  }
  // Written once the frame has gone; a failure shows then.
  if (after_each)
    for (int k = 0; k < n; ++k) after_each(k);
  return OpResult::kOk;
}

OpResult FramedGateway::WriteByte(uint8_t b, int pace_ms) { return WriteBlock(&b, 1, pace_ms); }

OpResult FramedGateway::WriteBit(bool bit, int) {
  if (Room() < 2) CORVALEN_TRY(Flush(nullptr));
  Queue({kStepWriteBit, static_cast<uint8_t>(bit ? 1 : 0)});
  bus_us_ += kSlotUs;
  return OpResult::kOk;
}

OpResult FramedGateway::WriteByteAndProgram(uint8_t b, int programming_ms) {
  if (Room() < 3) CORVALEN_TRY(Flush(nullptr));
  Queue({kStepProgram, b, static_cast<uint8_t>(std::clamp(programming_ms, 0, 255))});
  bus_us_ += 8 * kSlotUs;
  programming_ms_ += programming_ms;
  return OpResult::kOk;
}

std::string FramedGateway::PulseRefusal() const {
  if (!link_.framed.pulse) {
    return "the gateway's firmware " + link_.framed.firmware +
           " has no Vpp output for the 12 V programming pulse: firmware 1.4 or later (corvalen-cli firmware) "
           "with its Vpp circuit fitted, and --vpp, can; or a DS2480B with 12 V on its Vpp pin "
           "(--adapter ds2480b --vpp)";
  }
  return "the gateway gives the 12 V programming pulse from its Vpp circuit: with it fitted and powered, say so "
         "with --vpp";
}

OpResult FramedGateway::ProgramPulse(int us) {
  if (!CanProgramPulse()) return Fail(OpResult::kReadOnlyChip, PulseRefusal());
  if (Room() < 3) CORVALEN_TRY(Flush(nullptr));
  const int clamped = std::clamp(us, 0, 0xFFFF);
  Queue({kStepPulse, static_cast<uint8_t>(clamped), static_cast<uint8_t>(clamped >> 8)});
  bus_us_ += clamped;
  return OpResult::kOk;
}

OpResult FramedGateway::ReadBlock(uint8_t* data, int n, int, const AfterEach& after_each) {
  // A read as long as a reply holds, the rest in the frames after it.
  constexpr int kMaxRead = kMaxBody - 8;
  for (int from = 0; from < n;) {
    if (Room() < 2) CORVALEN_TRY(Flush(nullptr));
    const int count = std::min({n - from, kMaxRead - reads_, 255});
    if (count <= 0) {
      CORVALEN_TRY(Flush(nullptr));
      continue;
    }
    Queue({kStepRead, static_cast<uint8_t>(count)});
    bus_us_ += int64_t{count} * 8 * kSlotUs;
    reads_ += count;
    std::vector<uint8_t> got;
    CORVALEN_TRY(Flush(&got));
    if (static_cast<int>(got.size()) != count)
      return Fail(OpResult::kBadReply, "the gateway sent " + std::to_string(got.size()) + " bytes for " +
                                           std::to_string(count));
    std::copy(got.begin(), got.end(), data + from);
    if (after_each)
      for (int k = from; k < from + count; ++k) after_each(k);
    from += count;
  }
  return OpResult::kOk;
}

OpResult FramedGateway::ReadByte(uint8_t* b, int pace_ms) { return ReadBlock(b, 1, pace_ms); }

OpResult FramedGateway::ReadBit(bool* bit) {
  if (Room() < 1) CORVALEN_TRY(Flush(nullptr));
  Queue({kStepReadBit});
  bus_us_ += kSlotUs;
  std::vector<uint8_t> got;
  CORVALEN_TRY(Flush(&got));
  if (got.size() != 1) return Fail(OpResult::kBadReply, "the gateway sent no bit");
  *bit = got[0] != 0;
  return OpResult::kOk;
}

OpResult FramedGateway::AcceleratedSearchPass(uint64_t preferred, uint64_t* taken, uint64_t* flagged) {
  // The search runs at standard speed, and its reset brings every chip there.
  if (link_.framed.at_overdrive) {
    Queue({kStepSpeed, 0});
    link_.framed.at_overdrive = false;
  }
  CORVALEN_TRY(Flush(nullptr));
  std::vector<uint8_t> body(8), payload;
  for (int i = 0; i < 8; ++i) body[i] = static_cast<uint8_t>(preferred >> (8 * i));
  CORVALEN_TRY(Request(kSearch, body, &payload, kResetUs + (8 + 64 * 3) * kSlotUs));
  if (payload.size() != 16) return Fail(OpResult::kBadReply, "the gateway's search answer was short");
  *taken = *flagged = 0;
  for (int i = 0; i < 8; ++i) {
    *taken |= uint64_t{payload[i]} << (8 * i);
    *flagged |= uint64_t{payload[8 + i]} << (8 * i);
  }
  return OpResult::kOk;
}

OpResult FramedGateway::Sync() {
  overdrive_open_ = false;
  return Flush(nullptr);
}

}  // namespace corvalen
