// Serves an adapter's emulator on a pseudo-terminal, so that the program's
// real serial code talks to it through a device path: the gateway's, a
// DS2480B's or a passive adapter's, all in front of the gateway's bus. A
// thread reads the master side, feeds the emulator with real time and the
// line settings the program made, and writes the replies. A program that
// opens the line after nobody had it open powers a DS2480B up, as a
// DS9097U powered from the port's lines is (a pty carries no break).
#pragma once
#include <mutex>
#include <string>

#include "core/result.h"
#include "emulator/ds2480b_emulator.h"
#include "emulator/gateway_emulator.h"
#include "emulator/passive_emulator.h"
#include "emulator/serial_emulators.h"
#include "emulator/pty_serving.h"
#include "os/pseudo_terminal.h"

namespace corvalen::emu {

class PtyGateway {
 public:
  explicit PtyGateway(Adapter adapter = Adapter::kGateway);
  ~PtyGateway();
  PtyGateway(const PtyGateway&) = delete;
  PtyGateway& operator=(const PtyGateway&) = delete;

  // Which emulator answers; before Start.
  void SetAdapter(Adapter adapter) { adapter_ = adapter; }
  // An adapter with its own supply (a USB adapter) keeps its power, rate
  // and configuration when the pty is opened anew; else (a DS9097U, powered
  // from DTR and RTS) it starts from power-up each time.
  bool powered_apart = false;
  // Opens the pty and starts serving, or says why not.
  Result<void> Start();
  void Stop();
  // The slave side's path, for the program's port field.
  const std::string& path() const { return pty_.path(); }
  // The master side, e.g. to read back the line settings the program made;
  // -1 once the line is gone.
  int master_fd() const { return pty_.fd(); }
  // Makes the line go away now: the master side is closed.
  void Unplug();

  // The emulators; lock `mutex()` while touching one as the thread runs.
  // The gateway's holds the bus they share.
  GatewayEmulator& gateway() { return emulators_.gateway; }
  Ds2480bEmulator& ds2480b() { return emulators_.ds2480b; }
  PassiveAdapterEmulator& passive() { return emulators_.passive; }
  // The one that answers on the line.
  LineDevice& device() { return emulators_.For(adapter_); }
  std::mutex& mutex() { return mutex_; }
  static int64_t NowUs();

 private:
  void Serve();

  SerialEmulators emulators_;
  Adapter adapter_;
  std::mutex mutex_;
  PseudoTerminal pty_;
  PtyServingThread serving_{pty_};
};

}  // namespace corvalen::emu
