#include "remote/web_vars.h"

#include <memory>

#include "core/clock.h"
#include "core/log.h"
#include "core/secret.h"
#include "data/co_store.h"
#include "data/data_handover.h"
#include "data/lvlib.h"
#include "remote/web_server.h"

namespace {

LvlibConnection peerOf(const WebConnection& c) { return LvlibConnection{c.peerAddress}; }

// On the worker (LVLIB_ calls made there run at once).
void runOne(WebVarOp& op, const LvlibConnection& peer) {
  if (op.write) {
    LVLIB_writeVariable(op.name.c_str(), op.value.c_str(), &peer);
    return;
  }
  char out[LVLIB_SLOT_SIZE] = "";
  LVLIB_readLocalPpoInto(op.name.c_str(), out);
  op.value = out;
}

// A request parked on its hand-over: ready once the worker has run the work, or
// once the worker can no longer take it in time (it is then taken back).
class WorkerCall : public WebDeferred {
 public:
  WorkerCall(DataCall call, std::function<void(WebConnection&, bool)> then)
      : call_(std::move(call)), then_(std::move(then)), due_(CLK_tickMs() + DATA_HANDOVER_TIMEOUT_MS) {}
  ~WorkerCall() override { call_.withdraw(); }
  bool ready() const override {
    DataCall::State state = call_.state();
    return state == DataCall::State::Done || (state == DataCall::State::Waiting && CLK_tickMs() >= due_);
  }
  int64_t deadline() const override { return call_.state() == DataCall::State::Waiting ? due_ : 0; }
  bool finish(WebConnection& c) override {
    if (call_.state() == DataCall::State::Done) {
      then_(c, true);
      return true;
    }
    // Past its time: taken back unless the worker took it just now.
    if (!call_.withdraw()) return false;
    then_(c, false);
    return true;
  }

 private:
  DataCall call_;
  std::function<void(WebConnection&, bool)> then_;
  int64_t due_;
};

// Runs `work` on the worker and `then` after it: at once for a context that waits,
// else when the server finds the call done.
void handOver(WebConnection& c, std::function<void()> work, bool inWaits, std::function<void(WebConnection&, bool)> then) {
  if (!c.defers) {
    bool taken = DATA_runOnWorker(work, DATA_HANDOVER_TIMEOUT_MS, inWaits);
    then(c, taken);
    return;
  }
  DataCall call = DATA_startOnWorker(std::move(work), inWaits, WEB_wakeServer);
  if (call.state() == DataCall::State::Done) {
    then(c, true);
    return;
  }
  c.deferred = std::make_unique<WorkerCall>(std::move(call), std::move(then));
}

}  // namespace

void WEB_runVariableOps(WebConnection& c, std::vector<WebVarOp> ops, WebVarsDone done) {
  if (ops.empty()) {
    done(c, true, ops);
    return;
  }
  auto shared = std::make_shared<std::vector<WebVarOp>>(std::move(ops));
  const LvlibConnection peer = peerOf(c);
  // Variable accesses only: they may run while the worker waits on a socket,
  // which it does when it asks this very server.
  handOver(
      c, [shared, peer] { for (WebVarOp& op : *shared) runOne(op, peer); }, true,
      [shared, done = std::move(done)](WebConnection& c, bool taken) { done(c, taken, *shared); });
}

void WEB_callLibrary(WebConnection& c, const std::vector<WebVarOp>& writes, WebLibraryDone done) {
  struct Call {
    std::vector<WebVarOp> writes;
    char out[LVLIB_REPLY_SIZE] = "";
    int answered = 0;
  };
  auto call = std::make_shared<Call>();
  call->writes = writes;
  const LvlibConnection peer = peerOf(c);
  handOver(
      c,
      [call, peer] {
        std::vector<LvlibPair> pairs;
        pairs.reserve(call->writes.size());
        for (const WebVarOp& w : call->writes) pairs.push_back(LvlibPair{w.name.c_str(), w.value.c_str()});
        call->answered = LVLIB_remoteCall(pairs.data(), pairs.size(), &peer, call->out);
      },
      false,
      [call, done = std::move(done)](WebConnection& c, bool taken) {
        if (!taken) {
          done(c, -1, std::string());
          return;
        }
        done(c, call->answered != 0 ? 1 : 0, std::string(call->out));
      });
}

std::string WEB_loggedValue(const std::string& name, const std::string& value) {
  return CO_isSecretName(name.c_str()) ? std::string("***") : LOG_excerpt(value);
}

std::string WEB_loggedRequest(std::string_view text) {
  // The CO store's rule: it knows the names of its own password variables too.
  auto isSecret = [](std::string_view name) { return CO_isSecretName(std::string(name).c_str()); };
  return LOG_excerpt(SEC_maskWrittenValues(text, isSecret));
}
