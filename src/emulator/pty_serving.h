// The thread that serves a simulator's pseudo-terminal: started with the
// loop that answers the line, stopped by waking the pty (the loop then sees
// stopping() and returns), joined, and the line hung up after it, so that
// the program on the other side sees the simulator go.
#pragma once
#include <atomic>
#include <functional>
#include <thread>

#include "os/pseudo_terminal.h"

namespace corvalen::emu {

class PtyServingThread {
 public:
  explicit PtyServingThread(PseudoTerminal& pty) : pty_(pty) {}
  ~PtyServingThread() { Stop(); }
  PtyServingThread(const PtyServingThread&) = delete;
  PtyServingThread& operator=(const PtyServingThread&) = delete;

  // Runs `serve` on its own thread; it returns once stopping() is true.
  void Start(std::function<void()> serve) {
    stop_ = false;
    thread_ = std::thread(std::move(serve));
  }
  void Stop() {
    stop_ = true;
    pty_.Wake();
    if (thread_.joinable()) thread_.join();
    pty_.HangUp();
  }
  bool stopping() const { return stop_; }

 private:
  PseudoTerminal& pty_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace corvalen::emu
