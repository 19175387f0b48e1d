#pragma once
// The S7 and WEBfactory simulators of tests/sim as loopback peers; each stopped by
// its destructor.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/corva_sim.h"
#include "net/net_peers.h"
#include "support/test_support.h"

namespace nettest {

// A simulator script of tests/sim that writes its port into a file and answers
// control requests under /_sim/.
class ScriptSim {
 public:
  ScriptSim(const std::string& script, const std::string& variables, const std::vector<std::string>& extra) {
    lvtest::writeFile(dir_.file("vars.txt"), variables);
    std::vector<std::string> args{lvtest::fileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
                                  lvtest::sourceDir() + "/tests/sim/" + script, dir_.file("port"), "--vars",
                                  dir_.file("vars.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<ChildProcess>(args);
    port_ = static_cast<uint16_t>(std::atoi(waitForFile(dir_.file("port")).c_str()));
  }
  uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string control(const std::string& command) const { return rawGet(port_, "/_sim/" + command); }
  // Values go %xx-escaped, so that they may hold any byte.
  void option(const std::string& key, const std::string& value) const { control("option?" + key + "=" + escaped(value)); }
  void set(const std::string& name, const std::string& value) const { control("set?" + name + "=" + escaped(value)); }
  std::vector<std::string> requests() const { return lines(control("requests")); }
  std::vector<std::string> writes() const { return lines(control("writes")); }
  std::string value(const std::string& name) const { return control("get?" + name); }
  static std::vector<std::string> lines(const std::string& text) { return CorvaSim::lines(text); }
  static std::string escaped(const std::string& value) {
    std::string out;
    char hex[4];
    for (unsigned char c : value) {
      if (std::isalnum(c) != 0 || c == '_' || c == '-' || c == '.') {
        out += static_cast<char>(c);
      } else {
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    return out;
  }

 private:
  lvtest::TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  uint16_t port_ = 0;
};

// The S7 controller: web API, form login, S7 jobs over a data-block image. With a
// certificate and key its port also speaks TLS.
class S7Sim : public ScriptSim {
 public:
  explicit S7Sim(const std::string& variables = "", const std::string& cert = "", const std::string& key = "",
                 const std::string& pages = "")
      : ScriptSim("s7_sim.py", variables, arguments(cert, key, pages)) {}
  // The n-th POST body (negative: from the end).
  std::string body(int n = -1) const {
    std::string hex = control("bodies?" + std::to_string(n));
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  }
  std::string imageHex(int offset, int length) const {
    return control("image?" + std::to_string(offset) + "," + std::to_string(length));
  }
  void fill(int offset, const std::string& hex) const { control("fill?" + std::to_string(offset) + "=" + hex); }

 private:
  static std::vector<std::string> arguments(const std::string& cert, const std::string& key, const std::string& pages) {
    std::vector<std::string> out;
    if (!cert.empty()) out.insert(out.end(), {"--cert", cert, "--key", key});
    if (!pages.empty()) out.insert(out.end(), {"--pages", pages});
    return out;
  }
};

// The WEBfactory web service (spyne, HTTP/1.0, one request per connection).
class WfSim : public ScriptSim {
 public:
  explicit WfSim(const std::string& variables = "", const std::string& pages = "")
      : ScriptSim("webfactory_sim.py", variables, pages.empty() ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{"--pages", pages}) {}
  std::string body(int n = -1) const { return control("bodies?" + std::to_string(n)); }
};

}  // namespace nettest
