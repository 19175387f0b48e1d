#pragma once
// The S7 controller simulator of tests/sim (web API, form login, S7 jobs over a
// data-block image) as a loopback peer; stopped by the destructor.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/corva_sim.h"
#include "net/net_peers.h"
#include "support/test_support.h"

namespace nettest {

class S7Sim {
 public:
  // With a certificate and key the port also speaks TLS.
  explicit S7Sim(const std::string& variables = "", const std::string& cert = "", const std::string& key = "",
                 const std::string& pages = "") {
    lvtest::writeFile(dir_.file("vars.txt"), variables);
    std::vector<std::string> args{lvtest::fileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
                                  lvtest::sourceDir() + "/tests/sim/s7_sim.py", dir_.file("port"), "--vars",
                                  dir_.file("vars.txt")};
    if (!cert.empty()) args.insert(args.end(), {"--cert", cert, "--key", key});
    if (!pages.empty()) args.insert(args.end(), {"--pages", pages});
    process_ = std::make_unique<ChildProcess>(args);
    port_ = static_cast<uint16_t>(std::atoi(waitForFile(dir_.file("port")).c_str()));
  }
  uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string control(const std::string& command) const { return rawGet(port_, "/_sim/" + command); }
  void option(const std::string& key, const std::string& value) const { control("option?" + key + "=" + value); }
  // "METHOD TARGET tls|plain TOKEN" per request.
  std::vector<std::string> requests() const { return lines(control("requests")); }
  std::vector<std::string> writes() const { return lines(control("writes")); }
  // The n-th POST body (negative: from the end).
  std::string body(int n = -1) const {
    std::string hex = control("bodies?" + std::to_string(n));
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  }
  std::string value(const std::string& name) const { return control("get?" + name); }
  std::string imageHex(int offset, int length) const {
    return control("image?" + std::to_string(offset) + "," + std::to_string(length));
  }
  void fill(int offset, const std::string& hex) const { control("fill?" + std::to_string(offset) + "=" + hex); }

  static std::vector<std::string> lines(const std::string& text) { return CorvaSim::lines(text); }

 private:
  lvtest::TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  uint16_t port_ = 0;
};

}  // namespace nettest
