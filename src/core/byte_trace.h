// A byte port that tells every byte that passes it: each write, and each
// read that brought bytes, as one line with its time since the port was
// wrapped ("[   0.012345] > C1 E3"), the way a protocol analyser logs a
// serial line. It wraps the real port only when a trace is asked for, so
// an untraced run pays nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/serial_link.h"

namespace corvalen {

// One traced line, without its newline.
using TraceSink = std::function<void(const std::string& line)>;

// "[   1.234567] < 01 FF": `sent` picks '>' (to the adapter) or '<'.
std::string TraceLine(int64_t elapsed_us, bool sent, const uint8_t* data, int n);

class TracingPort : public BytePort {
 public:
  TracingPort(std::unique_ptr<BytePort> inner, Clock& clock, TraceSink sink);

  bool Write(const uint8_t* data, int n) override;
  int BytesWaiting() override;
  int Read(uint8_t* data, int max) override;
  void Purge() override;
  bool Drain() override;
  bool SetLine(const LineSettings& line) override;
  bool SendBreak(int ms) override;
  bool WaitReadable(int64_t timeout_us) override;

 private:
  // Carries the inner port's reason over when a call on it failed.
  bool Passed(bool ok);
  void Say(const std::string& what);

  std::unique_ptr<BytePort> inner_;
  Clock* clock_;
  TraceSink sink_;
  int64_t start_us_;
};

}  // namespace corvalen
