// Arbitrary bytes as what a VNC server sends over a fake slot: the handshake,
// the server init and any server messages, driven through the state machine with
// the password, pixel format, screen position, pace of time and end the first byte chooses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "data/co_store.h"
#include "fuzz_support.h"
#include "page/html_page.h"
#include "remote/vnc_viewer.h"

namespace {

const uint8_t* input = nullptr;
size_t inputLeft = 0;

// At the end of the input the server closes, or (closeAtEnd false) goes silent.
bool closeAtEnd = false;

int32_t fakeReceive(int32_t, uint8_t* buffer, int32_t size) {
  if (inputLeft == 0) return closeAtEnd ? -1 : 0;
  if (size <= 0) return 0;
  // Small pieces, so that reads cross the stream's buffer in every way.
  size_t n = std::min<size_t>({inputLeft, static_cast<size_t>(size), 1 + (inputLeft % 977)});
  std::memcpy(buffer, input, n);
  input += n;
  inputLeft -= n;
  return static_cast<int32_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram();
  (void)started;
  if (size < 2) return 0;
  CLK_useManual(1700000000000, 0);
  HTML_reset();
  CO_initStore();
  VNC_reset();
  VNC_setPasswordFile("/nonexistent/vnc_passwords.txt");
  VncTransport& t = VNC_transport();
  t.connect = [](const char*) { return int32_t{1}; };
  t.receive = fakeReceive;
  t.receiveNow = [](int32_t, uint8_t*, int32_t) { return int32_t{0}; };
  t.send = [](int32_t, const uint8_t*, int32_t length) { return length; };
  t.close = [](int32_t) {};
  t.setWait = [](int32_t, int32_t) {};
  const uint8_t mode = data[0];
  closeAtEnd = (mode & 64) != 0;
  input = data + 1;
  inputLeft = size - 1;
  static const char* const formats[] = {"", "/32", "/16.15", "/16", "/8.3", "/8.6", "/8.8", "/7"};
  std::string url = std::string("fuzz:5900") + formats[mode & 7] + ((mode & 8) ? "/pw" : "");
  VNC_openPage(url.c_str(), url.find('/') != std::string::npos ? url.c_str() + url.find('/') : nullptr);
  for (int i = 0; i < 200 && VNC_session() != nullptr; ++i) {
    if (VNC_session()->state == VNC_WAIT_PASSWORD) {
      CO_setValue("vnc_editbox", "pw");
      const int16_t box[4] = {0, 0, 10, 10};
      VNC_onPasswordEntered(box, 0);
    }
    if ((mode & 16) && VNC_session()->state == VNC_RUNNING) CO_setValue("vnc_scroll_x", "100");
    VNC_step();
    // Time passes, so that pauses, probes and the messages' deadlines come due.
    CLK_advanceMs(mode & 32 ? 700 : 7000);
    // Nothing more to read: the rest would only wait out reconnections.
    if (inputLeft == 0 && VNC_session() != nullptr && VNC_session()->state == VNC_RECONNECT) break;
  }
  VNC_reset();
  return 0;
}
