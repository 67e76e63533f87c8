// The one connection to the gateway: the port, the packet and reply buffers,
// and the send / poll-for-reply contract. It knows nothing of 1-Wire.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/adapter_id.h"
#include "core/clock.h"

namespace corvalen {

// Why a port failed: the system's error code (errno, or GetLastError() on
// Windows; 0 when no system call failed) and its words for it.
struct IoError {
  int code = 0;
  std::string text;
  bool empty() const { return code == 0 && text.empty(); }
};

// How the line is set: its rate, its framing (no parity), and whether DTR
// and RTS are asserted, which an adapter powered from the port needs and
// an Arduino takes for a reset. The default is the gateway's line.
struct LineSettings {
  int baud = 115200;
  int data_bits = 8;
  int stop_bits = 2;
  bool power_lines = false;  // DTR and RTS asserted
  bool operator==(const LineSettings&) const = default;
};

// A framed gateway's state, kept with the link across the bus masters made
// on it: the next request's number (the gateway answers a repeated one from
// the reply it kept), the rate in use and the one to raise it to again, and
// when the last valid reply came.
struct FramedLinkState {
  uint8_t next_seq = 1;
  int baud = 115200;
  int wanted_baud = 115200;
  int64_t last_reply_us = 0;
  bool overdrive = false;  // the chips' overdrive is wanted where they have it
  // The gateway's slots are at overdrive, and this chip (the one matched
  // there) with them; the chips that passed the self-test there, and those
  // that failed it and stay at standard speed.
  bool at_overdrive = false;
  std::array<uint8_t, 8> overdrive_rom{};
  std::vector<std::array<uint8_t, 8>> overdrive_tested, overdrive_refused;
  // The firmware has the Vpp output and its pulse step; its version, as
  // HELLO gave it.
  bool pulse = false;
  std::string firmware;
};

// The chips' overdrive through an adapter that sets its own slots' speed
// (the DS2480B), kept with the link as FramedLinkState is: whether it is
// wanted, the chip at overdrive now (the bus's slots are there while it is
// spoken to), and the chips that passed the self-test there or failed it.
struct AdapterOverdrive {
  bool wanted = false;
  bool at_overdrive = false;
  std::array<uint8_t, 8> rom{};
  std::vector<std::array<uint8_t, 8>> tested, refused;
};

// A byte stream to the gateway: a serial port, a pseudo-terminal, or the
// in-process emulator. A transport failure is reported, never turned into
// data, and its cause is kept in last_error() where it happened.
class BytePort {
 public:
  virtual ~BytePort() = default;
  // Why the last call that failed did; empty while nothing has failed.
  const IoError& last_error() const { return last_error_; }
  // True only when all `n` bytes were written within the port's write limit.
  virtual bool Write(const uint8_t* data, int n) = 0;
  // Bytes ready to read now; negative when the port has failed (unplugged).
  virtual int BytesWaiting() = 0;
  // Reads up to `max` bytes; the count read, negative on failure.
  virtual int Read(uint8_t* data, int max) = 0;
  // Discards whatever waits in both directions.
  virtual void Purge() = 0;
  // Returns once every byte written has left this machine (the transmit
  // queue is empty); false when the port has failed. A port with no queue of
  // its own returns at once.
  virtual bool Drain() = 0;
  // Sets the line as `line` says; false, with the cause kept, when the port
  // cannot (a serial chip without that rate). Bytes already written go at
  // the old rate first.
  virtual bool SetLine(const LineSettings& line) {
    (void)line;
    return Failed(0, "this port's line cannot be set");
  }
  // Holds the line low (a break) for `ms`; false when the port cannot, as
  // a pseudo-terminal cannot.
  virtual bool SendBreak(int ms) {
    (void)ms;
    return Failed(0, "this port cannot send a break");
  }
  // Waits up to `timeout_us` for a byte to read; true once one waits. A port
  // that cannot wait answers at once, and its caller waits on its clock.
  virtual bool WaitReadable(int64_t timeout_us) {
    (void)timeout_us;
    return BytesWaiting() > 0;
  }

 protected:
  // Records why a call failed; returns false for the call to return.
  bool Failed(int code, std::string text) {
    last_error_ = {code, std::move(text)};
    return false;
  }

 private:
  IoError last_error_;
};

constexpr int kBufferSize = 1024;
// A reply is awaited this long before it counts as lost. The port is waited
// on; one that cannot wait is looked at every kReplyPollMs.
constexpr int64_t kReplyTimeoutUs = 1000000;
constexpr int kReplyPollMs = 1;

class SerialLink {
 public:
  explicit SerialLink(Clock& clock) : clock_(&clock) {}
  // A link moves whole, port, buffers and pacing together: the window lends
  // it to an operation on another thread and takes it back. The link moved
  // from is closed.
  SerialLink(SerialLink&&) = default;
  SerialLink& operator=(SerialLink&&) = default;

  bool IsOpen() const { return port_handle != nullptr; }
  // Takes an opened, configured port: clears tx_buffer and purges the port.
  void Attach(std::unique_ptr<BytePort> port);
  void Close() {
    port_handle.reset();
    hold_off_until_us_ = 0;
  }

  // Writes the first tx_length bytes of tx_buffer; false if they were not all sent.
  bool SendPacket();
  // Waits until the last packet has left the machine, which then counts as
  // its hand-over time if that came later than its write; false when the
  // port failed.
  bool Drain();
  // When the last packet was handed over: the pause after it runs from here.
  // write() returns once the bytes are queued, and the system's time in it
  // (tens of microseconds on a pty, spent waking the reader) would otherwise
  // lengthen every pause. A write that took longer than kWriteAllowanceUs
  // may have waited for room and queued its bytes only at the end: its
  // packet counts as handed over when it returned, so that no two packets
  // come closer than their pause.
  int64_t handed_over_us() const { return handed_over_us_; }
  static constexpr int64_t kWriteAllowanceUs = 100;
  // A board that resets when its port is opened (an Arduino: DTR) needs
  // time to boot, and its boot loader may answer what it hears meanwhile.
  // The next packet waits until `when_us` on the link's clock, and what
  // arrived until then is dropped first.
  void HoldOffUntil(int64_t when_us) { hold_off_until_us_ = when_us; }
  // Waits up to kReplyTimeoutUs for a reply; true once one was read whole
  // into rx_buffer (rx_length bytes). False on timeout or a failed port.
  bool ReceiveReply();
  // Reads `n` bytes into `out`, waiting up to `timeout_us` on the link's
  // clock for them all: the count read (fewer on time-out), or -1 when the
  // port failed. For the adapters that answer every byte they are sent.
  // The port is waited on; one that cannot wait is looked at every
  // kReceivePollUs.
  int ReceiveBytes(uint8_t* out, int n, int64_t timeout_us);
  static constexpr int64_t kReceivePollUs = 200;
  // Reads and drops whatever waits now; counts it in discarded_bytes.
  void DiscardInput();
  int64_t discarded_bytes = 0;
  // Times a reply was not there yet and had to be waited for.
  int64_t empty_polls = 0;
  // Replies ReceiveReply read since the port was attached.
  int64_t replies = 0;

  Clock& clock() { return *clock_; }
  // Called with every packet sent, for a debug trace; it gets the link that
  // sends it (which may have been moved since the hook was set).
  std::function<void(const SerialLink&, const uint8_t*, int)> on_packet;

  // Why the port failed in the operation that just ended; empty when it did
  // not (a reply that never came is no failure of the port).
  IoError PortError() const { return port_handle ? port_handle->last_error() : IoError{0, "no port is open"}; }

  std::unique_ptr<BytePort> port_handle;
  // What the port talks to; a bus master for it is made by the adapter
  // table's row for it (NewBusMaster).
  Adapter adapter = Adapter::kGateway;
  FramedLinkState framed;
  AdapterOverdrive adapter_overdrive;
  // The user said the adapter's 12 V programming supply is fitted (a
  // DS2480B's Vpp pin, the gateway's Vpp circuit): no adapter can tell.
  bool vpp = false;
  // How the line was left, for a master made on it later.
  LineSettings line;
  uint8_t tx_buffer[kBufferSize] = {};
  int32_t tx_length = 0;
  uint8_t rx_buffer[kBufferSize] = {};
  int32_t rx_length = 0;

 private:
  // Waits for input until `deadline_us` on the port, or one `poll_us` step
  // on the clock where the port cannot wait; false once the deadline has
  // passed.
  bool WaitForInput(int64_t deadline_us, int64_t poll_us);

  Clock* clock_;
  int64_t hold_off_until_us_ = 0;
  int64_t handed_over_us_ = 0;
};

}  // namespace corvalen
