#pragma once
// The controller simulator of tests/sim as a loopback peer, and the fixture of the
// CorvaLink tests: clean detection, request and list state, the PPO store with the
// CorvaLink operations registered, and the simulator as the current server.
#include <string>
#include <vector>

#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "net/cl_lists.h"
#include "net/cl_request.h"
#include "net/inet.h"
#include "net/net_test_support.h"
#include "net/srvr_detect.h"
#include "net/srvr_host.h"

namespace nettest {

// The simulator on a free port (HTTP and UDP); stopped by the destructor.
class CorvaSim {
 public:
  explicit CorvaSim(const std::string& variables = "", const std::vector<std::string>& extra = {}) {
    lvtest::writeFile(dir_.file("vars.txt"), variables);
    std::vector<std::string> args{lvtest::fileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
                                  lvtest::sourceDir() + "/tests/sim/corvalink_sim.py", dir_.file("port"), "--vars",
                                  dir_.file("vars.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<ChildProcess>(args);
    port_ = static_cast<uint16_t>(std::atoi(waitForFile(dir_.file("port")).c_str()));
  }
  uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string control(const std::string& command) const { return rawGet(port_, "/_sim/" + command); }
  // Request targets received, one per entry.
  std::vector<std::string> requests() const { return lines(control("requests")); }
  std::vector<std::string> writes() const { return lines(control("writes")); }
  void option(const std::string& key, const std::string& value) const { control("option?" + key + "=" + value); }
  void fault(const std::string& mode) const { control("fault?" + mode); }
  std::string value(const std::string& name) const { return control("get?" + name); }

 private:
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }
  lvtest::TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  uint16_t port_ = 0;
};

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

inline std::string engineName(const ::testing::TestParamInfo<int32_t>& info) {
  return info.param == 0 ? "Own" : "Inet";
}

}  // namespace nettest
