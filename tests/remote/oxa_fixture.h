#pragma once
// The tunnel agent's tests: a clean agent in a temporary application folder, the
// portal simulator of tests/sim (TLS with a certificate made by openssl here) and
// its record of what the agent did.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/secret.h"
#include "net/net_peers.h"
#include "platform/os_tls_trust.h"
#include "remote/oxa_agent.h"
#include "remote/oxa_log.h"
#include "remote/oxa_settings.h"
#include "remote/oxa_tunnel.h"
#include "support/test_support.h"

namespace oxatest {

// A certificate for 127.0.0.1 and its key, made by openssl.
struct Certificate {
  lvtest::TempDir dir;
  Certificate() {
    nettest::commandOutput("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                           "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                           key() + " -out " + cert() + " 2>/dev/null");
  }
  std::string cert() const { return dir.file("cert.pem"); }
  std::string key() const { return dir.file("key.pem"); }
  std::string fingerprint() const {
    std::string out = nettest::commandOutput("openssl x509 -noout -fingerprint -sha256 -in " + cert());
    size_t eq = out.find('=');
    std::string fp = eq == std::string::npos ? "" : out.substr(eq + 1);
    while (!fp.empty() && (fp.back() == '\n' || fp.back() == '\r')) fp.pop_back();
    return fp;
  }
};

// The portal simulator with a scenario (JSON text).
class PortalSim {
 public:
  explicit PortalSim(const std::string& scenario) {
    lvtest::writeFile(dir_.file("scenario.json"), scenario);
    process_ = std::make_unique<nettest::ChildProcess>(std::vector<std::string>{
        lvtest::fileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
        lvtest::sourceDir() + "/tests/sim/oxa_portal_sim.py", dir_.path(), certificate_.cert(), certificate_.key(),
        dir_.file("scenario.json")});
    std::string ports = nettest::waitForFile(dir_.file("ports"));
    std::sscanf(ports.c_str(), "%hu %hu", &portalPort_, &targetPort_);
  }
  bool started() const { return portalPort_ != 0; }
  uint16_t port() const { return portalPort_; }
  uint16_t targetPort() const { return targetPort_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(portalPort_); }
  std::string targetUrl(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(targetPort_) + path;
  }
  const Certificate& certificate() const { return certificate_; }
  // Record lines of one event ("request", "response", "line", ...), in order.
  std::vector<std::string> events(const std::string& event) const {
    std::vector<std::string> out;
    std::string text = lvtest::readFile(dir_.file("record.jsonl"));
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) break;
      std::string line = text.substr(pos, end - pos);
      if (line.find("\"event\": \"" + event + "\"") != std::string::npos) out.push_back(line);
      pos = end + 1;
    }
    return out;
  }
  // Waits (bounded) until at least `count` events of the kind were recorded.
  std::vector<std::string> waitFor(const std::string& event, size_t count, int seconds = 30) const {
    std::vector<std::string> found;
    for (int i = 0; i < seconds * 50 && (found = events(event)).size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return found;
  }
  std::string recordText() const { return lvtest::readFile(dir_.file("record.jsonl")); }

 private:
  Certificate certificate_;
  lvtest::TempDir dir_;
  std::unique_ptr<nettest::ChildProcess> process_;
  uint16_t portalPort_ = 0;
  uint16_t targetPort_ = 0;
};

// `"key": value` inside a record line (value as JSON: "\"text\"", "200", "true").
inline bool has(const std::string& line, const std::string& key, const std::string& value) {
  return line.find("\"" + key + "\": " + value) != std::string::npos;
}
inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A clean agent in a temporary application folder, the program log in it, and a
// configuration folder for the trust file and the password key.
class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    OXA_resetAgent();
    OS_setAppFolder(app_.path().c_str());
    OS_setAppDataFolder(app_.path().c_str());
    SEC_reset();
    SEC_setKeyFolder(keys_.path().c_str());
    cfg.debug_level = 1;
    std::strcpy(cfg.log_file, "program_log.txt");
    LOG_enable(true);
  }
  void TearDown() override {
    OXA_resetAgent();
    SEC_reset();
    LOG_reset();
  }
  // One line of the trust file for the simulator's portal port.
  void trust(const PortalSim& sim, const std::string& how) {
    std::string folder = OS_getConfigFolder();
    ::mkdir((app_.path() + "/Corvane").c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    lvtest::writeFile(TLS_trustFilePath(), "127.0.0.1:" + std::to_string(sim.port()) + " " + how + "\n");
  }
  void trustByPin(const PortalSim& sim) { trust(sim, "pin " + sim.certificate().fingerprint()); }
  // The agent's settings file.
  void writeSettings(const std::string& text) { lvtest::writeFile(app_.file(OXA_SETTINGS_FILE), text); }
  std::string settingsText() const { return lvtest::readFile(app_.file(OXA_SETTINGS_FILE)); }
  std::string agentLog() {
    OXA_flushLog();
    return lvtest::readFile(app_.file("agent_log.txt"));
  }
  std::string programLog() {
    LOG_flush();
    return lvtest::readFile(app_.file("program_log.txt"));
  }

  lvtest::TempDir app_;
  lvtest::TempDir keys_;
};

}  // namespace oxatest
