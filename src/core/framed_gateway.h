// The gateway firmware's framed mode, from the host: whole transactions in
// one frame, at up to 2 Mbaud, where the firmware offers it. A gateway that
// speaks only the packets never notices: the probe for the framed mode is
// made of packets (the set-up packet, a reset, two read bytes, which such a
// gateway answers FF FF and every chip ignores), and no frame is sent until
// the gateway has answered the probe with 43 56 and a HELLO frame with a
// good CRC.
//
//   request  F5 LEN SEQ CMD payload CRC16     LEN: bytes of SEQ, CMD and payload
//   reply    F5 LEN SEQ STATUS payload CRC16  CRC16: the 1-Wire CRC-16 of LEN to
//                                             the payload, low byte first
//
// A request whose CRC the gateway found wrong is answered NAK and sent again;
// a reply that does not come or fails its CRC makes the host send the set-up
// packet (which ends a half-received frame) and the same request again,
// which the gateway answers from the reply it kept without running it twice:
// a copy or a lock never runs twice. After three failures the host goes back
// to 115200 baud, and after three more to the packets, and says so.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bus_master.h"
#include "core/result.h"
#include "core/serial_link.h"

namespace corvalen {

namespace frames {
constexpr uint8_t kStart = 0xF5;
constexpr int kMax = 240;               // a whole frame
constexpr int kMaxBody = kMax - 6;      // a request's payload
constexpr uint8_t kProbeAnswer[] = {0x43, 0x56};
constexpr uint8_t kHello = 0x01, kSetBaud = 0x02, kSpeed = 0x03, kPresence = 0x04, kSearch = 0x05, kRun = 0x06;
constexpr uint8_t kOk = 0x00, kNak = 0x01, kNoPresence = 0x02, kShorted = 0x03, kBadRequest = 0x04,
                  kSlowBus = 0x05;
constexpr uint8_t kStepReset = 0x01, kStepWrite = 0x02, kStepRead = 0x03, kStepWriteBit = 0x04, kStepReadBit = 0x05,
                  kStepProgram = 0x06, kStepSpeed = 0x07,
                  kStepPulse = 0x08;  // US low, US high: the Vpp output's 12 V for US microseconds
constexpr uint8_t kCapOverdrive = 0x01;
constexpr uint8_t kCapPulse = 0x10;  // firmware 1.4: the Vpp output and its pulse step
constexpr int kAttempts = 3;
// The firmware goes back to 115200 baud after this long without a valid
// frame; the host raises the rate again before it would.
constexpr int kRateLapseMs = 500;
constexpr int kRateRefreshMs = 400;
}  // namespace frames

// The rates the framed mode offers: 115200 (the packets' own), 500 k, 1 M
// and 2 M, in the codes SET_BAUD takes.
int FramedRateCode(int baud);  // -1 for a rate not offered

// What HELLO says of the firmware.
struct FramedHello {
  int protocol = 0;
  int major = 0, minor = 0;
  uint8_t capabilities = 0;
  int rx_overflows = 0, rx_errors = 0;
  int max_body = 0;
};

// What the probe found.
enum class FramedProbe {
  kFramed,       // the framed mode: the link is now the frames'
  kPacketsOnly,  // the two reads answered FF FF, as a gateway of packets
                 // alone does (and ours, when a byte of the probe was lost)
  kGarbled,      // any other answer, or none: a fault on the line
};

// The probe, in packets only, on a link whose gateway has had its set-up
// packet and its boot time: kFramed when it answered as framed firmware
// does, then HELLO with a good CRC, and then took the bus to standard speed
// with a reset of standard length (chips an earlier session left at
// overdrive answer nothing else). The link is then set for frames at 115200
// baud (link.adapter kFramedGateway); otherwise it stays the packets'.
FramedProbe ProbeFramedGateway(SerialLink& link, FramedHello* hello);

// After a probe or a frame that went wrong: waits until the gateway has
// dropped any half-received frame, then sends the set-up packet twice, so
// that the gateway takes the next byte as a packet's or a frame's first.
// False when the port took no byte.
bool EndBrokenStream(SerialLink& link);

// Raises a framed link's rate to `baud` (one FramedRateCode takes): SET_BAUD
// at the old rate, then a HELLO at the new one, which confirms it. Fails,
// with the link back at 115200, when the port or the gateway did not take it.
Result<void> RaiseFramedRate(SerialLink& link, int baud);

// Before the port is closed: a framed link at a raised rate takes the
// gateway back to 115200, so that the next program to open the port finds
// it as it was (it would go back by itself half a second later), and a
// reset of standard length leaves every chip at standard speed.
void LeaveFramedMode(SerialLink& link);

class FramedGateway : public BusMaster {
 public:
  explicit FramedGateway(SerialLink& link, const std::atomic<bool>* stop = nullptr) : BusMaster(stop), link_(link) {}
  std::string name() const override { return "gateway"; }

  // Resets, writes and programming steps wait in the frame being built;
  // a read sends it and returns what came back. A reset that nobody
  // answered shows at the read that follows it (or at Sync).
  OpResult Reset(int pace_ms = kPacketPauseMs) override;
  OpResult WriteByte(uint8_t b, int pace_ms = kPacketPauseMs) override;
  OpResult ReadByte(uint8_t* b, int pace_ms = kPacketPauseMs) override;
  OpResult WriteBit(bool bit, int pace_ms = kPacketPauseMs) override;
  OpResult ReadBit(bool* bit) override;
  OpResult WriteBlock(const uint8_t* data, int n, int pace_ms = kPacketPauseMs,
                      const AfterEach& after_each = nullptr) override;
  OpResult ReadBlock(uint8_t* data, int n, int pace_ms = kPacketPauseMs,
                     const AfterEach& after_each = nullptr) override;
  // The firmware times the programming from the key's last bit.
  OpResult WriteByteAndProgram(uint8_t b, int programming_ms) override;
  // A DS2431, DS2433 or DS28EC20 goes to overdrive when the link asks for
  // it (link.framed.overdrive): Overdrive Match ROM at standard speed, the
  // code at overdrive, and, the first time, a Read ROM at overdrive that
  // must give the chip's own code before any data moves; a chip that fails
  // it stays at standard speed for the rest of the link's life. Firmware
  // 1.3 refuses overdrive on a bus whose line rises too slowly for its
  // reads (kSlowBus, before any slot at overdrive): then no chip goes there.
  // A chip that answers only at overdrive (DS28E05) is selected there
  // outright: a reset at overdrive and Match ROM at overdrive.
  OpResult ResetSelect(const uint8_t rom[8]) override;
  int BlockBytes() const override { return frames::kMaxBody - 8; }
  bool AcceleratesSearch() const override { return true; }
  // While the link has overdrive (the firmware offers it, the bus is fast
  // enough, the user did not turn it off).
  bool RunsOverdrive() const override { return link_.framed.overdrive; }
  OpResult AcceleratedSearchPass(uint64_t preferred, uint64_t* taken, uint64_t* flagged) override;
  OpResult Sync() override;
  // With firmware that has the Vpp output and --vpp: the pulse waits in
  // the frame with the steps around it, and the firmware times it.
  bool CanProgramPulse() const override { return link_.vpp && link_.framed.pulse; }
  std::string PulseRefusal() const override;
  OpResult ProgramPulse(int us) override;

  // One request and its reply, with the retries above; the reply's payload
  // in `*payload`. kNoPresence and kShorted for those statuses.
  OpResult Request(uint8_t command, const std::vector<uint8_t>& body, std::vector<uint8_t>* payload,
                   int64_t bus_us = 0);

 private:
  // Sends what waits; the bytes read go to `reads`.
  OpResult Flush(std::vector<uint8_t>* reads);
  void Queue(std::initializer_list<uint8_t> step);
  // Room left in the frame being built.
  int Room() const { return frames::kMaxBody - static_cast<int>(steps_.size()); }

  SerialLink& link_;
  std::vector<uint8_t> steps_;
  int reads_ = 0;          // bytes the waiting steps read
  int64_t bus_us_ = 0;     // what the waiting steps take on the bus
  int programming_ms_ = 0;
  // A transaction has selected a chip at overdrive: its resets stay there
  // until Sync; any other reset first brings the bus back to standard.
  bool overdrive_open_ = false;
  // The last request was refused as asking for overdrive on a slow bus.
  bool slow_bus_ = false;
};

}  // namespace corvalen
