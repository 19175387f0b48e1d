#pragma once
// The scripted server of tests/sim/rfb_server.py as a loopback peer, and the bytes
// of the messages it sends, written out as the protocol describes them.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/net_peers.h"
#include "support/test_support.h"

namespace rfbtest {

// ---- bytes as the protocol describes them

inline std::string u16(int v) {
  char t[8];
  std::snprintf(t, sizeof t, "%04x", v & 0xFFFF);
  return t;
}
inline std::string u32(uint32_t v) {
  char t[12];
  std::snprintf(t, sizeof t, "%08x", v);
  return t;
}
inline std::string u8(int v) {
  char t[4];
  std::snprintf(t, sizeof t, "%02x", v & 0xFF);
  return t;
}
inline std::string text(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += u8(c);
  return out;
}

// bpp, depth, big-endian, true colour, maxima, shifts.
inline std::string pixelFormat(int bpp, int depth, int big, int trueColour, int rm, int gm, int bm, int rs, int gs, int bs) {
  return u8(bpp) + u8(depth) + u8(big) + u8(trueColour) + u16(rm) + u16(gm) + u16(bm) + u8(rs) + u8(gs) + u8(bs) +
         "000000";
}
inline const std::string kServer32 = pixelFormat(32, 24, 0, 1, 255, 255, 255, 16, 8, 0);  // 0x00RRGGBB words
inline const std::string kMapped8 = pixelFormat(8, 8, 0, 0, 0, 0, 0, 0, 0, 0);

inline std::string serverInit(int w, int h, const std::string& format, const std::string& name = "panel") {
  return u16(w) + u16(h) + format + u32(static_cast<uint32_t>(name.size())) + text(name);
}
inline std::string update(int rectangles) { return "00" "00" + u16(rectangles); }
inline std::string rect(int x, int y, int w, int h, int encoding) { return u16(x) + u16(y) + u16(w) + u16(h) + u32(encoding); }
// A pixel of kServer32: little-endian 0x00RRGGBB.
inline std::string px32(uint32_t rgb) { return u8(rgb) + u8(rgb >> 8) + u8(rgb >> 16) + "00"; }
// The colour the back buffer holds for 0xRRGGBB.
inline uint32_t ref(uint32_t rgb) { return (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16; }

struct Connection {
  std::string version = "RFB 003.008\n";
  std::string security = "0101";  // one type: None
  bool auth = false;
  std::string result = "00000000";
  std::string init;
  std::vector<std::string> replies;
  std::string push;
  bool close = false;
  bool silent = false;
  // Sent a byte every holdByteMs once holdAfterFile exists (the client held reading it).
  std::string hold;
  int holdByteMs = 100;
  std::string holdAfterFile;
  // A still screen: only non-incremental requests are answered.
  bool still = false;
  // Replies (and with trickleInit the init too) go out trickleBytes every trickleEveryMs;
  // after trickleForMs (0: never) the rest at once.
  int trickleBytes = 0;
  int trickleEveryMs = 250;
  int trickleForMs = 0;
  bool trickleInit = false;
  // The first reply stops after cutAt bytes for cutPauseMs (a link outage mid-message).
  int cutAt = 0;
  int cutPauseMs = 0;
  std::string json() const {
    std::string out = "{\"version\": \"" + version.substr(0, 11) + "\\n\", \"security\": \"" + security + "\"";
    if (auth) out += ", \"auth\": true, \"challenge\": \"d4a5e1c0f37b2a9806115e2c7d40b8f3\"";
    if (!result.empty()) out += ", \"result\": \"" + result + "\"";
    if (!init.empty()) out += ", \"init\": \"" + init + "\"";
    if (!push.empty()) out += ", \"push\": \"" + push + "\"";
    out += ", \"replies\": [";
    for (size_t i = 0; i < replies.size(); ++i) out += (i ? ", \"" : "\"") + replies[i] + "\"";
    out += "]";
    if (close) out += ", \"close\": true";
    if (silent) out += ", \"idle\": \"silent\"";
    if (!hold.empty())
      out += ", \"hold\": {\"hex\": \"" + hold + "\", \"byte_ms\": " + std::to_string(holdByteMs) +
             ", \"after_file\": \"" + holdAfterFile + "\"}";
    if (still) out += ", \"idle\": \"still\"";
    if (trickleBytes > 0)
      out += ", \"trickle\": {\"bytes\": " + std::to_string(trickleBytes) + ", \"every\": " +
             std::to_string(trickleEveryMs) + ", \"for\": " + std::to_string(trickleForMs) + "}";
    if (trickleInit) out += ", \"trickle_init\": true";
    if (cutAt > 0)
      out += ", \"cut\": {\"at\": " + std::to_string(cutAt) + ", \"pause\": " + std::to_string(cutPauseMs) + "}";
    return out + "}";
  }
};

class RfbServer {
 public:
  explicit RfbServer(const std::vector<Connection>& connections, int accept = 0) {
    std::string script = "{\"accept\": " + std::to_string(accept) + ", \"connections\": [";
    for (size_t i = 0; i < connections.size(); ++i) script += (i ? ", " : "") + connections[i].json();
    lvtest::writeFile(dir_.file("script.json"), script + "]}");
    process_ = std::make_unique<nettest::ChildProcess>(std::vector<std::string>{
        "python3", lvtest::sourceDir() + "/tests/sim/rfb_server.py", dir_.file("port"), dir_.file("script.json"),
        dir_.file("record.txt")});
    port_ = std::atoi(nettest::waitForFile(dir_.file("port")).c_str());
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> record() const {
    std::vector<std::string> lines;
    std::string all = lvtest::fileExists(dir_.file("record.txt")) ? lvtest::readFile(dir_.file("record.txt")) : "";
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find('\n', pos);
      lines.push_back(all.substr(pos, end - pos));
      pos = end == std::string::npos ? all.size() : end + 1;
    }
    return lines;
  }
  // The client's messages after its init, as hex.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const std::string& line : record())
      if (line.rfind("msg ", 0) == 0) out.push_back(line.substr(4));
    return out;
  }
  bool saw(const std::string& line) const {
    for (const std::string& l : record())
      if (l == line) return true;
    return false;
  }
  // Waits (at most about `seconds`) until the record holds the line.
  bool waitFor(const std::string& line, int seconds = 10) const {
    for (int i = 0; i < seconds * 100; ++i) {
      if (saw(line)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Where the first line that starts with `prefix` stands in the record (-1: none).
  int indexOf(const std::string& prefix) const {
    std::vector<std::string> lines = record();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }

 private:
  lvtest::TempDir dir_;
  std::unique_ptr<nettest::ChildProcess> process_;
  int port_ = 0;
};

}  // namespace rfbtest
