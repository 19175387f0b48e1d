#pragma once
// The portal simulator of tests/sim (TLS with a certificate made by openssl here)
// and its record of what the tunnel agent did.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/net_peers.h"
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

}  // namespace oxatest
