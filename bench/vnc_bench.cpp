// The VNC viewer drawing full 1920 x 1080 screen updates from a server on loopback
// (a thread of this process answering each update request with the same prepared
// update): 32-bit Raw, and Hextile of a mixed screen (a window of text, a photo, a
// chart). Each step is timed from the request to the last pixel in the back buffer.
// The yardstick in the same run, taken in turns: writing the same pixels into the
// back buffer with GW_SetPixelRow. Counters: medians and the 10th and 90th
// percentiles in ms. An update that has not come whole within one step is read on by
// the next ones: the time runs until it is whole.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_view.h"
#include "data/co_store.h"
#include "draw/draw_image.h"
#include "net/srvr_client.h"
#include "page/html_page.h"
#include "remote/vnc_viewer.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kTile = 16;

// ---- the screens: colours as 0x00BBGGRR, the client format's 32-bit words

using Screen = std::vector<uint32_t>;

uint32_t rgb(int r, int g, int b) { return uint32_t(r & 0xFF) | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF) << 16; }

Screen photo() {
  Screen s(size_t(kWidth) * kHeight);
  uint32_t noise = 7;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      int n = int(noise >> 28);
      s[size_t(y) * kWidth + x] = rgb(x * 255 / kWidth + n, y * 255 / kHeight + n, (x + y) / 12 + n);
    }
  return s;
}

// A desktop: a light window with lines of dark "text" (top third), a photo (middle),
// bars of a chart on white (bottom).
Screen mixed() {
  Screen s = photo();
  uint32_t dots = 99;
  for (int y = 0; y < kHeight / 3; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint32_t& p = s[size_t(y) * kWidth + x];
      p = rgb(236, 236, 236);
      dots = dots * 1103515245u + 12345u;
      const bool line = (y % 20) >= 6 && (y % 20) < 16 && (x % 600) < 520;
      if (line && (dots >> 29) < 3) p = rgb(20, 20, 20);
    }
  const uint32_t colours[] = {rgb(220, 40, 40), rgb(40, 160, 60), rgb(30, 90, 200), rgb(240, 180, 20)};
  for (int y = 2 * kHeight / 3; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int bar = x / 40;
      const int top = 2 * kHeight / 3 + 20 + (bar * 37) % 300;
      s[size_t(y) * kWidth + x] = (x % 40) < 30 && y >= top ? colours[bar % 4] : rgb(255, 255, 255);
    }
  return s;
}

// ---- the server's bytes

void putU16(std::string& out, int v) {
  out += char(v >> 8 & 0xFF);
  out += char(v & 0xFF);
}
void putPixel(std::string& out, uint32_t p) { out.append(reinterpret_cast<const char*>(&p), 4); }
std::string updateHead(int encoding) {
  std::string out{"\0\0\0\1", 4};
  putU16(out, 0);
  putU16(out, 0);
  putU16(out, kWidth);
  putU16(out, kHeight);
  out += std::string{"\0\0\0", 3} + char(encoding);
  return out;
}

std::string rawUpdate(const Screen& s) {
  std::string out = updateHead(0);
  out.append(reinterpret_cast<const char*>(s.data()), s.size() * 4);
  return out;
}

// One tile the way a server would send it: one colour as a background, two as a
// foreground's runs, a few as coloured runs, else raw, whichever is shortest.
void hextileTile(std::string& out, const Screen& s, int x0, int y0, int w, int h) {
  std::vector<uint32_t> px;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) px.push_back(s[size_t(y) * kWidth + x]);
  std::vector<std::pair<uint32_t, int>> counts;
  for (uint32_t p : px) {
    auto it = std::find_if(counts.begin(), counts.end(), [p](const auto& c) { return c.first == p; });
    if (it == counts.end())
      counts.emplace_back(p, 1);
    else
      ++it->second;
  }
  std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const uint32_t background = counts[0].first;
  // Runs of pixels other than the background, row by row.
  struct Run {
    uint32_t colour;
    int x, y, w;
  };
  std::vector<Run> runs;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w;) {
      uint32_t p = px[size_t(y) * w + x];
      int end = x + 1;
      while (end < w && px[size_t(y) * w + end] == p) ++end;
      if (p != background) runs.push_back({p, x, y, end - x});
      x = end;
    }
  const size_t rawSize = 1 + px.size() * 4;
  const bool twoColours = counts.size() == 2;
  const size_t runSize = 1 + 4 + (twoColours ? 4 + 1 + runs.size() * 2 : 1 + runs.size() * 6);
  if (counts.size() == 1) {
    out += char(2);
    putPixel(out, background);
  } else if (runs.size() <= 255 && runSize < rawSize) {
    out += char(twoColours ? 2 | 4 | 8 : 2 | 8 | 16);
    putPixel(out, background);
    if (twoColours) putPixel(out, counts[1].first);
    out += char(runs.size());
    for (const Run& r : runs) {
      if (!twoColours) putPixel(out, r.colour);
      out += char(r.x << 4 | r.y);
      out += char((r.w - 1) << 4);
    }
  } else {
    out += char(1);
    for (uint32_t p : px) putPixel(out, p);
  }
}

std::string hextileUpdate(const Screen& s) {
  std::string out = updateHead(5);
  for (int y = 0; y < kHeight; y += kTile)
    for (int x = 0; x < kWidth; x += kTile) hextileTile(out, s, x, y, std::min(kTile, kWidth - x), std::min(kTile, kHeight - y));
  return out;
}

// ---- the server on loopback

bool readExact(int fd, void* buffer, size_t n) {
  auto* p = static_cast<char*>(buffer);
  while (n > 0) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}
bool sendAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    at += size_t(sent);
  }
  return true;
}

class LoopbackServer {
 public:
  explicit LoopbackServer(std::string update) : update_(std::move(update)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    socklen_t n = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    if (connection_ >= 0) ::close(connection_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    connection_ = ::accept(listener_, nullptr, nullptr);
    if (connection_ < 0) return;
    const int fd = connection_;
    char version[12];
    uint8_t byte = 0;
    std::string init;
    putU16(init, kWidth);
    putU16(init, kHeight);
    // 32 bpp, depth 24, little-endian true colour 0x00RRGGBB; the name "bench".
    init += std::string{"\x20\x18\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08\x00\x00\x00\x00", 16};
    init += std::string{"\0\0\0\5bench", 9};
    if (!sendAll(fd, "RFB 003.008\n") || !readExact(fd, version, 12) || !sendAll(fd, std::string{"\1\1", 2}) ||
        !readExact(fd, &byte, 1) || !sendAll(fd, std::string(4, '\0')) || !readExact(fd, &byte, 1) || !sendAll(fd, init))
      return;
    // Client messages; each update request gets the whole prepared update.
    for (;;) {
      uint8_t type = 0;
      if (!readExact(fd, &type, 1)) return;
      uint8_t rest[20];
      size_t size = type == 0 ? 19 : type == 3 ? 9 : type == 4 ? 7 : type == 5 ? 5 : type == 2 ? 3 : 0;
      if (size == 0 || !readExact(fd, rest, size)) return;
      if (type == 2) {
        std::vector<uint8_t> encodings(size_t(rest[1] << 8 | rest[2]) * 4);
        if (!encodings.empty() && !readExact(fd, encodings.data(), encodings.size())) return;
      }
      if (type == 3 && !sendAll(fd, update_)) return;
    }
  }
  std::string update_;
  int listener_ = -1;
  std::atomic<int> connection_{-1};
  int port_ = 0;
  std::thread thread_;
};

// ---- the runs

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Steps until the update under way has come whole (bounded).
void stepUntilWhole() {
  VNC_step();
  for (int i = 0; i < 1000 && VNC_session() != nullptr && VNC_session()->incoming.type != -1; ++i) VNC_step();
}

void runUpdates(benchmark::State& state, const Screen& screen, const std::string& update) {
  benchview::freshView("vnc_bench", kWidth, kHeight);
  GW_BeginFrame();
  HTML_reset();
  CO_initStore();
  SRVR_resetClient();
  VNC_reset();
  VNC_setPasswordFile("/nonexistent/vnc_passwords.txt");
  LoopbackServer server(update);
  const std::string url = "127.0.0.1:" + std::to_string(server.port()) + "/32";
  VNC_openPage(url.c_str(), url.c_str() + url.find('/'));
  for (int i = 0; i < 40 && VNC_session() != nullptr && VNC_session()->state != VNC_RUNNING; ++i) VNC_step();
  if (VNC_session() == nullptr || VNC_session()->state != VNC_RUNNING) {
    state.SkipWithError("the viewer did not reach its running state");
    return;
  }
  GW_BeginFrame();
  // A first update, drawn as the server has it.
  stepUntilWhole();
  for (int y = 0; y < kHeight; ++y) {
    const uint32_t* row = GW_DirectPixelRow(0, y, kWidth);
    for (int x = 0; row != nullptr && x < kWidth; ++x) {
      const uint32_t c = screen[size_t(y) * kWidth + x];
      if ((row[x] & 0xFFFFFF) != ((c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF))) {
        state.SkipWithError("the update was drawn wrong");
        return;
      }
    }
  }
  // The yardstick's rows.
  std::vector<ColorRef> rows(screen.begin(), screen.end());
  std::vector<double> viewer, floor;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    stepUntilWhole();
    viewer.push_back(msSince(start));
    if (VNC_session() == nullptr || VNC_session()->state != VNC_RUNNING || !VNC_session()->updateComplete) {
      state.SkipWithError("the update was not drawn");
      break;
    }
    start = std::chrono::steady_clock::now();
    for (int y = 0; y < kHeight; ++y) GW_SetPixelRow(0, y, rows.data() + size_t(y) * kWidth, kWidth);
    floor.push_back(msSince(start));
  }
  VNC_reset();
  SRVR_resetClient();
  state.counters["viewer_ms"] = percentile(viewer, 0.5);
  state.counters["viewer_p10_ms"] = percentile(viewer, 0.1);
  state.counters["viewer_p90_ms"] = percentile(viewer, 0.9);
  state.counters["set_pixel_row_ms"] = percentile(floor, 0.5);
  state.counters["set_pixel_row_p10_ms"] = percentile(floor, 0.1);
  state.counters["set_pixel_row_p90_ms"] = percentile(floor, 0.9);
  state.counters["update_MB"] = double(update.size()) / 1e6;
}

void BM_VncRaw32FullScreen(benchmark::State& state) {
  static const Screen screen = photo();
  static const std::string update = rawUpdate(screen);
  runUpdates(state, screen, update);
}

void BM_VncHextileMixedFullScreen(benchmark::State& state) {
  static const Screen screen = mixed();
  static const std::string update = hextileUpdate(screen);
  runUpdates(state, screen, update);
}

}  // namespace

BENCHMARK(BM_VncRaw32FullScreen)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();
BENCHMARK(BM_VncHextileMixedFullScreen)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();
