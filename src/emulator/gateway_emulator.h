// The gateway end of the serial line: parses the packet stream, drives a
// simulated 1-Wire bus of memory chips and answers the two read packets
// with one byte. Faults can be injected, and every packet is traced.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/line_device.h"
#include "emulator/onewire_bus.h"

namespace corvalen::emu {

struct GatewayFaults {
  int no_reply_from_packet = -1;     // read packets from this index on get no reply
  int late_reply_packet = -1;        // this read packet's reply comes late_reply_ms late
  int late_reply_ms = 0;
  int unsolicited_after_packet = -1; // an unasked byte is sent after this packet
  uint8_t unsolicited_byte = 0x5A;
  int line_gone_after_packets = -1;  // the line goes away once this many packets came
  // Noise on the bus: the byte or bit that packet carries (written or read
  // back) has these bits flipped.
  int noisy_packet = -1;
  uint8_t noise_mask = 0x01;
};

struct TraceEntry {
  int64_t time_us;
  std::vector<uint8_t> packet;
  int reply;  // -1 when none was sent
};

class GatewayEmulator : public LineDevice {
 public:
  // Takes bytes from the serial line at `now_us`; appends the replies.
  void Receive(const uint8_t* data, int n, int64_t now_us, std::vector<Reply>& replies);
  // The gateway's line is 115200 8N2 and the gateway reads it so whatever
  // the host set.
  void Receive(const uint8_t* data, int n, int64_t now_us, const LineSettings&, std::vector<Reply>& replies) override {
    Receive(data, n, now_us, replies);
  }
  OneWireBus& wire() override { return bus; }
  bool line_gone() const override {
    return faults.line_gone_after_packets >= 0 && packets_ >= faults.line_gone_after_packets;
  }
  // Runs `change` at `now_us` when no packet is half received, and returns
  // true; else queues it to run just after that packet has been carried out,
  // at its time. A change never lands in the middle of a packet. The caller
  // holds whatever lock guards Receive.
  bool ChangeBus(int64_t now_us, BusChange change) override;
  // Runs `change` just before the first packet that starts at or after
  // `due_us`: an arrival or a departure scripted on a test's clock. Changes
  // due at the same time run in the order they were given.
  void ChangeBusAt(int64_t due_us, BusChange change);
  // True while part of a packet has come and the rest has not.
  bool mid_packet() const override { return !pending_.empty(); }
  int packets() const { return packets_; }
  // One line per packet: time in microseconds, the bytes, "-> reply".
  std::string TraceText() const;
  void ClearTrace() { trace.clear(); }

  OneWireBus bus;
  GatewayFaults faults;
  std::vector<TraceEntry> trace;

 private:
  void Execute(int64_t now_us, std::vector<Reply>& replies);
  std::vector<uint8_t> pending_;
  std::vector<BusChange> after_packet_;
  int packets_ = 0;
  unsigned one_reply_ = 0;
};

// Length of the packet that starts with command byte `b`.
int PacketLength(uint8_t b);

}  // namespace corvalen::emu
