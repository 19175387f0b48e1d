#pragma once
// The controller simulator of tests/sim as a loopback peer, for the CorvaLink tests,
// the whole-program tests and the benchmarks.
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/net_peers.h"
#include "support/test_support.h"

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
  // The raw body of the n-th POST received (negative: from the end).
  std::string body(int n = -1) const { return control("body?" + std::to_string(n)); }
  std::vector<std::string> delays() const { return lines(control("delays")); }
  int connections() const { return std::atoi(control("connections").c_str()); }
  // Every request target received with the value of its header `name` ("" none).
  std::vector<std::pair<std::string, std::string>> headers(const std::string& name) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& line : lines(control("header?" + name))) {
      size_t tab = line.find('\t');
      out.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
    }
    return out;
  }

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

}  // namespace nettest
