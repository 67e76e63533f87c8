#include "app/operation_context.h"

#include "core/adapters.h"

namespace corvalen {

ByteSink OperationContext::Bytes() {
  return [this](int k, uint8_t b) {
    thread_.sink().Post([this, k, b] {
      if (on_byte) on_byte(k, b);
    });
  };
}

void OperationContext::PostSearch() {
  thread_.sink().Post([this, state = search] {
    if (on_search) on_search(state);
  });
}

void OperationContext::GiveBack() {
  if (!lender_) return;
  *lender_ = std::move(*link_);
  link_.reset();
  lender_ = nullptr;
}

OpResult OperationContext::Run(Connection& link, Transaction transaction, const std::function<void()>& window_events,
                               const std::function<void(int)>& show_progress,
                               const std::function<void()>& after_window_work) {
  lender_ = &link;
  link_.emplace(std::move(link));
  transaction_ = std::move(transaction);
  thread_.Start([this](OperationSink& sink) {
    // Built here: the bus master and the link it drives belong to this
    // thread until the link goes back.
    std::unique_ptr<BusMaster> bus = link_->NewMaster(sink.stop_flag());
    const OpResult r = transaction_(*bus, *this);
    cause = bus->cause();
    return r;
  });
  try {
    const OpResult r = thread_.Serve(window_events, show_progress, after_window_work);
    GiveBack();
    return r;
  } catch (...) {
    GiveBack();
    throw;
  }
}

void OperationContext::Stop() {
  if (!thread_.Running()) return;
  thread_.RequestStop();
  try {
    thread_.Wait();
  } catch (...) {
    GiveBack();
    throw;
  }
  GiveBack();
}

}  // namespace corvalen
