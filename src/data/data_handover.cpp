#include "data/data_handover.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "platform/os_socket.h"

struct DataHandoverRequest {
  const std::function<void()>* call = nullptr;
  // The call of a caller that does not wait, and what tells it of the end.
  std::function<void()> owned;
  std::function<void()> wake;
  bool inWaits = false;
  bool started = false;
  bool done = false;
};

namespace {

using Request = DataHandoverRequest;

struct Handover {
  std::mutex mutex;
  std::condition_variable finished;
  std::deque<std::shared_ptr<Request>> queue;
  std::thread::id worker{};
  bool workerSet = false;
};

// Never destroyed: threads that are not joined (the web server's) may still hand
// calls over while the process runs its exit handlers.
Handover& handover() {
  static Handover& h = *new Handover;
  return h;
}

}  // namespace

void DATA_setWorkerThread() {
  {
    Handover& h = handover();
    std::lock_guard lock(h.mutex);
    h.worker = std::this_thread::get_id();
    h.workerSet = true;
  }
  OS_setThreadWaitHook([] { DATA_serviceHandoverInWait(); });
  CLK_setThreadSleepHook([] { DATA_serviceHandoverInWait(); });
}

bool DATA_onWorkerThread() {
  Handover& h = handover();
  std::lock_guard lock(h.mutex);
  return !h.workerSet || h.worker == std::this_thread::get_id();
}

bool DATA_runOnWorker(const std::function<void()>& call, int32_t timeoutMs, bool inWaits) {
  if (DATA_onWorkerThread()) {
    call();
    return true;
  }
  Handover& h = handover();
  auto request = std::make_shared<Request>();
  request->call = &call;
  request->inWaits = inWaits;
  std::unique_lock lock(h.mutex);
  h.queue.push_back(request);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (h.finished.wait_until(lock, deadline, [&] { return request->done; })) return true;
  if (!request->started) {
    // Withdrawn: the worker must never run a call whose caller has gone.
    for (auto it = h.queue.begin(); it != h.queue.end(); ++it)
      if (*it == request) {
        h.queue.erase(it);
        break;
      }
    return false;
  }
  // Already running with references into this frame: wait for its end.
  h.finished.wait(lock, [&] { return request->done; });
  return true;
}

DataCall DATA_startOnWorker(std::function<void()> call, bool inWaits, std::function<void()> wake) {
  DataCall handle;
  handle.request_ = std::make_shared<Request>();
  Request& request = *handle.request_;
  if (DATA_onWorkerThread()) {
    call();
    request.started = request.done = true;
    return handle;
  }
  request.owned = std::move(call);
  request.call = &request.owned;
  request.wake = std::move(wake);
  request.inWaits = inWaits;
  Handover& h = handover();
  std::lock_guard lock(h.mutex);
  h.queue.push_back(handle.request_);
  return handle;
}

DataCall::State DataCall::state() const {
  if (!request_) return State::Done;
  Handover& h = handover();
  std::lock_guard lock(h.mutex);
  return request_->done ? State::Done : request_->started ? State::Running : State::Waiting;
}

bool DataCall::withdraw() {
  if (!request_) return false;
  Handover& h = handover();
  std::lock_guard lock(h.mutex);
  if (request_->started) return false;
  auto it = std::find(h.queue.begin(), h.queue.end(), request_);
  if (it != h.queue.end()) h.queue.erase(it);
  request_.reset();
  return true;
}

namespace {

// True on the worker while it runs a call handed over: nothing is served inside
// it (the call may hold what the next one would change, as a library call holds
// the argument slots).
thread_local bool servingCall = false;

int32_t serve(bool inWaitOnly) {
  if (servingCall) return 0;
  Handover& h = handover();
  int32_t count = 0;
  for (;;) {
    std::shared_ptr<Request> request;
    {
      std::lock_guard lock(h.mutex);
      auto it = h.queue.begin();
      if (inWaitOnly)
        while (it != h.queue.end() && !(*it)->inWaits) ++it;
      if (it == h.queue.end()) break;
      request = *it;
      h.queue.erase(it);
      request->started = true;
    }
    servingCall = true;
    (*request->call)();
    servingCall = false;
    {
      std::lock_guard lock(h.mutex);
      request->done = true;
    }
    h.finished.notify_all();
    if (request->wake) request->wake();
    ++count;
  }
  return count;
}

}  // namespace

int32_t DATA_serviceHandover() { return serve(false); }

int32_t DATA_serviceHandoverInWait() { return serve(true); }

void DATA_resetHandover() {
  Handover& h = handover();
  std::lock_guard lock(h.mutex);
  h.queue.clear();
  h.workerSet = false;
  h.worker = std::thread::id{};
}
