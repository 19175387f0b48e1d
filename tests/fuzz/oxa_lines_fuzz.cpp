// Bytes as the portal's side of a fast tunnel, received in the pieces between the
// markers: control lines and forwarded requests are served (the default target is
// none, so every request is answered by the agent itself), and every answer the
// agent writes is a line or a frame whose length matches what follows it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/str.h"
#include "fuzz_support.h"
#include "remote/oxa_io.h"
#include "remote/oxa_settings.h"
#include "remote/oxa_tunnel.h"

namespace {

int portalRead(void* p, char* buffer, int size) {
  int error = 0;
  int n = (*static_cast<fuzzsupport::Receives*>(p))(buffer, size, &error);
  return n == 0 && error != 0 ? 0 : n;
}

int portalWrite(void* p, const char* data, int length) {
  static_cast<std::string*>(p)->append(data, static_cast<size_t>(length));
  return length;
}

// Every answer: "HANDSHAKE OK", an echoed "HANDSHAKE ECHO ..." line, or "<n>\n" and n bytes.
void checkAnswers(const std::string& out) {
  size_t pos = 0;
  while (pos < out.size()) {
    if (out.compare(pos, 10, "HANDSHAKE ") == 0) {
      size_t end = out.find("\r\n", pos);
      if (end == std::string::npos) std::abort();
      pos = end + 2;
      continue;
    }
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos || nl == pos) std::abort();
    size_t length = 0;
    for (size_t i = pos; i < nl; ++i) {
      if (out[i] < '0' || out[i] > '9') std::abort();
      length = length * 10 + static_cast<size_t>(out[i] - '0');
    }
    if (nl + 1 + length > out.size() || out.compare(nl + 1, 9, "HTTP/1.0 ") != 0) std::abort();
    pos = nl + 1 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::startProgram();
  OXA_defaultSettings();
  STR_copy(OXA_state().target, "none:", sizeof OXA_state().target);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Receives receives(fuzzsupport::pieces(data, size, 64), 0, 0);
  std::string out;
  OxaTunnel tunnel;
  OXA_initReader(&tunnel.reader, &receives, portalRead, nullptr, OXA_READER_SIZE);
  OXA_initWriter(&tunnel.writer, &out, portalWrite, nullptr, OXA_WRITER_SIZE);
  OXA_state().running = true;
  OXA_serveTunnelLines(&tunnel);
  OXA_flush(&tunnel.writer);
  checkAnswers(out);
  return 0;
}
