// The remote library call as a web-server client meets it: one whole call (four
// slot writes and the result read, handed to the worker at once) while the
// worker runs its page cycle at Period 100, beside a bare hand-over of an empty
// call to the same worker, measured in turns so that both meet the same cycle.
// The yardstick is the bare hand-over; the call should cost within 1 ms of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "data/co_store.h"
#include "data/data_handover.h"
#include "data/lvlib.h"
#include "data/ppo_store.h"
#include "data/sysvar.h"
#include "widgets/xrectangle.h"

#include "bench_view.h"

namespace {

// A page of one rectangle run by the worker's real main cycle at Period 100.
class PageWorker {
 public:
  PageWorker() {
    benchview::freshView("lvlib_bench", 320, 240);
    XRECT_register();
    CO_resetStore();
    CO_initStore();
    PPO_reset();
    SV_reset();
    DATA_resetHandover();
    XRectangleP_create(10, 10, 50, 40, 0x3060C0, 0x202020);
    ViewState& vs = VM_state();
    vs.period = 100;
    vs.running = 1;
    thread_ = std::thread([this] {
      DATA_setWorkerThread();
      ready_ = true;
      VM_mainCycle();
    });
    while (!ready_) std::this_thread::yield();
  }
  ~PageWorker() {
    VM_state().running = 0;
    thread_.join();
    DATA_resetHandover();
  }

 private:
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

const LvlibConnection kClient{0xC0A80105};

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

// Each iteration makes one bare hand-over and one remote call, in turns first the
// one, then the other; the counters give the median and mean of each and the
// median of their difference.
void BM_RemoteCallBesideBareHandover(benchmark::State& state) {
  PageWorker worker;
  const LvlibPair pairs[] = {{"Param_0", "add"}, {"Param_2", "40"}, {"Param_3", "2"}, {"Param_4", "answer"}};
  char out[LVLIB_REPLY_SIZE];
  std::vector<double> bare, call, extra;
  auto bareCall = [&] {
    auto start = std::chrono::steady_clock::now();
    if (!DATA_runOnWorker([] {})) state.SkipWithError("the worker did not take the call");
    return msSince(start);
  };
  auto remoteCall = [&] {
    auto start = std::chrono::steady_clock::now();
    if (LVLIB_remoteCall(pairs, std::size(pairs), &kClient, out) != 1 || std::strstr(out, "<v>42</v>") == nullptr)
      state.SkipWithError("the call did not answer");
    return msSince(start);
  };
  bool bareFirst = true;
  for (auto _ : state) {
    double b = 0, c = 0;
    if (bareFirst) {
      b = bareCall();
      c = remoteCall();
    } else {
      c = remoteCall();
      b = bareCall();
    }
    bareFirst = !bareFirst;
    bare.push_back(b);
    call.push_back(c);
    extra.push_back(c - b);
  }
  // In microseconds. A call that meets the worker asleep in its idle wait waits for
  // the sleep's end (up to 20 ms), so the means carry those waits, the medians not.
  auto mean = [](const std::vector<double>& samples) {
    double sum = 0;
    for (double v : samples) sum += v;
    return samples.empty() ? 0 : sum / static_cast<double>(samples.size());
  };
  state.counters["bare_median_us"] = median(bare) * 1000;
  state.counters["call_median_us"] = median(call) * 1000;
  state.counters["extra_median_us"] = median(extra) * 1000;
  state.counters["bare_mean_us"] = mean(bare) * 1000;
  state.counters["call_mean_us"] = mean(call) * 1000;
}
BENCHMARK(BM_RemoteCallBesideBareHandover)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(400);

}  // namespace
