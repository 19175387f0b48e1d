#pragma once
// The fixture of the CorvaLink tests: clean detection, request and list state, the
// PPO store with the CorvaLink operations registered, and the simulator as the
// current server.
#include <string>
#include <vector>

#include "core/log.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "net/cl_lists.h"
#include "net/cl_request.h"
#include "net/corva_sim.h"
#include "net/inet.h"
#include "net/net_test_support.h"
#include "net/srvr_detect.h"
#include "net/srvr_host.h"

namespace nettest {

class CorvaTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    cfg.rcvTimeoutMs = 500;
    cfg.conTimeoutMs = 500;
    cfg.sndTimeoutMs = 500;
    resetAll();
    CL_registerProtocols();
  }
  void TearDown() override {
    resetAll();
    NetTest::TearDown();
  }
  static void resetAll() {
    CL_resetLists();
    CL_resetRequests();
    CL_resetTransport();
    SRVR_resetDetect();
    SRVR_resetPageHooks();
    DATA_resetHooks();
    PPO_reset();
    // Writes read CO flags; the store's memory went with the heaps.
    CO_resetStore();
    SRVR_setHostText(nullptr);
  }
  // The simulator as the current family server in link mode 1.
  void connect(const CorvaSim& sim) {
    ASSERT_EQ(SRVR_setServer(sim.host().c_str()), 1);
    SRVR_setLinkMode(1);
    PPO_link().controllerType = 1;
  }
};

// The same cases over each engine: mfc_http_en 0 (the own engine) and 3 (the back end).
class CorvaEngineTest : public CorvaTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    CorvaTest::SetUp();
    INET_reset();
    cfg.mfc_http_en = GetParam();
  }
  void TearDown() override {
    INET_reset();
    CorvaTest::TearDown();
  }
};

// The log line that follows `head` in `log`, or "<no line>".
inline std::string lineAfter(const std::string& log, const std::string& head) {
  const size_t at = log.find(head);
  if (at == std::string::npos) return "<no line>";
  const size_t from = at + head.size();
  return log.substr(from, log.find('\n', from) - from);
}

// A reply's text logged as a short excerpt: cut ("...") and at most 200 bytes, each
// escaped in at most four characters.
inline ::testing::AssertionResult isExcerpt(const std::string& line) {
  if (line.size() > LOG_EXCERPT_BYTES * 4 + 3 || line.size() < 3 || line.compare(line.size() - 3, 3, "...") != 0)
    return ::testing::AssertionFailure() << "no short excerpt: " << line;
  return ::testing::AssertionSuccess();
}

inline std::string engineName(const ::testing::TestParamInfo<int32_t>& info) {
  return info.param == 0 ? "Own" : "Inet";
}

}  // namespace nettest
