// What one device operation owns while it runs on the gateway thread: the
// serial link the window lends it, copies of what it needs from the window
// (the selected ROM code, the chip's data size), a search of its own, and
// one way back: what it posts is done on the window thread, in order. The
// transaction sees nothing of the window, and the window sees nothing of
// the operation but what has been posted, until the link is back.
#pragma once
#include <functional>
#include <optional>

#include "core/gateway.h"
#include "core/ds2430.h"
#include "core/onewire.h"
#include "core/search.h"
#include "core/connection.h"
#include "app/gateway_thread.h"

namespace corvalen {

class OperationContext {
 public:
  // Runs on the gateway thread, over the bus master for the lent link's
  // adapter, built there.
  using Transaction = std::function<OpResult(BusMaster&, OperationContext&)>;

  OperationContext(const RomCode& rom, int data_size) : rom(rom), data_size(data_size) {}
  OperationContext(const OperationContext&) = delete;
  OperationContext& operator=(const OperationContext&) = delete;
  // Run has waited for the operation whenever it returns or throws.
  ~OperationContext() { GiveBack(); }

  // ---- The gateway thread's side.
  const RomCode rom;
  const int data_size;
  SearchState search;
  // Each byte read, to on_byte.
  ByteSink Bytes();
  // A copy of `search` as it stands, to on_search.
  void PostSearch();
  // The progress bar's position.
  ProgressSink Progress() { return thread_.sink().ProgressFn(); }

  // What the bus master said of its failure, once Run has returned; empty
  // when its result says it all (always, through the gateway).
  std::string cause;

  // ---- The window thread's side, set before Run.
  ByteSink on_byte;
  std::function<void(const SearchState&)> on_search;

  // Lends `link` to the operation (it is closed to the window meanwhile),
  // runs `transaction` on the gateway thread and serves the window until it
  // has ended (see GatewayThread::Serve). Returns, or throws, with the link
  // back in `link` and everything posted done (dropped after an exception of
  // the window's own). Once.
  OpResult Run(Connection& link, Transaction transaction, const std::function<void()>& window_events,
               const std::function<void(int)>& show_progress, const std::function<void()>& after_window_work);
  // Asks the operation to stop before its next packet and waits until it has
  // ended and the link is back. The window's work may call it during Run
  // (a close request, a Disconnect); Run then returns kStopped, or what the
  // operation returned had it ended first. Nothing when none runs.
  void Stop();

 private:
  void GiveBack();

  Connection* lender_ = nullptr;
  std::optional<Connection> link_;
  Transaction transaction_;
  GatewayThread thread_;
};

}  // namespace corvalen
