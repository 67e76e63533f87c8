// What a 1-Wire bus master does for the layers above it, whatever adapter
// drives the wire: reset, bits, bytes, blocks, a search pass where the
// adapter runs one itself, and the bus held for a chip's programming time.
// The generic 1-Wire layer, the search and every chip's transactions are
// written against it; each adapter is one implementation (the gateway's
// packets in gateway.h, the DS2480B and the passive UART adapter in
// adapters.h).
//
// The transactions name the pause the gateway's protocol keeps after each
// step (`pace_ms`): 1 ms after most, 10 ms after a read command, a register
// byte or a copy key. Only the gateway keeps them; every other adapter
// runs at its own pace and keeps only the chips' own programming times.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvalen {

constexpr int kPacketPauseMs = 1;
constexpr int kLongPauseMs = 10;  // read commands, register data, copy keys

// The adapters that can program an EPROM, and the words that say their 12 V
// supply is fitted, for the refusals of those that cannot.
constexpr char kPulsingAdapters[] =
    "a DS2480B with 12 V on its Vpp pin (--adapter ds2480b --vpp), or the gateway in its framed mode "
    "(firmware 1.4 or later) with its Vpp circuit fitted (--vpp), can";

// What ended a device operation. kNoReply: the answer did not come. kBadReply:
// more than one byte answered one read packet, or an adapter gave fewer answers
// than it was sent bytes to answer. kBadCrc: a ROM code failed its CRC-8.
// kBusChanged: a search found a code it had already found (a device left or
// came while the search ran). The memory chips add: a CRC-16 or CRC-8 of their
// data that was wrong; two reads of the same bytes that differed; a scratchpad
// that did not hold what was written (address, flags or, on a chip without
// protection, data); bytes the chip kept because their page is protected; a
// copy the chip refused; a write that would set protection without the caller's
// consent; a chip this gateway cannot program; a range outside the chip; a
// chip that answers only at overdrive, which this master does not run.
// An EPROM adds: a byte whose new value needs a bit set that the chip holds
// cleared (bits only clear); a byte the programming pulse did not program.
// kStopped: whoever ran the operation asked it to stop, and the next packet was
// not sent. The adapters that see the wire add: no device answered a reset; the
// line is held low (shorted); and an answer of the adapter's that no working
// adapter gives (the master's cause() says which).
// Every function that returns it must have its result looked at.
enum class [[nodiscard]] OpResult {
  kOk, kSendFailed, kNoReply, kBadReply, kTwoOnes, kBadCrc, kBusChanged,
  kBadCrc16, kBadCrc8, kReadsDiffer, kScratchpadMismatch, kWriteProtected, kCopyRefused,
  kNeedsConsent, kReadOnlyChip, kOutOfRange, kNeedsOverdrive, kStopped,
  kNoPresence, kShorted, kAdapterFault, kBitsOnlyClear, kNotProgrammed,
};

// The one way a step's failure ends the operation that took it.
#define CORVALEN_TRY(expr)                                   \
  do {                                                       \
    if (::corvalen::OpResult r_ = (expr); r_ != ::corvalen::OpResult::kOk) \
      return r_;                                             \
  } while (0)

// A value, or the bus's result and why there is none, in words that keep
// the port's own reason: what a step that starts or finds something returns.
template <class T>
class [[nodiscard]] BusResult {
 public:
  BusResult(T value) : value_(std::move(value)) {}  // NOLINT: a value is a result
  // No value: `result` (never kOk) for `cause`.
  static BusResult Failed(OpResult result, std::string cause) {
    BusResult r;
    r.result_ = result == OpResult::kOk ? OpResult::kAdapterFault : result;
    r.cause_ = cause.empty() ? "failed" : std::move(cause);
    return r;
  }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  OpResult result() const { return ok() ? OpResult::kOk : result_; }
  // Only when ok().
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  // Empty when ok().
  const std::string& reason() const { return cause_; }

 private:
  BusResult() = default;
  std::optional<T> value_;
  OpResult result_ = OpResult::kOk;
  std::string cause_;
};

// Called after byte k of a block has gone or come.
using AfterEach = std::function<void(int k)>;

class BusMaster {
 public:
  // `stop`, when given, is looked at before each step: once another thread
  // has set it, nothing more goes to the adapter and the step returns
  // kStopped. A stop never cuts a chip's programming time short.
  explicit BusMaster(const std::atomic<bool>* stop = nullptr) : stop_(stop) {}
  virtual ~BusMaster() = default;
  BusMaster(const BusMaster&) = delete;
  BusMaster& operator=(const BusMaster&) = delete;

  // The adapter's name for messages: "gateway", "DS2480B", "passive adapter".
  virtual std::string name() const = 0;

  // A reset. kOk when a device answered, or when the master cannot tell
  // (the gateway reports no presence pulse); kNoPresence when nothing
  // answered; kShorted when the line stayed low.
  virtual OpResult Reset(int pace_ms = kPacketPauseMs) = 0;
  virtual OpResult WriteByte(uint8_t b, int pace_ms = kPacketPauseMs) = 0;
  // Read slots for one byte, then `pace_ms`.
  virtual OpResult ReadByte(uint8_t* b, int pace_ms = kPacketPauseMs) = 0;
  virtual OpResult WriteBit(bool bit, int pace_ms = kPacketPauseMs) = 0;
  // One read slot; the gateway's search sends its next packet at once.
  virtual OpResult ReadBit(bool* bit) = 0;
  // `n` bytes, each as WriteByte or ReadByte with `pace_ms`; `after_each`,
  // when given, hears every byte (a master that moves a block at once calls
  // it for each byte once the block is back).
  virtual OpResult WriteBlock(const uint8_t* data, int n, int pace_ms = kPacketPauseMs,
                              const AfterEach& after_each = nullptr);
  virtual OpResult ReadBlock(uint8_t* data, int n, int pace_ms = kPacketPauseMs,
                             const AfterEach& after_each = nullptr);
  // The last byte of a copy command, then `programming_ms` from the end of
  // its last bit with the bus left to the chip: quiet, or strongly pulled
  // up where the adapter can. The step after it comes no earlier.
  virtual OpResult WriteByteAndProgram(uint8_t b, int programming_ms) = 0;

  // One bit of Search ROM, as Linux w1's triplet: two read slots (the bit
  // and its complement from every device still on the path), then a write
  // slot of the way taken: the bit read where the two differ, `preferred`
  // where both read 0. When both read 1 nobody is on the path and nothing
  // is written. With `only_preferred`, a caller that follows one code only
  // has no use for the other way: a master that decides the bit itself
  // writes nothing then, one whose adapter runs the three slots at once
  // may still write it. `*taken` is the way decided. The default is
  // ReadBit, ReadBit and WriteBit.
  virtual OpResult Triplet(bool preferred, bool only_preferred, bool* id, bool* cmp, bool* taken);

  // A reset, Match ROM (55h) and the eight bytes of `rom`, byte 0 first: the
  // one device with that code listens. A master that can put a chip at
  // overdrive may do so here.
  virtual OpResult ResetSelect(const uint8_t rom[8]);

  // Sends whatever the master has kept back to go with the next read (a
  // framed gateway builds a frame so); every transaction ends with it. kOk
  // when nothing waits.
  virtual OpResult Sync() { return OpResult::kOk; }

  // How many bytes the master moves best in one exchange, for a reader that
  // can take several of a chip's pages at once; 0 for the gateway's packets,
  // a byte each.
  virtual int BlockBytes() const { return 0; }

  // Whether the adapter can put an EPROM's 12 V programming pulse on the
  // line now: one that has the circuit, whose user said its 12 V supply is
  // fitted (no adapter can tell). Most cannot.
  virtual bool CanProgramPulse() const { return false; }
  // Why it cannot, in words that name what would: the adapter, its option.
  virtual std::string PulseRefusal() const;
  // The 12 V programming pulse for `us` microseconds, right after the last
  // slot sent, with the line back at 5 V after it; the step after it comes
  // no earlier. A master that cannot refuses with kReadOnlyChip and sends
  // nothing.
  virtual OpResult ProgramPulse(int us);
  // Whether this master puts a chip at overdrive speed and speaks to it
  // there, as a chip that answers only at overdrive (the DS28E05) needs.
  virtual bool RunsOverdrive() const { return false; }

  // Whether the adapter runs a whole pass of Search ROM itself (the
  // DS2480B's search accelerator).
  virtual bool AcceleratesSearch() const { return false; }
  // That pass: reset, Search ROM and the 64 bits, taking bit j of
  // `preferred` wherever devices differ at bit j. Bit j of `*taken` is the
  // way taken there; of `*flagged`, set where both values were read, or
  // where no device answered (from then on every bit is flagged and taken
  // as 1). A reset that nobody answered gives kNoPresence.
  virtual OpResult AcceleratedSearchPass(uint64_t preferred, uint64_t* taken, uint64_t* flagged);

  // How many codes the adapter finds in one call of SearchCodes (the
  // DS2490's Search Access); 0 where it has no such call.
  virtual int CodesPerSearch() const { return 0; }
  // Passes of the search run by the adapter, the first following
  // `preferred` as AcceleratedSearchPass does, each next one turning at the
  // last 0 taken where devices differed: up to CodesPerSearch() codes, in
  // search order, bit j of each code at bit j. `*last_zero` is where the
  // pass after the last turns, -1 when no device is left to find;
  // `*nobody` is set when a pass found no device answering (an empty bus,
  // or one that left), which ends the codes.
  virtual OpResult SearchCodes(uint64_t preferred, std::vector<uint64_t>* codes, int* last_zero, bool* nobody);

  // Why the last step that failed did, in the adapter's own words ("no
  // echo: is the adapter wired?"); empty when its result says it all.
  const std::string& cause() const { return cause_; }

 protected:
  bool Stopped() const { return stop_ && stop_->load(std::memory_order_acquire); }
  // Records why a step failed; returns `r` for the step to return.
  OpResult Fail(OpResult r, std::string why = {}) {
    cause_ = std::move(why);
    return r;
  }

 private:
  const std::atomic<bool>* stop_;
  std::string cause_;
};

}  // namespace corvalen
