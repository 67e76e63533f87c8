// Runs a device operation's gateway I/O off the user-interface thread, so
// its packets keep their pace whatever the display does (a stalled X server,
// a screen capture, a screen reader), while this thread paints what the
// operation reports and keeps clicks and keys waiting until it ends.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "core/gateway.h"

namespace corvalen {

// What passes between the gateway thread and the user-interface thread.
// Neither waits for the other: posting only queues, and a stop request only
// sets a flag that the gateway looks at before its next packet.
class OperationSink {
 public:
  // Work for the user-interface thread (put a byte into a view, add a row),
  // done in the order posted, in the next batch, and all of it before the
  // operation is reported as ended.
  void Post(std::function<void()> ui_work);
  // The progress bar's position; only the latest counts.
  void Progress(int position);
  std::function<void(int)> ProgressFn() {
    return [this](int p) { Progress(p); };
  }
  // Set once the user-interface thread has asked the work to stop; a
  // Gateway built over it sends no packet after that.
  const std::atomic<bool>* stop_flag() const { return &stop_; }

 private:
  friend class GatewayThread;
  void Finish();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::atomic<int> progress_{-1};
  std::atomic<bool> stop_{false};
  bool finished_ = false;
};

// One piece of work on a gateway thread of its own, and the user-interface
// thread's side of it. All of its functions but the work itself are called
// on the user-interface thread.
class GatewayThread {
 public:
  static constexpr int kFrameMs = 16;  // the progress bar redraws at most ~60 times a second
  // Posted work (bytes into a view, rows into the list) is done in batches at
  // most this often: redrawing a view costs the machine more than the bar,
  // and on two cores that time would come out of the gateway thread's.
  static constexpr int kBatchMs = 100;

  GatewayThread() = default;
  GatewayThread(const GatewayThread&) = delete;
  GatewayThread& operator=(const GatewayThread&) = delete;
  // Work still running is asked to stop and waited for; what it posted and
  // was not done is dropped.
  ~GatewayThread();

  // Starts `work` on its own thread; once.
  void Start(std::function<OpResult(OperationSink&)> work);
  // Serves the work until it has ended: lets `window_events` handle the
  // window's events other than user input, does the posted work as it comes, calls `show_progress` when
  // the position has changed (at most once a frame) and `after_window_work`
  // after each round. Returns the work's result once it has ended and
  // everything it posted has been done. An exception from the work is thrown
  // here. One from the window's own work asks the work to stop and is thrown
  // here once the work has ended, its posted work dropped.
  OpResult Serve(const std::function<void()>& window_events, const std::function<void(int)>& show_progress,
                 const std::function<void()>& after_window_work = nullptr);
  // Asks the work to stop before its next packet.
  void RequestStop() { sink_.stop_.store(true, std::memory_order_release); }
  // Waits until the work has ended, then does what it posted that is not
  // done yet. The window's work may call it during Serve (a handler that
  // must have the link back now); Serve then returns.
  void Wait();
  // Whether Start was called and Wait has not yet returned.
  bool Running() const { return started_ && !waited_; }
  OperationSink& sink() { return sink_; }

 private:
  // Does the posted work taken from the queue, one piece at a time, so that
  // a Wait from inside one of them goes on in order.
  void DoPending();

  OperationSink sink_;
  std::function<OpResult(OperationSink&)> work_;
  std::thread thread_;
  OpResult result_ = OpResult::kOk;
  std::exception_ptr error_;
  std::deque<std::function<void()>> pending_;
  bool started_ = false;
  bool waited_ = false;
};

}  // namespace corvalen
