#pragma once
// A station-search peer: the calling process moves into a network namespace of its
// own, joined by a veth pair to a second one where tests/sim/discovery_responder.py
// answers the broadcast on port 5000 with the datagrams given to it. The second
// namespace goes with the object.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/net_peers.h"
#include "support/test_support.h"

namespace nettest {

class DiscoveryPeer {
  static inline const std::string kElsewhere = "<from another port>";
  static inline const std::string kHeld = "<held>";

 public:
  DiscoveryPeer() = default;
  DiscoveryPeer(const DiscoveryPeer&) = delete;
  DiscoveryPeer& operator=(const DiscoveryPeer&) = delete;
  ~DiscoveryPeer() {
    responder_.reset();
    if (made_) commandOutput("ip netns del " + peer_ + " 2>&1");
  }

  // Empty when the peer answers; else why it cannot be made here.
  std::string start() {
    if (::unshare(CLONE_NEWNET) != 0)
      return std::string("no network namespace here (unshare: ") + std::strerror(errno) + ")";
    peer_ = "lvudp" + std::to_string(::getpid());
    std::string script =
        "ip link set lo up && ip link add lvA type veth peer name lvB && ip netns add " + peer_ +
        " && ip link set lvB netns " + peer_ + " && ip addr add 192.0.2.1/24 dev lvA && ip link set lvA up && "
        "ip route add default dev lvA && ip netns exec " + peer_ +
        " ip addr add 192.0.2.2/24 dev lvB && ip netns exec " + peer_ + " ip link set lvB up && ip netns exec " + peer_ +
        " ip link set lo up && echo ok";
    if (commandOutput(script + " 2>&1").find("ok") == std::string::npos) return "veth pair not allowed here";
    made_ = true;
    lvtest::writeFile(dir_.file("replies.txt"), "");
    responder_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "ip", "netns", "exec", peer_, "/usr/bin/python3", lvtest::sourceDir() + "/tests/sim/discovery_responder.py",
        dir_.file("ready"), dir_.file("replies.txt"), dir_.file("record.txt")});
    if (waitForFile(dir_.file("ready")).empty()) return "the responder did not start";
    return "";
  }

  // The datagrams answering each search from now on; a datagram marked with
  // fromElsewhere() comes from another port than the search's.
  void replies(const std::vector<std::string>& datagrams) {
    std::string text;
    for (const std::string& d : datagrams)
      text += d == kHeld                       ? "!\n"
              : d.rfind(kElsewhere, 0) == 0 ? "@" + hexOf(d.substr(kElsewhere.size())) + "\n"
                                            : hexOf(d) + "\n";
    lvtest::writeFile(dir_.file("replies.txt"), text);
  }
  static std::string fromElsewhere(const std::string& datagram) { return kElsewhere + datagram; }
  // Among the replies: the datagrams after it wait until release().
  static std::string held() { return kHeld; }
  // Lets the held datagrams go, and waits (at most a minute) until they are sent.
  bool release() {
    lvtest::writeFile(dir_.file("replies.txt.go"), "");
    for (int i = 0; i < 6000; ++i) {
      const std::vector<std::string> lines = received();
      if (std::find(lines.begin(), lines.end(), "released") != lines.end()) return true;
      ::usleep(10000);
    }
    return false;
  }
  // The datagrams received, one line each: the sender, then the bytes in hex.
  std::vector<std::string> received() const {
    std::string text = lvtest::readFile(dir_.file("record.txt"));
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      out.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }

  static std::string hexOf(const std::string& s) {
    std::string out;
    char b[3];
    for (unsigned char c : s) {
      std::snprintf(b, sizeof b, "%02x", c);
      out += b;
    }
    return out;
  }

  // A station record: R100 (160 bytes) or R101 (288 bytes) unless `size` says else.
  static std::string record(const char* tag, int deviceId, int vendorId, const char* name, const char* location,
                            const std::string& uid, const char* portal = "", size_t size = 0) {
    std::string r(size != 0 ? size : (std::strcmp(tag, "R101") == 0 ? 288u : 160u), '\0');
    std::memcpy(r.data(), tag, 4);
    r[6] = static_cast<char>(deviceId >> 8);
    r[7] = static_cast<char>(deviceId);
    r[8] = static_cast<char>(vendorId >> 8);
    r[9] = static_cast<char>(vendorId);
    const uint8_t ip[] = {192, 0, 2, 2, 192, 0, 2, 254, 255, 255, 255, 0, 9, 9, 9, 9, 8, 8, 8, 8};
    std::memcpy(r.data() + 12, ip, sizeof ip);
    const uint8_t mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(r.data() + 32, mac, 6);
    std::memcpy(r.data() + 48, name, std::strlen(name));
    std::memcpy(r.data() + 68, location, std::strlen(location));
    std::memcpy(r.data() + 148, uid.data(), 12);
    if (r.size() >= 288) std::memcpy(r.data() + 160, portal, std::strlen(portal));
    return r;
  }

 private:
  lvtest::TempDir dir_;
  std::string peer_;
  bool made_ = false;
  std::unique_ptr<ChildProcess> responder_;
};

}  // namespace nettest
