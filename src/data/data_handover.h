#pragma once
// The one way another thread (the web server's remote call) reaches the CO store,
// the PPO store and the system variables: the call is handed to the worker, which runs
// it in its idle wait, and the caller waits for it, bounded.
#include <cstdint>
#include <functional>
#include <memory>

constexpr int32_t DATA_HANDOVER_TIMEOUT_MS = 2000;

// Marks the calling thread as the worker that owns the stores; its socket waits and
// its sleeps then serve the calls marked `inWaits`.
void DATA_setWorkerThread();
// True on the worker thread (and while no worker is marked).
bool DATA_onWorkerThread();
// Runs call on the worker and waits until it has run. On the worker itself it runs at
// once. A call the worker has not started within timeoutMs is withdrawn (it never runs
// later) and the answer is false; one already running is waited for. A call marked
// `inWaits` (a few variable accesses, nothing that waits itself) may also run while
// the worker waits on a socket or sleeps, whatever the page run is at: the worker
// may be waiting for the very thread that hands it over (its own web server).
bool DATA_runOnWorker(const std::function<void()>& call, int32_t timeoutMs = DATA_HANDOVER_TIMEOUT_MS,
                      bool inWaits = false);

// A call handed over without waiting for it (the web server's requests): the
// worker takes it as it takes DATA_runOnWorker's calls, and `wake` runs on the
// worker once it has run. The caller asks for its state, and takes it back while
// it still waits.
struct DataHandoverRequest;
class DataCall {
 public:
  enum class State { Waiting, Running, Done };
  DataCall() = default;
  // Done also for a call taken back (nothing ran) and for no call at all.
  State state() const;
  // True when the call was taken back before it started: it never runs then.
  // False once it runs or has run.
  bool withdraw();

 private:
  friend DataCall DATA_startOnWorker(std::function<void()> call, bool inWaits, std::function<void()> wake);
  std::shared_ptr<DataHandoverRequest> request_;
};
// Hands `call` over; on the worker itself (or while no worker is marked) it runs at
// once and the answer is already Done. The call owns what it works on: its caller
// may be gone when it runs.
DataCall DATA_startOnWorker(std::function<void()> call, bool inWaits, std::function<void()> wake);
// The worker's side, from its idle wait: runs every call handed over; answers how many.
int32_t DATA_serviceHandover();
// The worker's side inside a socket wait or a sleep: runs the calls marked `inWaits`.
int32_t DATA_serviceHandoverInWait();
// No worker, no pending calls (tests).
void DATA_resetHandover();
