#include "core/byte_trace.h"

#include <cstdio>

#include "core/hex_text.h"

namespace corvalen {

namespace {

// "[   1.234567]": seconds and microseconds.
std::string Stamp(int64_t elapsed_us) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%4lld.%06lld]", static_cast<long long>(elapsed_us / 1000000),
                static_cast<long long>(elapsed_us % 1000000));
  return stamp;
}

}  // namespace

std::string TraceLine(int64_t elapsed_us, bool sent, const uint8_t* data, int n) {
  std::string line = Stamp(elapsed_us) + (sent ? " >" : " <");
  for (int i = 0; i < n; ++i) line += " " + HexText(data[i]);
  return line;
}

TracingPort::TracingPort(std::unique_ptr<BytePort> inner, Clock& clock, TraceSink sink)
    : inner_(std::move(inner)), clock_(&clock), sink_(std::move(sink)), start_us_(clock.NowUs()) {}

bool TracingPort::Passed(bool ok) {
  if (!ok) return Failed(inner_->last_error().code, inner_->last_error().text);
  return true;
}

void TracingPort::Say(const std::string& what) {
  sink_(Stamp(clock_->NowUs() - start_us_) + " " + what);
}

bool TracingPort::Write(const uint8_t* data, int n) {
  sink_(TraceLine(clock_->NowUs() - start_us_, true, data, n));
  return Passed(inner_->Write(data, n));
}

int TracingPort::BytesWaiting() {
  const int n = inner_->BytesWaiting();
  if (n < 0) Passed(false);
  return n;
}

int TracingPort::Read(uint8_t* data, int max) {
  const int n = inner_->Read(data, max);
  if (n > 0) sink_(TraceLine(clock_->NowUs() - start_us_, false, data, n));
  if (n < 0) Passed(false);
  return n;
}

void TracingPort::Purge() { inner_->Purge(); }

bool TracingPort::Drain() { return Passed(inner_->Drain()); }

bool TracingPort::SetLine(const LineSettings& line) {
  Say("line " + std::to_string(line.baud) + " baud " + std::to_string(line.data_bits) + "N" +
      std::to_string(line.stop_bits) + (line.power_lines ? ", DTR and RTS on" : ""));
  return Passed(inner_->SetLine(line));
}

bool TracingPort::SendBreak(int ms) {
  Say("break " + std::to_string(ms) + " ms");
  return Passed(inner_->SendBreak(ms));
}

bool TracingPort::WaitReadable(int64_t timeout_us) { return inner_->WaitReadable(timeout_us); }

}  // namespace corvalen
