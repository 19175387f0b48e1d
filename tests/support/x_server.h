#pragma once
// An X server of a test (Xvfb, Xvnc) on a display number it takes itself: started
// with -displayfd and no number, the server binds the first free display, so
// servers started side by side by parallel tests never race for one. Stopped by
// the destructor.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lvtest {

class XServer {
 public:
  XServer() = default;
  ~XServer() { stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Runs `args` (the program first) with -displayfd, its output going to `logPath`
  // ("" discards it); false when it named no display within `seconds`.
  bool start(std::vector<std::string> args, const std::string& logPath = "", int seconds = 60);
  void stop();
  // ":N", empty while none runs.
  const std::string& display() const { return display_; }
  // The port of a VNC server of this display by the usual rule (5900 + N); no other
  // server has the display, and no system-chosen port lies that low.
  uint16_t vncPort() const { return static_cast<uint16_t>(5900 + number_); }

 private:
  pid_t pid_ = -1;
  int number_ = -1;
  std::string display_;
};

// Waits (at most `seconds`) until a VNC server on 127.0.0.1:port greets a client with
// its protocol version: the server then runs, not only its listening socket, and a
// client's first reads are answered without the server's start-up in between.
bool waitForVncGreeting(uint16_t port, int seconds = 60);

}  // namespace lvtest
