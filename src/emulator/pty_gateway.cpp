#include "emulator/pty_gateway.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "os/real_clock.h"

namespace corvalen::emu {

PtyGateway::PtyGateway(Adapter adapter) : adapter_(adapter) {}

PtyGateway::~PtyGateway() { Stop(); }

int64_t PtyGateway::NowUs() {
  // Counted from the first call, so that traces read from zero.
  using namespace std::chrono;
  static const steady_clock::time_point start = steady_clock::now();
  return duration_cast<microseconds>(steady_clock::now() - start).count();
}

Result<void> PtyGateway::Start() {
  // Holding the program's end open keeps this side from seeing a hang-up
  // between two connections of the program. Watched, so that an adapter
  // powers up when a program opens the line, and a claim a killed program
  // left on the held line goes when it closes.
  if (SystemStatus opened = pty_.Open(true); !opened.ok()) return Refused(opened.Text());
  if (SystemStatus watched = pty_.WatchOpens(); !watched.ok()) return Refused(watched.Text());
  serving_.Start([this] { Serve(); });
  return {};
}

void PtyGateway::Stop() { serving_.Stop(); }

void PtyGateway::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  emulators_.gateway.faults.line_gone_after_packets = 0;
  pty_.Wake();
}

void PtyGateway::Serve() {
  // A gateway is hardware: it stamps a packet when it arrives, not when a
  // busy machine gets round to it. Run ahead of ordinary threads when allowed.
  RunAheadOfOrdinaryThreads();
  std::vector<Reply> due;  // replies waiting for their time
  uint8_t buf[256];
  while (!serving_.stopping()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (device().line_gone()) {
        // The line is gone: the program's side sees a hang-up from now on.
        pty_.HangUp();
        return;
      }
    }
    const int64_t wait_us = due.empty() ? -1 : std::max<int64_t>(0, due.front().due_us - NowUs());
    pty_.WaitForInput(wait_us);
    // A gateway board is not powered from the port.
    if (pty_.TakeFreshOpen() && adapter_ != Adapter::kGateway && !powered_apart) {
      std::lock_guard<std::mutex> lock(mutex_);
      device().PowerUp(NowUs());
      due.clear();
    }
    const int n = pty_.Read(buf, sizeof buf);
    if (n < 0) break;
    std::vector<Reply> replies;
    if (n > 0) {
      // The settings the bytes were sent with: a host changes them only
      // after what it sent has gone.
      const LineSettings line = pty_.ProgramLine();
      std::lock_guard<std::mutex> lock(mutex_);
      device().Receive(buf, n, NowUs(), line, replies);
      if (device().line_gone()) continue;
    }
    due.insert(due.end(), replies.begin(), replies.end());
    std::stable_sort(due.begin(), due.end(),
                     [](const Reply& a, const Reply& b) { return a.due_us < b.due_us; });
    const int64_t now = NowUs();
    while (!due.empty() && due.front().due_us <= now) {
      pty_.Write(&due.front().byte, 1);
      due.erase(due.begin());
    }
  }
}

}  // namespace corvalen::emu
