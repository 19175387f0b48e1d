#include "remote/web_vars.h"

#include "data/data_handover.h"
#include "data/lvlib.h"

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

}  // namespace

bool WEB_runVariableOps(const WebConnection& c, std::vector<WebVarOp>& ops) {
  if (ops.empty()) return true;
  const LvlibConnection peer = peerOf(c);
  // Variable accesses only: they may run while the worker waits on a socket,
  // which it does when it asks this very server.
  return DATA_runOnWorker([&] { for (WebVarOp& op : ops) runOne(op, peer); }, DATA_HANDOVER_TIMEOUT_MS, true);
}

bool WEB_readVariable(const WebConnection& c, const std::string& name, std::string* value) {
  std::vector<WebVarOp> ops{WebVarOp{false, name, ""}};
  if (!WEB_runVariableOps(c, ops)) return false;
  *value = ops[0].value;
  return true;
}

int WEB_callLibrary(const WebConnection& c, const std::vector<WebVarOp>& writes, std::string* result) {
  const LvlibConnection peer = peerOf(c);
  std::vector<LvlibPair> pairs;
  pairs.reserve(writes.size());
  for (const WebVarOp& w : writes) pairs.push_back(LvlibPair{w.name.c_str(), w.value.c_str()});
  char out[LVLIB_REPLY_SIZE] = "";
  int answered = 0;
  if (!DATA_runOnWorker([&] { answered = LVLIB_remoteCall(pairs.data(), pairs.size(), &peer, out); })) return -1;
  *result = out;
  return answered != 0 ? 1 : 0;
}
