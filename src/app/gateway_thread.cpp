#include "app/gateway_thread.h"

#include "os/real_clock.h"

#include <chrono>

namespace corvalen {

void OperationSink::Post(std::function<void()> ui_work) {
  // No wake-up: the window takes what has come once a frame, so a stream of
  // bytes costs it one repaint a frame rather than one a byte.
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(ui_work));
}

void OperationSink::Progress(int position) { progress_.store(position, std::memory_order_relaxed); }

void OperationSink::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  wake_.notify_one();
}

GatewayThread::~GatewayThread() {
  if (thread_.joinable()) {
    RequestStop();
    thread_.join();
  }
}

void GatewayThread::Start(std::function<OpResult(OperationSink&)> work) {
  work_ = std::move(work);
  started_ = true;
  thread_ = std::thread([this] {
    RunAheadOfOrdinaryThreads();  // the window and the X server wait; the gateway's pace does not
    ShallowIdle shallow_idle;
    try {
      result_ = work_(sink_);
    } catch (...) {
      error_ = std::current_exception();
    }
    sink_.Finish();
  });
}

void GatewayThread::DoPending() {
  while (!pending_.empty()) {
    std::function<void()> ui_work = std::move(pending_.front());
    pending_.pop_front();
    ui_work();
  }
}

void GatewayThread::Wait() {
  if (!Running()) return;
  thread_.join();
  waited_ = true;
  {
    std::lock_guard<std::mutex> lock(sink_.mutex_);
    for (auto& ui_work : sink_.queue_) pending_.push_back(std::move(ui_work));
    sink_.queue_.clear();
  }
  DoPending();
}

OpResult GatewayThread::Serve(const std::function<void()>& window_events, const std::function<void(int)>& show_progress,
                              const std::function<void()>& after_window_work) {
  using Clock = std::chrono::steady_clock;
  int shown = -1;
  auto next_frame = Clock::now();
  auto next_batch = Clock::now() + std::chrono::milliseconds(kBatchMs);
  auto show = [&](bool now) {
    const int position = sink_.progress_.load(std::memory_order_relaxed);
    if (position == shown || (!now && Clock::now() < next_frame)) return;
    shown = position;
    next_frame = Clock::now() + std::chrono::milliseconds(kFrameMs);
    if (show_progress) show_progress(position);
  };
  std::exception_ptr window_error;
  for (bool finished = false; !finished && !waited_;) {
    {
      std::unique_lock<std::mutex> lock(sink_.mutex_);
      // Once a frame: take what has come, paint, keep the window alive.
      sink_.wake_.wait_for(lock, std::chrono::milliseconds(kFrameMs), [&] { return sink_.finished_; });
      finished = sink_.finished_;
      if (finished || Clock::now() >= next_batch) {
        for (auto& ui_work : sink_.queue_) pending_.push_back(std::move(ui_work));
        sink_.queue_.clear();
        next_batch = Clock::now() + std::chrono::milliseconds(kBatchMs);
      }
    }
    try {
      DoPending();
      show(false);
      // Paint, and whatever else the window needs, but leave clicks and keys
      // queued until the operation has ended.
      if (window_events) window_events();
      if (after_window_work) after_window_work();
    } catch (...) {
      window_error = std::current_exception();
      break;
    }
  }
  if (window_error) {
    // The window cannot take the work's results: the work stops at its next
    // packet rather than running on unseen.
    RequestStop();
    if (thread_.joinable()) thread_.join();
    waited_ = true;
    pending_.clear();
    std::rethrow_exception(window_error);
  }
  Wait();
  show(true);
  if (error_) std::rethrow_exception(error_);
  return result_;
}

}  // namespace corvalen
