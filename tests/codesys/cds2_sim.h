#pragma once
// The V2 request simulator of tests/sim on a free port; stopped by the destructor.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/net_peers.h"
#include "support/test_support.h"

namespace cds2test {

class Cds2Sim {
 public:
  // `pages`: a folder whose files GET requests are served from ("" none) and whose
  // visu_ini.xml names the symbols of the alarm controls.
  explicit Cds2Sim(const std::vector<std::string>& options = {}, const std::string& pages = "") {
    std::vector<std::string> args{"python3", lvtest::sourceDir() + "/tests/sim/cds2_visu_sim.py", dir_.file("port")};
    if (!pages.empty()) args.insert(args.end(), {"--pages", pages});
    for (const std::string& o : options) {
      args.push_back("--option");
      args.push_back(o);
    }
    process_ = std::make_unique<nettest::ChildProcess>(args);
    port_ = static_cast<uint16_t>(std::atoi(nettest::waitForFile(dir_.file("port")).c_str()));
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string control(const std::string& command) const { return nettest::rawGet(port_, "/_sim/" + command); }
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    const std::string text = control("requests");
    for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
      out.push_back(text.substr(pos, end - pos));
    return out;
  }

 private:
  lvtest::TempDir dir_;
  std::unique_ptr<nettest::ChildProcess> process_;
  uint16_t port_ = 0;
};

}  // namespace cds2test
