#include "core/serial_link.h"

#include <algorithm>
#include <cstring>

namespace corvalen {
namespace {

// One byte's time on the line: a start bit, the data bits and the stop bits.
int64_t LineByteUs(const LineSettings& line) {
  return int64_t{1 + line.data_bits + line.stop_bits} * 1000000 / std::max(line.baud, 1);
}

}  // namespace

void SerialLink::Attach(std::unique_ptr<BytePort> port) {
  port_handle = std::move(port);
  std::memset(tx_buffer, 0, sizeof tx_buffer);
  tx_length = 0;
  replies = 0;
  port_handle->Purge();
}

bool SerialLink::SendPacket() {
  if (!port_handle || tx_length < 0 || tx_length > kBufferSize) return false;
  if (hold_off_until_us_ > 0) {
    clock_->SleepUntilUs(hold_off_until_us_);
    hold_off_until_us_ = 0;
    DiscardInput();
  }
  if (on_packet) on_packet(*this, tx_buffer, tx_length);
  const int64_t start_us = clock_->NowUs();
  const bool written = port_handle->Write(tx_buffer, tx_length);
  const int64_t end_us = clock_->NowUs();
  handed_over_us_ = end_us - start_us <= kWriteAllowanceUs ? start_us : end_us;
  return written;
}

bool SerialLink::Drain() {
  if (!port_handle) return false;
  const int64_t start_us = clock_->NowUs();
  const bool drained = port_handle->Drain();
  const int64_t end_us = clock_->NowUs();
  if (end_us - start_us > kWriteAllowanceUs) handed_over_us_ = std::max(handed_over_us_, end_us);
  return drained;
}

bool SerialLink::WaitForInput(int64_t deadline_us, int64_t poll_us) {
  const int64_t now = clock_->NowUs();
  if (now >= deadline_us) return false;
  if (port_handle->WaitReadable(deadline_us - now)) return true;
  // A port that cannot wait answered at once: the clock takes the step.
  const int64_t step_end = std::min(deadline_us, now + poll_us);
  if (clock_->NowUs() < step_end) clock_->SleepUntilUs(step_end);
  return true;
}

bool SerialLink::ReceiveReply() {
  if (!port_handle) return false;
  const int64_t deadline = clock_->NowUs() + kReplyTimeoutUs;
  for (;;) {
    int waiting = port_handle->BytesWaiting();
    if (waiting < 0) return false;
    rx_length = waiting;
    if (waiting > 0) {
      int got = port_handle->Read(rx_buffer, std::min(waiting, kBufferSize));
      // Bytes that were announced but cannot be read are a failed reply, not
      // a chance to hand back whatever rx_buffer held before.
      if (got <= 0) return false;
      rx_length = got;
      ++replies;
      return true;
    }
    ++empty_polls;
    if (!WaitForInput(deadline, int64_t{kReplyPollMs} * 1000)) return false;
  }
}

int SerialLink::ReceiveBytes(uint8_t* out, int n, int64_t timeout_us) {
  if (!port_handle) return -1;
  const int64_t deadline = clock_->NowUs() + timeout_us;
  int got = 0;
  while (got < n) {
    const int waiting = port_handle->BytesWaiting();
    if (waiting < 0) return -1;
    if (waiting > 0) {
      const int r = port_handle->Read(out + got, std::min(waiting, n - got));
      if (r < 0) return -1;
      got += r;
      // The rest cannot come sooner than its own time on the line: wait
      // that out rather than waking for each byte.
      if (got < n && r > 0) {
        const int64_t rest = int64_t{n - got} * LineByteUs(line);
        if (rest >= kReceivePollUs) clock_->SleepUntilUs(std::min(deadline, clock_->NowUs() + rest));
      }
      continue;
    }
    ++empty_polls;
    if (!WaitForInput(deadline, kReceivePollUs)) break;
  }
  return got;
}

void SerialLink::DiscardInput() {
  if (!port_handle) return;
  uint8_t scratch[64];
  for (int waiting = port_handle->BytesWaiting(); waiting > 0; waiting = port_handle->BytesWaiting()) {
    int got = port_handle->Read(scratch, std::min<int>(waiting, sizeof scratch));
    if (got <= 0) return;  // the next send or poll reports the failed port
    discarded_bytes += got;
  }
}

}  // namespace corvalen
