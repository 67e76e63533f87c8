// The far end of a pseudo-terminal, for the simulated gateways: a program
// opens path() exactly as it opens a serial port, and what it writes is read
// here. POSIX only (Windows programs reach one through Wine's COM mapping).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "core/serial_link.h"
#include "os/status.h"

namespace corvalen {

class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Opens a pair whose line is raw 115200 8N2 from the start, so that nothing
  // is echoed before the program has set it up. With `hold_line_open` this
  // side also holds the program's end open, so that it sees no hang-up
  // between two connections of the program.
  SystemStatus Open(bool hold_line_open);
  const std::string& path() const { return path_; }
  bool is_open() const { return master_ >= 0; }
  // This side's descriptor (-1 once closed), e.g. to read back the line
  // settings the program made.
  int fd() const { return master_; }

  // True while a program has the line open (without a held line, this side
  // sees a hang-up when nobody has).
  bool ProgramHasLineOpen() const;
  // Waits until the program has written something, Wake() is called, or
  // `timeout_us` has passed (negative: no limit). Returns at once while
  // nobody has the line open.
  void WaitForInput(int64_t timeout_us);
  // Reads what is there now, without waiting: the count (0 for none), or -1
  // once this side has failed or closed.
  int Read(uint8_t* data, int max);
  // Sends to the program; what cannot go (no program has the port open) is
  // dropped, as a line with nobody listening drops it.
  void Write(const uint8_t* data, int n);
  // How the program has set its end of the line: rate, framing, DTR/RTS
  // (a pseudo-terminal keeps the settings, though it carries no rate).
  LineSettings ProgramLine() const;
  // From here on, notes when a program opens the line after nobody had it
  // open (a hardware adapter powered from the port would power up then),
  // and WaitForInput also returns when a program opens or closes it.
  // Fails when the system cannot watch the line.
  SystemStatus WatchOpens();
  // True once for each such opening since the last call. Once the last
  // program has closed a held line, the exclusive claim (TIOCEXCL) one may
  // have left on it is given up here.
  bool TakeFreshOpen();
  // Ends a Read's wait early; safe from any thread.
  void Wake();
  // The line goes: the program's end sees a hang-up from now on.
  void HangUp();

 private:
  std::atomic<int> master_{-1};
  int held_line_ = -1;
  int watch_ = -1;
  int users_ = 0;  // programs that have the line open, as the watch saw them
  int wake_[2] = {-1, -1};
  std::string path_;
};

}  // namespace corvalen
