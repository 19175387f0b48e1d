/*
 * Runs the Python simulator as a child process and talks to it over HTTP. The constructor builds
 * the command line, starts the child and waits until it has written its port into a temporary
 * folder, so a constructed object is ready for requests. Tests then take addresses from it and
 * steer or question it through GET requests below /_sim/, whose text replies are split into lines
 * or searched for numbers. The temporary folder is shared by both sides and also holds the TLS
 * certificate and key.
 */
#pragma once
// The V3 simulator of tests/sim on a free port, for the client's tests and the
// whole-program tests.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/net_peers.h"
#include "support/test_support.h"

namespace cds3test {

// The V3 simulator on a free port; stopped by the destructor.
class CodesysSim {
 public:
  // `pages`: a folder whose files the simulator serves ("" none); `tls`: also over
  // TLS with a self-signed certificate, on tlsPort().
  explicit CodesysSim(const std::vector<std::string>& options = {}, bool ipv6 = false, const std::string& pages = "",
                      bool tls = false) {
    // The fixed path is preferred; without it, python3 is looked up by name.
    std::vector<std::string> args{lvtest::fileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
                                  lvtest::sourceDir() + "/tests/sim/codesys_sim.py", dir_.file("port")};
    for (const std::string& o : options) {
      args.push_back("--option");
      args.push_back(o);
    }
    if (ipv6) args.push_back("--ipv6");
    if (!pages.empty()) {
      args.push_back("--pages");
      args.push_back(pages);
    }
    if (tls) {
      // The certificate has to exist before the child starts, as its file paths are passed on the
      // command line.
      nettest::makeSelfSignedCertificate(dir_.path());
      args.insert(args.end(), {"--tls", dir_.file("cert.pem"), dir_.file("key.pem")});
    }
    process_ = std::make_unique<nettest::ChildProcess>(args);
    port_ = static_cast<uint16_t>(std::atoi(nettest::waitForFile(dir_.file("port")).c_str()));
    // This file is read without waiting, so it must be complete by the time the plain port file
    // appears.
    if (tls) tlsPort_ = static_cast<uint16_t>(std::atoi(lvtest::readFile(dir_.file("port.tls")).c_str()));
  }
  uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "http://" + host() + "/" + path; }
  uint16_t tlsPort() const { return tlsPort_; }
  std::string tlsHost() const { return "127.0.0.1:" + std::to_string(tlsPort_); }
  std::string tlsUrl(const std::string& path) const { return "https://" + tlsHost() + "/" + path; }
  // Needs an object constructed with tls, since only then is cert.pem made.
  std::string fingerprint() const { return nettest::certificateFingerprint(dir_.file("cert.pem")); }
  std::string control(const std::string& command) const { return nettest::rawGet(port_, "/_sim/" + command); }
  void option(const std::string& key, const std::string& value) const { control("option?" + key + "=" + value); }
  void fault(const std::string& mode) const { control("fault?" + mode); }
  std::vector<std::string> events() const { return lines(control("events")); }
  std::vector<std::string> requests() const { return lines(control("requests")); }
  std::vector<std::string> frames() const { return lines(control("frames")); }
  // The number is expected right behind the first 12 characters of the statistics text.
  int connections() const { return std::atoi(control("stats").substr(12).c_str()); }
  // The replies the option "hold" has held so far.
  int held() const {
    const std::string stats = control("stats");
    const size_t at = stats.find("held=");
    // The 5 skips "held=" itself.
    return at == std::string::npos ? 0 : std::atoi(stats.c_str() + at + 5);
  }

 private:
  // A last line without a line end still counts, a final line end adds no empty line, and empty
  // lines in between are kept: "a\n\nb" gives "a", "" and "b".
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos < text.size();) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }
  // Declared before the process so that it is destroyed after it: the child is gone before its
  // folder is removed.
  lvtest::TempDir dir_;
  std::unique_ptr<nettest::ChildProcess> process_;
  uint16_t port_ = 0;
  // Stays 0 without TLS.
  uint16_t tlsPort_ = 0;
};

}  // namespace cds3test
