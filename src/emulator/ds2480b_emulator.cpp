#include "emulator/ds2480b_emulator.h"

#include <algorithm>

#include "core/adapters.h"

namespace corvalen::emu {
namespace {

using namespace ds2480b;

constexpr int kRates[] = {9600, 19200, 57600, 115200};
constexpr int64_t kSlotUs = 70;         // a standard-speed slot and its recovery
constexpr int64_t kOverdriveSlotUs = 10;
constexpr int64_t kResetUs = 1096;      // tRSTL and tRSTH at standard speed
constexpr int64_t kOverdriveResetUs = 146;
constexpr uint8_t kRevision = 0x0C;     // bits 4-2 of the reset's answer: a DS2480B
constexpr uint8_t kGarbled = 0x00;      // what a host at another rate makes of an answer
// Strong pull-up durations by value code, in microseconds; code 7: until
// a pulse termination.
constexpr int64_t kPullupUs[] = {16400, 65500, 131000, 262000, 524000, 1048000, 1048000, -1};
// Programming pulse durations by value code; code 7: until a termination.
constexpr int64_t kProgramPulseUs[] = {32, 64, 128, 256, 512, 1024, 2048, -1};
constexpr double kVppV = 12.0;
constexpr double kPullupV = 5.0;

int64_t ByteUs(int baud, int data_bits, int stop_bits) {
  return int64_t{1 + data_bits + stop_bits} * 1000000 / std::max(baud, 1);
}

}  // namespace

int Ds2480bEmulator::baud() const { return kRates[rate_code_ & 3]; }

int64_t Ds2480bEmulator::SlotUs() const { return overdrive_ ? kOverdriveSlotUs : kSlotUs; }

int64_t Ds2480bEmulator::ResetUs() const { return overdrive_ ? kOverdriveResetUs : kResetUs; }

void Ds2480bEmulator::PowerUp(int64_t now_us) {
  calibrated_ = false;
  mode_ = Mode::kCommand;
  escape_ = search_ = overdrive_ = pullup_ = pulse_12v_ = false;
  std::fill(std::begin(config_), std::end(config_), uint8_t{0});
  config_[(kStrongPullupDuration >> 4) & 7] = 4;  // 524 ms
  rate_code_ = 0;
  busy_until_us_ = now_us;
}

bool Ds2480bEmulator::Slot(bool bit, int64_t t) {
  if (faults.shorted) return false;
  return bus.WriteSlot(bit, t);
}

void Ds2480bEmulator::EndPullup(int64_t t) {
  if (!pullup_) return;
  const int64_t held = std::max<int64_t>(0, t - pullup_since_us_);
  pulled_up_us_ += held;
  pullup_ = false;
  if (pulse_12v_) bus.ProgramPulse(held, vpp ? kVppV : kPullupV, t);
  pulse_12v_ = false;
}

void Ds2480bEmulator::Receive(const uint8_t* data, int n, int64_t now_us, const LineSettings& line,
                              std::vector<Reply>& replies) {
  const int64_t in_us = ByteUs(line.baud, line.data_bits, line.stop_bits);
  for (int i = 0; i < n; ++i) {
    if (faults.silent) continue;
    // A byte at another rate is a few edges the adapter's UART cannot frame.
    if (line.baud != baud() || line.data_bits != 8) {
      ++garbled_;
      continue;
    }
    int64_t t = std::max(now_us + i * in_us, busy_until_us_);
    if (!calibrated_) {
      // The timing byte: the adapter measures the host's rate on it.
      calibrated_ = data[i] == kTimingByte;
      timing_bytes_ += calibrated_ ? 1 : 0;
      continue;
    }
    bus.RunChangesDue(t);
    std::vector<uint8_t> out;
    const int64_t done = Take(data[i], t, out);
    busy_until_us_ = std::max(busy_until_us_, done);
    // Answers go at the adapter's rate, one after another.
    const int64_t out_us = ByteUs(baud(), 8, 1);
    int64_t due = done;
    for (uint8_t b : out) {
      due += out_us;
      uint8_t sent = faults.garbage ? static_cast<uint8_t>(b ^ 0x5A) : b;
      if (line.baud != baud()) sent = kGarbled;
      replies.push_back({sent, due});
    }
  }
}

int64_t Ds2480bEmulator::Take(uint8_t b, int64_t t, std::vector<uint8_t>& out) {
  // Whatever comes during a strong pull-up of unlimited length ends it; a
  // termination is meant for that.
  if (pullup_ && b != kPulseTermination) {
    EndPullup(t);
    out.push_back(pulse_answer_);
  }
  return mode_ == Mode::kData ? Data(b, t, out) : Command(b, t, out);
}

int64_t Ds2480bEmulator::Data(uint8_t b, int64_t t, std::vector<uint8_t>& out) {
  if (escape_) {
    escape_ = false;
    if (b != kCommandMode) {
      mode_ = Mode::kCommand;
      return Command(b, t, out);
    }
  } else if (b == kCommandMode) {
    escape_ = true;
    return t;
  }
  if (search_) return SearchByte(b, t, out);
  uint8_t read = 0;
  for (int i = 0; i < 8; ++i) {
    if (Slot((b >> i) & 1, t)) read |= static_cast<uint8_t>(1u << i);
    t += SlotUs();
  }
  out.push_back(read);
  return t;
}

int64_t Ds2480bEmulator::SearchByte(uint8_t b, int64_t t, std::vector<uint8_t>& out) {
  uint8_t answer = 0;
  for (int k = 0; k < 4; ++k) {
    const bool wanted = (b >> (2 * k + 1)) & 1;
    const bool id = Slot(true, t);
    t += SlotUs();
    const bool cmp = Slot(true, t);
    t += SlotUs();
    bool way = id;
    bool flag = false;
    if (id == cmp) {
      flag = true;
      way = id ? true : wanted;  // nobody answered: a 1, and every bit after it
    }
    Slot(way, t);
    t += SlotUs();
    answer |= static_cast<uint8_t>((flag ? 1u : 0u) << (2 * k));
    answer |= static_cast<uint8_t>((way ? 1u : 0u) << (2 * k + 1));
  }
  out.push_back(answer);
  return t;
}

int64_t Ds2480bEmulator::Command(uint8_t b, int64_t t, std::vector<uint8_t>& out) {
  if (b == kDataMode) {
    mode_ = Mode::kData;
    return t;
  }
  if (b == kCommandMode) return t;
  if (b == kPulseTermination) {
    if (pullup_) {
      EndPullup(t);
      out.push_back(pulse_answer_);
    }
    return t;
  }
  if (b & 0x80) {
    overdrive_ = (b & kSpeedMask) == 0x08;
    switch ((b >> 5) & 3) {
      case 0: {  // single bit
        const bool level = Slot((b & kBitOne) != 0, t);
        t += SlotUs();
        out.push_back(static_cast<uint8_t>((b & 0xFC) | (level ? 3 : 0)));
        if (b & kStrongPullup) {
          pullup_ = true;
          pullup_since_us_ = t;
          pulse_answer_ = static_cast<uint8_t>(b & 0xFC);
          const int64_t limit = kPullupUs[config_[(kStrongPullupDuration >> 4) & 7] & 7];
          if (limit >= 0) {
            t += limit;
            EndPullup(t);
            out.push_back(pulse_answer_);
          }
        }
        return t;
      }
      case 1:  // search accelerator on or off
        search_ = (b & 0x10) != 0;
        return t;
      case 2: {  // reset
        if (!faults.shorted) bus.Reset(t, overdrive_);
        const uint8_t present = faults.alarm ? kResetAlarm : kResetPresence;
        const uint8_t result = faults.shorted ? kResetShorted : bus.AnyPresent() ? present : kResetNoPresence;
        out.push_back(static_cast<uint8_t>(kResetAnswerTop | (vpp ? kResetVpp : 0) | kRevision | result));
        return t + ResetUs();
      }
      default: {  // a pulse: a strong pull-up, or 12 V from Vpp, of the configured length
        pullup_ = true;
        pullup_since_us_ = t;
        pulse_answer_ = static_cast<uint8_t>(b & 0xFC);
        pulse_12v_ = (b & kPulse12V) != 0;
        const int64_t limit = pulse_12v_ ? kProgramPulseUs[config_[(kProgramPulseDuration >> 4) & 7] & 7]
                                         : kPullupUs[config_[(kStrongPullupDuration >> 4) & 7] & 7];
        if (limit >= 0) {
          t += limit;
          EndPullup(t);
          out.push_back(pulse_answer_);
        }
        return t;
      }
    }
  }
  if (!(b & kConfig)) return t;  // no command of this adapter
  const int parameter = (b >> 4) & 7;
  const int value = (b >> 1) & 7;
  if (parameter == 0) {
    out.push_back(static_cast<uint8_t>(config_[value] << 1));
    return t;
  }
  config_[parameter] = static_cast<uint8_t>(value);
  out.push_back(static_cast<uint8_t>(b & ~kConfig));
  if (parameter == ((kBaudRate >> 4) & 7)) rate_code_ = static_cast<uint8_t>(value & 3);
  return t;
}

}  // namespace corvalen::emu
